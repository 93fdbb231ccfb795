#include "socket_diag.h"

#include <libmnl/libmnl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace quorvane::linux_seam {
namespace {

#ifndef SO_COOKIE
constexpr int SO_COOKIE = 57;
#endif
#ifndef SOCK_DESTROY
constexpr uint16_t SOCK_DESTROY = 21;
#endif

constexpr std::size_t kDumpBufferBytes = 32 * 1024;  // the size the kernel fills a dump part to

struct SocketCloser {
  void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using Netlink = std::unique_ptr<mnl_socket, SocketCloser>;

Netlink OpenDiagnostics() {
  Netlink netlink(mnl_socket_open(NETLINK_SOCK_DIAG));
  if (netlink && mnl_socket_bind(netlink.get(), 0, MNL_SOCKET_AUTOPID) < 0) netlink.reset();
  return netlink;
}

// An IPv6 address as IPv4: the mapped address, 0 for the unspecified one (a dual-stack socket
// that may speak either), nothing for a real IPv6 address.
std::optional<uint32_t> AsIpv4(const uint8_t* bytes) {
  static constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0,    0,
                                                            0, 0, 0, 0, 0xff, 0xff};
  static constexpr std::array<uint8_t, 16> kUnspecified{};
  if (std::memcmp(bytes, kUnspecified.data(), kUnspecified.size()) == 0) return 0;
  if (std::memcmp(bytes, kMappedPrefix.data(), kMappedPrefix.size()) != 0) return std::nullopt;
  uint32_t address = 0;
  std::memcpy(&address, bytes + 12, sizeof address);
  return address;
}

// Fills the IPv4 view of a socket from its id; false where it speaks IPv6 only.
bool ReadIpv4Sides(DiagnosedSocket& socket) {
  socket.flow.protocol = socket.protocol;
  socket.flow.local_port = ntohs(socket.id.idiag_sport);
  socket.flow.remote_port = ntohs(socket.id.idiag_dport);
  if (socket.family == AF_INET) {
    socket.flow.local_address = socket.id.idiag_src[0];
    socket.flow.remote_address = socket.id.idiag_dst[0];
    return true;
  }
  const std::optional<uint32_t> local =
      AsIpv4(reinterpret_cast<const uint8_t*>(socket.id.idiag_src));
  const std::optional<uint32_t> remote =
      AsIpv4(reinterpret_cast<const uint8_t*>(socket.id.idiag_dst));
  if (!local || !remote) return false;
  socket.flow.local_address = *local;
  socket.flow.remote_address = *remote;
  return true;
}

int OnSocketAttribute(const nlattr* attribute, void* data) {
  auto* table = static_cast<std::array<const nlattr*, INET_DIAG_MAX + 1>*>(data);
  const int type = mnl_attr_get_type(attribute);
  if (type >= 0 && type <= INET_DIAG_MAX) (*table)[static_cast<std::size_t>(type)] = attribute;
  return MNL_CB_OK;
}

struct Listing {
  const std::function<void(const DiagnosedSocket&)>* on_socket;
  uint8_t protocol;
};

int OnSocket(const nlmsghdr* message, void* data) {
  const auto& listing = *static_cast<const Listing*>(data);
  if (mnl_nlmsg_get_payload_len(message) < sizeof(inet_diag_msg)) return MNL_CB_OK;
  const auto* found = static_cast<const inet_diag_msg*>(mnl_nlmsg_get_payload(message));
  std::array<const nlattr*, INET_DIAG_MAX + 1> attributes{};
  mnl_attr_parse(message, sizeof(inet_diag_msg), OnSocketAttribute, &attributes);
  DiagnosedSocket socket;
  socket.family = found->idiag_family;
  socket.protocol = listing.protocol;
  socket.state = found->idiag_state;
  socket.id = found->id;
  if (const nlattr* mark = attributes[INET_DIAG_MARK]) socket.mark = mnl_attr_get_u32(mark);
  if (const nlattr* cgroup = attributes[INET_DIAG_CGROUP_ID]) {
    socket.cgroup_id = mnl_attr_get_u64(cgroup);
  }
  socket.speaks_ipv4 = ReadIpv4Sides(socket);
  (*listing.on_socket)(socket);
  return MNL_CB_OK;
}

// Sends one diagnostics request and runs `on_message` over its answer until it is done.
int Exchange(mnl_socket* netlink, uint16_t type, uint16_t flags, const inet_diag_req_v2& body,
             mnl_cb_t on_message, void* data) {
  std::vector<char> request(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* message = mnl_nlmsg_put_header(request.data());
  message->nlmsg_type = type;
  message->nlmsg_flags = NLM_F_REQUEST | flags;
  message->nlmsg_seq = static_cast<uint32_t>(time(nullptr));
  void* payload = mnl_nlmsg_put_extra_header(message, sizeof body);
  std::memcpy(payload, &body, sizeof body);
  if (mnl_socket_sendto(netlink, message, message->nlmsg_len) < 0) return errno;
  std::vector<char> buffer(kDumpBufferBytes);
  const unsigned int port = mnl_socket_get_portid(netlink);
  for (;;) {
    const ssize_t received = mnl_socket_recvfrom(netlink, buffer.data(), buffer.size());
    if (received < 0) return errno;
    errno = 0;
    const int result = mnl_cb_run(buffer.data(), static_cast<std::size_t>(received),
                                  message->nlmsg_seq, port, on_message, data);
    if (result == MNL_CB_STOP) return 0;
    if (result < 0) return errno != 0 ? errno : EIO;
  }
}

int IntOption(int fd, int level, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  if (getsockopt(fd, level, option, &value, &length) != 0) return -1;
  return value;
}

// Writes a socket address into a diagnostics id's address and port fields.
bool WriteSide(const sockaddr_storage& address, __be32* id_address, __be16& id_port) {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    id_address[0] = in.sin_addr.s_addr;
    id_port = in.sin_port;
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(id_address, in6.sin6_addr.s6_addr, sizeof in6.sin6_addr.s6_addr);
    id_port = in6.sin6_port;
    return true;
  }
  return false;
}

}  // namespace

