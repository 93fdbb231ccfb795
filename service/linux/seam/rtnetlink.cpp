/*
 * Builds rtnetlink requests from the platform's row types, sends them and turns the answers back
 * into such rows. Every public function follows the same path: StartMessage lays out the header in
 * a buffer the function owns, the function or RouteMessage adds the fixed part and the attributes,
 * and Transact sends it and feeds the answers to a handler. Errors travel as errno values up to
 * Result, which maps them to Windows numbers. Nothing is kept between calls. Families are the
 * platform's own numbers in the rows and Linux's in the messages, so each crossing goes through
 * LinuxFamily or its reverse in the dump handlers.
 */
#include "rtnetlink.h"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "errno_mapping.h"

namespace quorvane::linux_seam::rtnetlink {
namespace {

using platform::SocketAddress;

// NL_ROUTE_PROTOCOL values for routes that are not the service's.
constexpr uint32_t kMibIpProtoOther = 1;
// DumpRoutes gives this to routes the kernel made itself (RTPROT_KERNEL).
constexpr uint32_t kMibIpProtoLocal = 2;

// Closes the socket on every way out of Transact, including the early error returns.
struct SocketCloser {
  void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using NetlinkSocket = std::unique_ptr<mnl_socket, SocketCloser>;

// Whatever is not kAfInet6 counts as IPv4, so the dump functions must sort out kAfUnspec before
// they call this.
int LinuxFamily(uint16_t windows_family) {
  return windows_family == platform::kAfInet6 ? AF_INET6 : AF_INET;
}

// In bytes. It serves both as the size of the attributes sent and as the length an attribute must
// have before it is copied.
std::size_t AddressLength(uint16_t windows_family) {
  return windows_family == platform::kAfInet6 ? 16 : 4;
}

// The result points into `address`, so it is good only as long as that object is.
const uint8_t* AddressBytes(const SocketAddress& address) {
  return address.family == platform::kAfInet6 ? address.ipv6_address().data()
                                              : address.ipv4_address().data();
}

// An all-zero next hop is how a row says that its destination is on the link, without a gateway;
// RouteMessage decides by this.
bool IsZeroAddress(const SocketAddress& address) {
  const uint8_t* bytes = AddressBytes(address);
  for (std::size_t i = 0; i < AddressLength(address.family); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Clears the whole address first, so nothing of an earlier value stays behind. It reads
// AddressLength bytes from `bytes` unchecked: callers compare the attribute's payload length
// before they call.
void CopyIntoAddress(uint16_t windows_family, const void* bytes, SocketAddress& address) {
  address = SocketAddress{};
  address.family = windows_family;
  uint8_t* target = windows_family == platform::kAfInet6 ? address.ipv6_address().data()
                                                         : address.ipv4_address().data();
  std::memcpy(target, bytes, AddressLength(windows_family));
}

// Sends one request and runs `on_message` on every data message of the answer, until the
// kernel's acknowledgement or the end of a dump. Returns 0 or the errno the kernel reported.
int Transact(nlmsghdr* request, const std::function<void(const nlmsghdr*)>& on_message = {}) {
  NetlinkSocket socket(mnl_socket_open(NETLINK_ROUTE));
  if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) return errno;
  const unsigned int port = mnl_socket_get_portid(socket.get());
  // The socket is new for each call, so the number need not differ from that of other calls; it
  // only has to be the one mnl_cb_run is told to expect below.
  request->nlmsg_seq = static_cast<uint32_t>(time(nullptr));
  if (mnl_socket_sendto(socket.get(), request, request->nlmsg_len) < 0) return errno;

  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  // libmnl takes a plain function and a void pointer, so the handler travels as that pointer. An
  // empty handler, the default for requests that only want an acknowledgement, must not be called:
  // std::function would throw.
  auto callback = [](const nlmsghdr* message, void* data) -> int {
    const auto* handler = static_cast<const std::function<void(const nlmsghdr*)>*>(data);
    if (*handler) (*handler)(message);
    return MNL_CB_OK;
  };
  // A dump can fill several datagrams, so receiving goes on until libmnl reports the end.
  for (;;) {
    const ssize_t received = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
    if (received < 0) return errno;
    // Cleared so that a failure below is not reported with a stale number; if libmnl sets none,
    // EIO stands in, because returning 0 would read as success.
    errno = 0;
    const int result =
        mnl_cb_run(buffer.data(), static_cast<std::size_t>(received), request->nlmsg_seq, port,
                   callback, const_cast<std::function<void(const nlmsghdr*)>*>(&on_message));
    // libmnl stops at the end of a dump and at an acknowledgement that carries no error. An error
    // message from the kernel makes the result negative, with its number in errno.
    if (result == MNL_CB_STOP) return 0;
    if (result < 0) return errno != 0 ? errno : EIO;
    // A single answer without an acknowledgement (a route lookup) ends here.
    if (!(request->nlmsg_flags & (NLM_F_ACK | NLM_F_DUMP))) return 0;
  }
}

// The message lies inside `buffer`, so the caller must keep the buffer alive and unchanged in size
// until Transact has returned. The later mnl calls append behind the header and raise nlmsg_len as
// they go.
nlmsghdr* StartMessage(std::vector<char>& buffer, uint16_t type, uint16_t flags) {
  buffer.assign(MNL_SOCKET_BUFFER_SIZE, 0);
  nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
  message->nlmsg_type = type;
  message->nlmsg_flags = NLM_F_REQUEST | flags;
  return message;
}

// The route message shared by adding and deleting a forward row.
nlmsghdr* RouteMessage(std::vector<char>& buffer, uint16_t type, uint16_t flags,
                       const platform::ForwardRow& row) {
  nlmsghdr* message = StartMessage(buffer, type, flags);
  auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(rtmsg)));
  const SocketAddress& destination = row.destination_prefix.prefix;
  const bool on_link = IsZeroAddress(row.next_hop);
  route->rtm_family = static_cast<unsigned char>(LinuxFamily(destination.family));
  route->rtm_dst_len = row.destination_prefix.prefix_length;
  route->rtm_table = RT_TABLE_MAIN;
  // The service's own routes carry its own protocol number, so that what a killed service left
  // behind is told apart from everyone else's routes.
  route->rtm_protocol =
      row.protocol == platform::kMibIpProtoNetMgmt ? kServiceRouteProtocol : RTPROT_STATIC;
  // Link scope says that the destination is reached directly on the interface; a route through a
  // gateway has universe scope.
  route->rtm_scope = on_link ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
  route->rtm_type = RTN_UNICAST;
  mnl_attr_put(message, RTA_DST, AddressLength(destination.family), AddressBytes(destination));
  // The interface LUID is the interface index on Linux.
  mnl_attr_put_u32(message, RTA_OIF, static_cast<uint32_t>(row.interface_luid));
  // Without a gateway the attribute is left out altogether, rather than sent as zeros.
  if (!on_link)
    mnl_attr_put(message, RTA_GATEWAY, AddressLength(row.next_hop.family),
                 AddressBytes(row.next_hop));
  // A metric of 0 means none was chosen; the kernel then applies its own default.
  if (row.metric != 0) mnl_attr_put_u32(message, RTA_PRIORITY, row.metric);
  return message;
}

// Success passes through here as 0 too, except in LookUpRoute, which returns its own 0.
uint32_t Result(int error_number) {
  return WindowsErrorFromErrno(error_number);
}

}  // namespace

// Asks the kernel which route it would use, instead of searching a dump, so its routing rules and
// all its tables count. The request has neither NLM_F_ACK nor NLM_F_DUMP, so Transact returns
// after the first answer it handles without error.
uint32_t LookUpRoute(const SocketAddress& destination, BestRoute& route) {
  std::vector<char> buffer;
  nlmsghdr* message = StartMessage(buffer, RTM_GETROUTE, 0);
  auto* request = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(rtmsg)));
  request->rtm_family = static_cast<unsigned char>(LinuxFamily(destination.family));
  // The full length, since one host is looked up: 4 * 8 = 32 bits for IPv4, 16 * 8 = 128 for IPv6.
  request->rtm_dst_len = static_cast<unsigned char>(AddressLength(destination.family) * 8);
  mnl_attr_put(message, RTA_DST, AddressLength(destination.family), AddressBytes(destination));

  // Cleared before the request, so a failed call does not leave an earlier result. The next hop
  // gets its family even if no gateway comes back, as for an on-link destination.
  route = BestRoute{};
  route.next_hop.family = destination.family;
  bool answered = false;
  const int error = Transact(message, [&](const nlmsghdr* answer) {
    if (answer->nlmsg_type != RTM_NEWROUTE) return;
    answered = true;
    // mnl_attr_for_each assigns void*, which C++ does not convert implicitly.
    const auto* end = reinterpret_cast<const char*>(mnl_nlmsg_get_payload_tail(answer));
    for (auto* attribute =
             static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(answer, sizeof(rtmsg)));
         mnl_attr_ok(attribute, static_cast<int>(end - reinterpret_cast<const char*>(attribute)));
         attribute = mnl_attr_next(attribute)) {
      switch (mnl_attr_get_type(attribute)) {
        case RTA_OIF:
          route.interface_index = mnl_attr_get_u32(attribute);
          break;
        case RTA_GATEWAY:
          // CopyIntoAddress reads a fixed number of bytes, so an attribute of another length is
          // passed over.
          if (mnl_attr_get_payload_len(attribute) == AddressLength(destination.family)) {
            CopyIntoAddress(destination.family, mnl_attr_get_payload(attribute), route.next_hop);
          }
          break;
        case RTA_PREFSRC:
          if (mnl_attr_get_payload_len(attribute) == AddressLength(destination.family)) {
            CopyIntoAddress(destination.family, mnl_attr_get_payload(attribute),
                            route.source_address);
          }
          break;
      }
    }
  });
  if (error != 0) return Result(error);
  // An answer without an outgoing interface is of no use to a caller; interface indexes start at
  // 1, so 0 means none was named.
  if (!answered || route.interface_index == 0) return Result(ENETUNREACH);
  return 0;
}

