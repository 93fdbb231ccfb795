/*
 * Finds sockets in two independent ways and reports the IPv4 flows they carry. MarkProcessSockets
 * walks one process's descriptors, and MarkSocket duplicates each socket, marks it and reads the
 * addresses from the socket itself. ListCarriedSockets asks the kernel for four dumps over one
 * netlink socket, and OnSocket keeps the entries whose mark or cgroup matches. Both paths convert
 * IPv6 addresses through AsIpv4, so a flow with a real IPv6 side is left out, and both append to
 * the caller's vector without clearing it.
 */
#include "socket_flows.h"

#include <dirent.h>
#include <libmnl/libmnl.h>
#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::linux_seam {
namespace {

// A negative number stands for a failed call and is not closed; the heap int is freed either way.
// Own never yields a null pointer, so callers test the number, not the pointer.
struct DescriptorCloser {
  void operator()(int* fd) const {
    if (*fd >= 0) close(*fd);
    delete fd;
  }
};
using Descriptor = std::unique_ptr<int, DescriptorCloser>;
Descriptor Own(int fd) {
  return Descriptor(new int(fd));
}

// An IPv6 address as IPv4: the mapped address, 0 for the unspecified one (a dual-stack socket
// that may speak either), nothing for a real IPv6 address.
std::optional<uint32_t> AsIpv4(const uint8_t* bytes) {
  static constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0,    0,
                                                            0, 0, 0, 0, 0xff, 0xff};
  static constexpr std::array<uint8_t, 16> kUnspecified{};
  // The unspecified address needs its own test: its twelve leading zero bytes do not match the
  // mapped prefix, so it would otherwise count as real IPv6.
  if (std::memcmp(bytes, kUnspecified.data(), kUnspecified.size()) == 0) return 0;
  if (std::memcmp(bytes, kMappedPrefix.data(), kMappedPrefix.size()) != 0) return std::nullopt;
  uint32_t address = 0;
  std::memcpy(&address, bytes + 12, sizeof address);
  return address;
}

// Fills an address and port from a socket address; false for an IPv6-only one.
bool ReadSide(const sockaddr_storage& address, uint32_t& ipv4, uint16_t& port) {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ipv4 = in.sin_addr.s_addr;
    port = ntohs(in.sin_port);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    const std::optional<uint32_t> mapped = AsIpv4(in6.sin6_addr.s6_addr);
    if (!mapped) return false;
    ipv4 = *mapped;
    port = ntohs(in6.sin6_port);
    return true;
  }
  return false;
}

// -1 stands for a failed read. It equals no domain or protocol that MarkSocket accepts, so a
// descriptor that is not a socket drops out there.
int IntOption(int fd, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return -1;
  return value;
}

