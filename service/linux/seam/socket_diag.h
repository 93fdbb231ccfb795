// This network namespace's TCP and UDP sockets as the kernel's socket diagnostics (sock_diag,
// through libmnl) show them, each with its mark and the cgroup it was created in, and a socket
// reset through them (SOCK_DESTROY: a TCP connection is aborted with a reset sent to its peer,
// and its program sees the connection end). Results are errno values (0 for success).
#pragma once

#include <linux/inet_diag.h>

#include <cstdint>
#include <functional>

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

struct DiagnosedSocket {
  uint8_t family = 0;     // AF_INET or AF_INET6
  uint8_t protocol = 0;   // IPPROTO_TCP or IPPROTO_UDP
  uint8_t state = 0;      // the kernel's TCP state numbers (TCP_ESTABLISHED...)
  inet_diag_sockid id{};  // the kernel's name for the socket, cookie included
  uint32_t mark = 0;
  uint64_t cgroup_id = 0;
  bool speaks_ipv4 = false;  // IPv4, or IPv6 with IPv4-mapped or unspecified addresses
  SocketFlow flow;           // its IPv4 sides, where it speaks IPv4
};

// Hands every TCP and UDP socket (IPv4 and IPv6) to `on_socket`.
int ListSockets(const std::function<void(const DiagnosedSocket&)>& on_socket);

// Resets the socket `socket` names (its family, protocol and id, cookie included).
int ResetSocket(const DiagnosedSocket& socket);

// Fills `socket` for the socket behind descriptor `fd` (a duplicate of a process's), as a
// listing would show it; false when it is no IPv4-speaking TCP or UDP socket.
bool DiagnoseDescriptor(int fd, DiagnosedSocket& socket);

// The kernel's states of a TCP connection that is being made or is established.
bool IsConnectedState(uint8_t state);

}  // namespace quorvane::linux_seam