// Rows are added while the answers arrive, so after an error `rows` can hold the part received up
// to then. kAfUnspec asks for both families.
uint32_t DumpRoutes(uint16_t windows_family, std::vector<platform::ForwardRow>& rows) {
  rows.clear();
  std::vector<char> buffer;
  nlmsghdr* message = StartMessage(buffer, RTM_GETROUTE, NLM_F_DUMP);
  auto* request = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(rtmsg)));
  request->rtm_family = windows_family == platform::kAfUnspec
                            ? AF_UNSPEC
                            : static_cast<unsigned char>(LinuxFamily(windows_family));
  const int error = Transact(message, [&](const nlmsghdr* answer) {
    if (answer->nlmsg_type != RTM_NEWROUTE) return;
    const auto* route = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(answer));
    // Leaves out the kernel's local, broadcast and multicast entries as well as blackhole and
    // similar routes, which are not of type unicast.
    if (route->rtm_type != RTN_UNICAST ||
        (route->rtm_family != AF_INET && route->rtm_family != AF_INET6)) {
      return;
    }
    const uint16_t family = route->rtm_family == AF_INET6 ? platform::kAfInet6 : platform::kAfInet;
    platform::ForwardRow row;
    // The kernel sends no RTA_DST for a default route, so the family has to be set here; the
    // prefix length then comes as 0 from the fixed part.
    row.destination_prefix.prefix.family = family;
    row.destination_prefix.prefix_length = route->rtm_dst_len;
    row.site_prefix_length = route->rtm_dst_len;
    row.next_hop.family = family;
    row.protocol = route->rtm_protocol == kServiceRouteProtocol ? platform::kMibIpProtoNetMgmt
                   : route->rtm_protocol == RTPROT_KERNEL       ? kMibIpProtoLocal
                                                                : kMibIpProtoOther;
    // The fixed part has only 8 bits for the table. A higher number comes in RTA_TABLE, which
    // replaces this value: table 1000 reads as 252 here and as 1000 there.
    uint32_t table = route->rtm_table;
    const auto* end = reinterpret_cast<const char*>(mnl_nlmsg_get_payload_tail(answer));
    for (auto* attribute =
             static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(answer, sizeof(rtmsg)));
         mnl_attr_ok(attribute, static_cast<int>(end - reinterpret_cast<const char*>(attribute)));
         attribute = mnl_attr_next(attribute)) {
      // Worked out for every attribute, but used only for the two that carry addresses.
      const bool address_sized = mnl_attr_get_payload_len(attribute) == AddressLength(family);
      switch (mnl_attr_get_type(attribute)) {
        case RTA_TABLE:
          table = mnl_attr_get_u32(attribute);
          break;
        case RTA_OIF:
          // Both fields get the same number, so a row from this dump can go straight to
          // RouteMessage, which takes the interface from interface_luid.
          row.interface_luid = mnl_attr_get_u32(attribute);
          row.interface_index = mnl_attr_get_u32(attribute);
          break;
        case RTA_DST:
          if (address_sized) {
            CopyIntoAddress(family, mnl_attr_get_payload(attribute), row.destination_prefix.prefix);
          }
          break;
        case RTA_GATEWAY:
          if (address_sized) CopyIntoAddress(family, mnl_attr_get_payload(attribute), row.next_hop);
          break;
        case RTA_PRIORITY:
          row.metric = mnl_attr_get_u32(attribute);
          break;
      }
    }
    // The main table is the one the service's routes live in; a route without an interface (a
    // multipath one) is not one it could have made.
    if (table == RT_TABLE_MAIN && row.interface_luid != 0) rows.push_back(row);
  });
  return Result(error);
}

