/*
 * Builds rtnetlink requests for IPv4 policy rules and default routes and sends them one at a time.
 * Each public call has one of two builders fill a message in a local buffer, adds attributes where
 * needed, and passes it to a shared exchange that waits for the kernel's acknowledgement and
 * returns an errno value. An addition is a single exchange, while a deletion repeats it until the
 * kernel finds no match. No socket outlives its exchange.
 */
#include "policy_routing.h"

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>

namespace quorvane::linux_seam::policy_routing {
namespace {

// Deleting "every" match stops after this many, so a kernel that keeps answering cannot loop us.
constexpr int kMaxDeletions = 64;

struct SocketCloser {
  void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};

// Sends one request that asks for an acknowledgement; 0 or the errno the kernel answered.
int Transact(nlmsghdr* request) {
  std::unique_ptr<mnl_socket, SocketCloser> socket(mnl_socket_open(NETLINK_ROUTE));
  if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) return errno;
  request->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  // Requests made within the same second share this number, but each has its own socket, and
  // replies are checked against both sequence and port.
  request->nlmsg_seq = static_cast<uint32_t>(time(nullptr));
  if (mnl_socket_sendto(socket.get(), request, request->nlmsg_len) < 0) return errno;
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  const unsigned int port = mnl_socket_get_portid(socket.get());
  for (;;) {
    const ssize_t received = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
    if (received < 0) return errno;
    // Cleared so that a negative result that sets no errno becomes EIO, not a stale value or 0,
    // which would mean success. A positive result means no acknowledgement has come yet, so the
    // loop receives again.
    errno = 0;
    const int result = mnl_cb_run(buffer.data(), static_cast<std::size_t>(received),
                                  request->nlmsg_seq, port, nullptr, nullptr);
    if (result == MNL_CB_STOP) return 0;
    if (result < 0) return errno != 0 ? errno : EIO;
  }
}

// The returned pointer lies inside `buffer`, which must stay alive and unresized until the message
// is sent.
nlmsghdr* RuleMessage(std::vector<char>& buffer, uint16_t type, uint16_t flags, uint32_t mark,
                      uint32_t table, uint32_t priority) {
  buffer.assign(MNL_SOCKET_BUFFER_SIZE, 0);
  nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
  message->nlmsg_type = type;
  message->nlmsg_flags = flags;
  auto* rule =
      static_cast<fib_rule_hdr*>(mnl_nlmsg_put_extra_header(message, sizeof(fib_rule_hdr)));
  rule->family = AF_INET;
  rule->action = FR_ACT_TO_TBL;
  // The header's table field has 8 bits, so table 1000 goes out as RT_TABLE_UNSPEC here and its
  // full number travels in FRA_TABLE.
  rule->table = static_cast<uint8_t>(table < 256 ? table : uint32_t{RT_TABLE_UNSPEC});
  mnl_attr_put_u32(message, FRA_FWMARK, mark);
  // With every mask bit set, the packet's whole mark must equal `mark`.
  mnl_attr_put_u32(message, FRA_FWMASK, 0xffffffff);
  mnl_attr_put_u32(message, FRA_PRIORITY, priority);
  mnl_attr_put_u32(message, FRA_TABLE, table);
  return message;
}

nlmsghdr* DefaultRouteMessage(std::vector<char>& buffer, uint16_t type, uint16_t flags,
                              uint32_t table) {
  buffer.assign(MNL_SOCKET_BUFFER_SIZE, 0);
  nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
  message->nlmsg_type = type;
  message->nlmsg_flags = flags;
  auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(rtmsg)));
  route->rtm_family = AF_INET;
  route->rtm_dst_len = 0;
  route->rtm_table = static_cast<uint8_t>(table < 256 ? table : uint32_t{RT_TABLE_UNSPEC});
  // A delete names neither protocol nor type nor scope, so it matches whatever default route the
  // table holds, also one made by hand.
  const bool deleting = type == RTM_DELROUTE;
  route->rtm_protocol = deleting ? RTPROT_UNSPEC : RTPROT_STATIC;
  route->rtm_scope = deleting ? RT_SCOPE_NOWHERE : RT_SCOPE_LINK;
  route->rtm_type = deleting ? RTN_UNSPEC : RTN_UNICAST;
  mnl_attr_put_u32(message, RTA_TABLE, table);
  return message;
}

// Runs a delete until the kernel has nothing left that matches.
template <typename BuildMessage>
int DeleteAll(BuildMessage build) {
  for (int i = 0; i < kMaxDeletions; ++i) {
    // Built anew each round, since Transact changes the message. With two matching entries, two
    // rounds delete one each and the third gets ENOENT (rules) or ESRCH (routes), which ends it as
    // success.
    std::vector<char> buffer;
    const int error = Transact(build(buffer));
    if (error == ENOENT || error == ESRCH) return 0;
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace

int AddMarkRule(uint32_t mark, uint32_t table, uint32_t priority) {
  std::vector<char> buffer;
  return Transact(
      RuleMessage(buffer, RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, mark, table, priority));
}

int DeleteMarkRules(uint32_t mark, uint32_t table, uint32_t priority) {
  return DeleteAll([&](std::vector<char>& buffer) {
    return RuleMessage(buffer, RTM_DELRULE, 0, mark, table, priority);
  });
}

int AddDefaultRoute(uint32_t table, uint32_t interface_index) {
  std::vector<char> buffer;
  nlmsghdr* message = DefaultRouteMessage(buffer, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, table);
  mnl_attr_put_u32(message, RTA_OIF, interface_index);
  return Transact(message);
}

int AddBlackholeDefaultRoute(uint32_t table, uint32_t metric) {
  std::vector<char> buffer;
  nlmsghdr* message = DefaultRouteMessage(buffer, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, table);
  auto* route = static_cast<rtmsg*>(mnl_nlmsg_get_payload(message));
  // The builder prepared a unicast link route, so its header is corrected in place. A blackhole
  // has no interface, hence no RTA_OIF. The metric must be above 0, the metric of
  // AddDefaultRoute's route, or NLM_F_EXCL makes the second of the two fail with EEXIST.
  route->rtm_type = RTN_BLACKHOLE;
  route->rtm_scope = RT_SCOPE_UNIVERSE;
  mnl_attr_put_u32(message, RTA_PRIORITY, metric);
  return Transact(message);
}

int DeleteDefaultRoutes(uint32_t table) {
  return DeleteAll([&](std::vector<char>& buffer) {
    return DefaultRouteMessage(buffer, RTM_DELROUTE, 0, table);
  });
}

}  // namespace quorvane::linux_seam::policy_routing
