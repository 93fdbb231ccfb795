// The sockets a game already holds when it is found, and the flows they carry. A process found
// late (it started before acceleration, or outran the socket-creation hook) keeps its sockets:
// each is given the candidate mark where it has none, through a duplicate of the process's own
// descriptor (pidfd_getfd), so the mark lives and ends with the socket itself, and its next
// packet is tracked afresh in the tunnel's zone. A TCP connection to a public address cannot
// move (its server knows it by the physical address): it is reset at once, so the game makes it
// again, through the tunnel. The sockets the mode carries are listed from the kernel's socket
// diagnostics (sock_diag), which also resets them. Results are errno values (0 for success).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "socket_diag.h"

namespace quorvane::linux_seam {

// What MarkProcessSockets did.
struct SocketsMarked {
  int marked = 0;  // given the mark
  int reset = 0;   // TCP connections to public addresses, reset
};

// Gives every socket of `pid` that carries the mark `from` (0: none) the mark `to`, except its TCP
// connections to public addresses among them: those are reset instead (a connection cannot change
// its path). The IPv4 sides of the sockets remarked go to `remarked`, when given. Sockets with
// another mark are left as they are.
int RemarkProcessSockets(pid_t pid, uint32_t from, uint32_t to, SocketsMarked& done,
                         std::vector<SocketFlow>* remarked = nullptr);

// A game found: its unmarked sockets get `mark`.
inline int MarkProcessSockets(pid_t pid, uint32_t mark, SocketsMarked& done) {
  return RemarkProcessSockets(pid, 0, mark, done);
}

// The local sides of this network namespace's TCP and UDP sockets (IPv4, and IPv6 ones that can
// speak IPv4) that carry `mark` or were created in the cgroup with id `cgroup_id`.
int ListCarriedSockets(uint32_t mark, uint64_t cgroup_id, std::vector<SocketFlow>& carried);

// Resets this network namespace's TCP connections to public addresses whose sockets carry
// `mark` or were created in the cgroup with id `cgroup_id`: at the end of game mode their path
// through the tunnel ends, and a game told at once makes them again on the direct path. The
// number reset goes to `reset`.
int ResetCarriedConnections(uint32_t mark, uint64_t cgroup_id, int& reset);

}  // namespace quorvane::linux_seam