// Like DumpRoutes, clears `rows` first and can leave a part of them there on an error.
uint32_t DumpAddresses(uint16_t windows_family, std::vector<platform::UnicastAddressRow>& rows) {
  rows.clear();
  std::vector<char> buffer;
  nlmsghdr* message = StartMessage(buffer, RTM_GETADDR, NLM_F_DUMP);
  auto* request = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifaddrmsg)));
  request->ifa_family = windows_family == platform::kAfUnspec
                            ? AF_UNSPEC
                            : static_cast<unsigned char>(LinuxFamily(windows_family));
  const int error = Transact(message, [&](const nlmsghdr* answer) {
    if (answer->nlmsg_type != RTM_NEWADDR) return;
    const auto* address = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(answer));
    if (address->ifa_family != AF_INET && address->ifa_family != AF_INET6) return;
    const uint16_t family =
        address->ifa_family == AF_INET6 ? platform::kAfInet6 : platform::kAfInet;
    platform::UnicastAddressRow row;
    // The index serves as the LUID as well; AddAddress reads it back from interface_luid.
    row.interface_luid = address->ifa_index;
    row.interface_index = address->ifa_index;
    row.on_link_prefix_length = address->ifa_prefixlen;
    row.dad_state = platform::kIpDadStatePreferred;
    bool local_seen = false;
    bool address_seen = false;
    const auto* end = reinterpret_cast<const char*>(mnl_nlmsg_get_payload_tail(answer));
    for (auto* attribute =
             static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(answer, sizeof(ifaddrmsg)));
         mnl_attr_ok(attribute, static_cast<int>(end - reinterpret_cast<const char*>(attribute)));
         attribute = mnl_attr_next(attribute)) {
      // Keeps attributes of another size away from CopyIntoAddress.
      if (mnl_attr_get_payload_len(attribute) != AddressLength(family)) continue;
      // IFA_LOCAL is this end of a point-to-point link, IFA_ADDRESS then its peer; an address
      // without a peer comes as IFA_ADDRESS alone (IPv6) or as both, equal (IPv4).
      if (mnl_attr_get_type(attribute) == IFA_LOCAL) {
        // Overwrites an IFA_ADDRESS that came earlier, while local_seen keeps a later one out, so
        // the order of the two attributes does not matter.
        CopyIntoAddress(family, mnl_attr_get_payload(attribute), row.address);
        local_seen = true;
      } else if (mnl_attr_get_type(attribute) == IFA_ADDRESS && !local_seen) {
        CopyIntoAddress(family, mnl_attr_get_payload(attribute), row.address);
        address_seen = true;
      }
    }
    // A message with neither attribute has no address to report and gives no row.
    if (local_seen || address_seen) rows.push_back(row);
  });
  return Result(error);
}