bool IsConnectedState(uint8_t state) {
  return state == TCP_ESTABLISHED || state == TCP_SYN_SENT || state == TCP_SYN_RECV;
}

int ListSockets(const std::function<void(const DiagnosedSocket&)>& on_socket) {
  const Netlink netlink = OpenDiagnostics();
  if (!netlink) return errno != 0 ? errno : EIO;
  for (const uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    for (const uint8_t protocol : {uint8_t{IPPROTO_TCP}, uint8_t{IPPROTO_UDP}}) {
      inet_diag_req_v2 body{};
      body.sdiag_family = family;
      body.sdiag_protocol = protocol;
      body.idiag_states = ~0u;
      Listing listing{&on_socket, protocol};
      const int error =
          Exchange(netlink.get(), SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, body, OnSocket, &listing);
      // A kernel without diagnostics for this protocol (udp_diag not built) lists nothing.
      if (error != 0 && error != ENOENT) return error;
    }
  }
  return 0;
}

int ResetSocket(const DiagnosedSocket& socket) {
  const Netlink netlink = OpenDiagnostics();
  if (!netlink) return errno != 0 ? errno : EIO;
  inet_diag_req_v2 body{};
  body.sdiag_family = socket.family;
  body.sdiag_protocol = socket.protocol;
  body.idiag_states = ~0u;
  body.id = socket.id;
  return Exchange(netlink.get(), SOCK_DESTROY, NLM_F_ACK, body, nullptr, nullptr);
}

bool DiagnoseDescriptor(int fd, DiagnosedSocket& socket) {
  socket = DiagnosedSocket{};
  const int domain = IntOption(fd, SOL_SOCKET, SO_DOMAIN);
  const int protocol = IntOption(fd, SOL_SOCKET, SO_PROTOCOL);
  if ((domain != AF_INET && domain != AF_INET6) ||
      (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP)) {
    return false;
  }
  socket.family = static_cast<uint8_t>(domain);
  socket.protocol = static_cast<uint8_t>(protocol);
  socket.mark = static_cast<uint32_t>(IntOption(fd, SOL_SOCKET, SO_MARK));
  uint64_t cookie = 0;
  socklen_t length = sizeof cookie;
  if (getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &length) == 0) {
    std::memcpy(socket.id.idiag_cookie, &cookie, sizeof cookie);
  }
  sockaddr_storage address{};
  length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    WriteSide(address, socket.id.idiag_src, socket.id.idiag_sport);
  }
  address = {};
  length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    WriteSide(address, socket.id.idiag_dst, socket.id.idiag_dport);
  }
  if (protocol == IPPROTO_TCP) {
    tcp_info info{};
    length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) socket.state = info.tcpi_state;
  }
  socket.speaks_ipv4 = ReadIpv4Sides(socket);
  return socket.speaks_ipv4;
}

}  // namespace quorvane::linux_seam
