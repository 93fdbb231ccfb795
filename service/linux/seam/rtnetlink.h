// Routes, addresses and link state through rtnetlink (libmnl). Each call opens its own netlink
// socket, so calls from the control thread and the split-tunnel watch thread never share state.
// Results are Windows error numbers, as the seam reports them everywhere.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/net_types.h"

namespace quorvane::linux_seam::rtnetlink {

struct BestRoute {
  uint32_t interface_index = 0;
  platform::SocketAddress next_hop;        // the gateway; all zero for an on-link destination
  platform::SocketAddress source_address;  // the preferred source, when the kernel names one
};

// RTM_GETROUTE for one destination.
uint32_t LookUpRoute(const platform::SocketAddress& destination, BestRoute& route);

// The route protocol number of every route the service makes as a management-set route
// (MIB_IPPROTO_NETMGMT): not one iproute2 or a routing daemon uses.
inline constexpr uint8_t kServiceRouteProtocol = 81;

// RTM_GETROUTE dump of the main table's unicast routes, as forward rows: the service's own
// protocol reads as MIB_IPPROTO_NETMGMT, the kernel's as local (2), any other as other (1).
uint32_t DumpRoutes(uint16_t windows_family, std::vector<platform::ForwardRow>& rows);

// RTM_GETADDR dump of every interface's addresses, as unicast address rows (the interface LUID
// is its index): the local address with its on-link prefix length.
uint32_t DumpAddresses(uint16_t windows_family, std::vector<platform::UnicastAddressRow>& rows);

// RTM_NEWROUTE in the main table. A route that differs from an existing one only in its next hop
// or interface is added in front of it (so a tunnel's 0.0.0.0/0 takes over from the physical
// default route); an identical route is EEXIST (5010).
uint32_t AddRoute(const platform::ForwardRow& row);
uint32_t DeleteRoute(const platform::ForwardRow& row);

// RTM_NEWADDR: the address with its on-link prefix length; EEXIST (5010) when already present.
uint32_t AddAddress(const platform::UnicastAddressRow& row);

// RTM_NEWLINK: administrative state up or down.
uint32_t SetLinkUp(uint32_t interface_index, bool up);

// RTM_DELLINK.
uint32_t DeleteLink(uint32_t interface_index);

}  // namespace quorvane::linux_seam::rtnetlink