// NLM_F_EXCL and NLM_F_REPLACE are left out on purpose of the result: the first would refuse a
// second route to the same prefix, the second would overwrite the existing one. NLM_F_ACK is
// needed here and in the other changes, since a successful change sends no other answer and
// Transact would wait on.
uint32_t AddRoute(const platform::ForwardRow& row) {
  std::vector<char> buffer;
  return Result(Transact(RouteMessage(buffer, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_ACK, row)));
}

// Sends the same fields as AddRoute, so the row that made a route also describes it for deletion,
// with its interface, gateway and metric.
uint32_t DeleteRoute(const platform::ForwardRow& row) {
  std::vector<char> buffer;
  return Result(Transact(RouteMessage(buffer, RTM_DELROUTE, NLM_F_ACK, row)));
}

// NLM_F_EXCL makes the kernel refuse an address that is already there, instead of changing it.
uint32_t AddAddress(const platform::UnicastAddressRow& row) {
  std::vector<char> buffer;
  nlmsghdr* message = StartMessage(buffer, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK);
  auto* address = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifaddrmsg)));
  address->ifa_family = static_cast<unsigned char>(LinuxFamily(row.address.family));
  address->ifa_prefixlen = row.on_link_prefix_length;
  address->ifa_scope = RT_SCOPE_UNIVERSE;
  address->ifa_index = static_cast<uint32_t>(row.interface_luid);
  const std::size_t length = AddressLength(row.address.family);
  // Both attributes carry the same address, which says that there is no peer; a different
  // IFA_ADDRESS would name the other end of a point-to-point link.
  mnl_attr_put(message, IFA_LOCAL, length, AddressBytes(row.address));
  mnl_attr_put(message, IFA_ADDRESS, length, AddressBytes(row.address));
  return Result(Transact(message));
}

// Without NLM_F_CREATE the request changes an existing interface and never makes one.
uint32_t SetLinkUp(uint32_t interface_index, bool up) {
  std::vector<char> buffer;
  nlmsghdr* message = StartMessage(buffer, RTM_NEWLINK, NLM_F_ACK);
  auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
  link->ifi_family = AF_UNSPEC;
  link->ifi_index = static_cast<int>(interface_index);
  // The mask of flags to change. With IFF_UP alone in it the kernel leaves the other flags as they
  // are: up sends mask 1 and flags 1, down sends mask 1 and flags 0.
  link->ifi_change = IFF_UP;
  link->ifi_flags = up ? IFF_UP : 0;
  return Result(Transact(message));
}

// The interface is named by its index alone.
uint32_t DeleteLink(uint32_t interface_index) {
  std::vector<char> buffer;
  nlmsghdr* message = StartMessage(buffer, RTM_DELLINK, NLM_F_ACK);
  auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
  link->ifi_family = AF_UNSPEC;
  link->ifi_index = static_cast<int>(interface_index);
  return Result(Transact(message));
}

}  // namespace quorvane::linux_seam::rtnetlink