// Marks one socket held by the process as `target_fd`; its flow, when it was marked, speaks
// IPv4 and has sent from a port.
std::optional<SocketFlow> MarkSocket(int process_fd, int target_fd, uint32_t mark) {
  // The duplicate refers to the same open socket, so an option set through it takes effect for the
  // process, and closing it leaves the process's descriptor open. If the process has closed the
  // descriptor meanwhile, the call fails and there is no flow.
  const Descriptor socket_fd =
      Own(static_cast<int>(syscall(SYS_pidfd_getfd, process_fd, target_fd, 0)));
  if (*socket_fd < 0) return std::nullopt;
  const int domain = IntOption(*socket_fd, SO_DOMAIN);
  const int protocol = IntOption(*socket_fd, SO_PROTOCOL);
  if ((domain != AF_INET && domain != AF_INET6) ||
      (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP)) {
    return std::nullopt;
  }
  // A mark of the process's own stays. One of ours (given where the socket was born) stays too,
  // but its flow is still renewed: while the tunnel was away (its component restarted) the flow
  // may have been tracked leaving untranslated, and such an entry never takes the tunnel again.
  const int current = IntOption(*socket_fd, SO_MARK);
  if (current != 0 && static_cast<uint32_t>(current) != mark) return std::nullopt;
  // The mark is set before the addresses are read, so a socket that has no local port yet or
  // speaks only IPv6 is marked although no flow is returned.
  if (current == 0 && setsockopt(*socket_fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
    return std::nullopt;
  }

  SocketFlow flow;
  flow.protocol = static_cast<uint8_t>(protocol);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(*socket_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      !ReadSide(address, flow.local_address, flow.local_port) || flow.local_port == 0) {
    return std::nullopt;  // never sent anything: no flow to renew
  }
  address = {};
  // getsockname stored the size it used in `length`, 16 for IPv4, so the full size is set again
  // before the second call.
  length = sizeof address;
  // An unconnected socket makes getpeername fail; the remote side then stays zero, which stands
  // for any.
  if (getpeername(*socket_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      !ReadSide(address, flow.remote_address, flow.remote_port)) {
    return std::nullopt;  // connected to an IPv6 peer
  }
  return flow;
}

// --- socket diagnostics -----------------------------------------------------------------------

constexpr std::size_t kDumpBufferBytes = 32 * 1024;  // the size the kernel fills a dump part to

// Travels through libmnl's void pointer to OnSocket. `protocol` is rewritten by DumpSockets for
// each dump, because inet_diag_msg does not say which protocol a socket has.
struct DumpFilter {
  uint32_t mark;
  uint64_t cgroup_id;
  std::vector<SocketFlow>* carried;
  uint8_t protocol;
};

int OnSocketAttribute(const nlattr* attribute, void* data) {
  auto* table = static_cast<std::array<const nlattr*, INET_DIAG_MAX + 1>*>(data);
  const int type = mnl_attr_get_type(attribute);
  // A newer kernel may send types beyond INET_DIAG_MAX; they are skipped, as the table has no slot
  // for them.
  if (type >= 0 && type <= INET_DIAG_MAX) (*table)[static_cast<std::size_t>(type)] = attribute;
  return MNL_CB_OK;
}

int OnSocket(const nlmsghdr* message, void* data) {
  const auto& filter = *static_cast<const DumpFilter*>(data);
  if (mnl_nlmsg_get_payload_len(message) < sizeof(inet_diag_msg)) return MNL_CB_OK;
  const auto* socket = static_cast<const inet_diag_msg*>(mnl_nlmsg_get_payload(message));
  std::array<const nlattr*, INET_DIAG_MAX + 1> attributes{};
  mnl_attr_parse(message, sizeof(inet_diag_msg), OnSocketAttribute, &attributes);
  const nlattr* mark = attributes[INET_DIAG_MARK];
  const nlattr* cgroup = attributes[INET_DIAG_CGROUP_ID];
  // Either match is enough, and an attribute the kernel did not send counts as no match.
  const bool carried = (mark != nullptr && mnl_attr_get_u32(mark) == filter.mark) ||
                       (cgroup != nullptr && mnl_attr_get_u64(cgroup) == filter.cgroup_id);
  if (!carried) return MNL_CB_OK;
  SocketFlow flow;
  flow.protocol = filter.protocol;
  flow.local_port = ntohs(socket->id.idiag_sport);
  flow.remote_port = ntohs(socket->id.idiag_dport);
  if (socket->idiag_family == AF_INET) {
    flow.local_address = socket->id.idiag_src[0];
    flow.remote_address = socket->id.idiag_dst[0];
  } else {
    const auto* local = reinterpret_cast<const uint8_t*>(socket->id.idiag_src);
    const auto* remote = reinterpret_cast<const uint8_t*>(socket->id.idiag_dst);
    const std::optional<uint32_t> local4 = AsIpv4(local);
    const std::optional<uint32_t> remote4 = AsIpv4(remote);
    if (!local4 || !remote4) return MNL_CB_OK;
    flow.local_address = *local4;
    flow.remote_address = *remote4;
  }
  filter.carried->push_back(flow);
  return MNL_CB_OK;
}

struct SocketCloser {
  void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};

int DumpSockets(mnl_socket* netlink, uint8_t family, uint8_t protocol, DumpFilter& filter) {
  std::vector<char> request(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* message = mnl_nlmsg_put_header(request.data());
  message->nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message->nlmsg_seq = static_cast<uint32_t>(time(nullptr));
  auto* body =
      static_cast<inet_diag_req_v2*>(mnl_nlmsg_put_extra_header(message, sizeof(inet_diag_req_v2)));
  body->sdiag_family = family;
  body->sdiag_protocol = protocol;
  // All bits set asks for sockets in every state, unconnected UDP ones included.
  body->idiag_states = ~0u;
  if (mnl_socket_sendto(netlink, message, message->nlmsg_len) < 0) return errno;
  filter.protocol = protocol;
  std::vector<char> buffer(kDumpBufferBytes);
  const unsigned int port = mnl_socket_get_portid(netlink);
  for (;;) {
    // A successful dump is read to its end, so nothing of it is left for the next one on the same
    // netlink socket.
    const ssize_t received = mnl_socket_recvfrom(netlink, buffer.data(), buffer.size());
    if (received < 0) return errno;
    errno = 0;
    const int result = mnl_cb_run(buffer.data(), static_cast<std::size_t>(received),
                                  message->nlmsg_seq, port, OnSocket, &filter);
    if (result == MNL_CB_STOP) return 0;
    // A kernel without diagnostics for this protocol (udp_diag not built) lists nothing.
    if (result < 0) return errno == ENOENT ? 0 : (errno != 0 ? errno : EIO);
  }
}

}  // namespace

int MarkProcessSockets(pid_t pid, uint32_t mark, std::vector<SocketFlow>& marked) {
  // The pidfd is opened before the directory is listed. It keeps pointing at this process, so if
  // the number is reused afterwards, pidfd_getfd fails rather than reaching into the newcomer.
  const Descriptor process_fd = Own(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (*process_fd < 0) return errno;
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> entries(opendir(directory.c_str()), closedir);
  if (!entries) return errno;
  constexpr std::string_view kSocketLink = "socket:[";
  while (const dirent* entry = readdir(entries.get())) {
    char* end = nullptr;
    const long target_fd = std::strtol(entry->d_name, &end, 10);
    // Drops the two dot entries, where strtol converts nothing, and requires the whole name to be
    // a number that fits an int.
    if (end == entry->d_name || *end != '\0' || target_fd < 0 || target_fd > INT_MAX) continue;
    std::array<char, 64> link{};
    const std::string path = directory + "/" + entry->d_name;
    const ssize_t length = readlink(path.c_str(), link.data(), link.size() - 1);
    if (length <= 0 ||
        !std::string_view(link.data(), static_cast<std::size_t>(length)).starts_with(kSocketLink)) {
      continue;
    }
    const std::optional<SocketFlow> flow =
        MarkSocket(*process_fd, static_cast<int>(target_fd), mark);
    // A socket held under two descriptors can be reported twice: the second time it already
    // carries `mark`, which MarkSocket accepts.
    if (flow) marked.push_back(*flow);
  }
  return 0;
}

int ListCarriedSockets(uint32_t mark, uint64_t cgroup_id, std::vector<SocketFlow>& carried) {
  std::unique_ptr<mnl_socket, SocketCloser> netlink(mnl_socket_open(NETLINK_SOCK_DIAG));
  if (!netlink || mnl_socket_bind(netlink.get(), 0, MNL_SOCKET_AUTOPID) < 0) return errno;
  DumpFilter filter{mark, cgroup_id, &carried, 0};
  for (const uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    for (const uint8_t protocol : {uint8_t{IPPROTO_TCP}, uint8_t{IPPROTO_UDP}}) {
      // The first failing dump ends the listing; what earlier dumps found stays in `carried`.
      if (const int error = DumpSockets(netlink.get(), family, protocol, filter)) return error;
    }
  }
  return 0;
}

}  // namespace quorvane::linux_seam
