// The sockets a game already holds when it is found, and the flows they carry. A process found
// late (it started before acceleration, or outran the socket-creation hook) keeps its sockets:
// each is given the candidate mark where it has none, through a duplicate of the process's own
// descriptor (pidfd_getfd), so the mark lives and ends with the socket itself; the flows of the
// sockets so marked are reported, for their connection-tracking entries to be renewed. The
// sockets the mode carries are listed from the kernel's socket diagnostics (sock_diag). Results
// are errno values (0 for success).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace quorvane::linux_seam {

// One side of an IPv4 flow as its socket sees it; addresses in network byte order, ports in host
// order. A zero address or port stands for any (an unbound or unconnected side).
struct SocketFlow {
  uint8_t protocol = 0;  // IPPROTO_TCP or IPPROTO_UDP
  uint32_t local_address = 0;
  uint16_t local_port = 0;
  uint32_t remote_address = 0;
  uint16_t remote_port = 0;
};

// Gives every TCP and UDP socket of `pid` that carries no mark the mark `mark`, and appends the
// IPv4 flows of the sockets it marked, and of those that carried `mark` already, to `marked` (an
// IPv6 socket's only where it speaks IPv4): their tracked entries are to be renewed.
int MarkProcessSockets(pid_t pid, uint32_t mark, std::vector<SocketFlow>& marked);

// The local sides of this network namespace's TCP and UDP sockets (IPv4, and IPv6 ones that can
// speak IPv4) that carry `mark` or were created in the cgroup with id `cgroup_id`.
int ListCarriedSockets(uint32_t mark, uint64_t cgroup_id, std::vector<SocketFlow>& carried);

}  // namespace quorvane::linux_seam
