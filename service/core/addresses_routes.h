// The tunnel's address and routes, and the host route that keeps the tunnel's own packets to
// the peer on the physical network.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ip_helper.h"
#include "platform/net_types.h"

namespace quorvane::core {

// The tunnel's IPv4 address and the length of its on-link network.
struct AssignedAddress {
  std::array<uint8_t, 4> address{};
  uint8_t on_link_prefix_length = 32;

  friend bool operator==(const AssignedAddress&, const AssignedAddress&) = default;
};

// "a.b.c.d/n", n from 1 to 32; the length converts like ParseDecimalInt32 (trailing text after
// its digits is ignored). A length of 0 would make every address on-link through the tunnel.
std::optional<AssignedAddress> ParseAssignedAddress(std::string_view text);

// Owns the endpoint host route this service created; removes it when it goes unless released.
class EndpointHostRoute {
 public:
  explicit EndpointHostRoute(platform::IpHelper& ip_helper) : ip_helper_(ip_helper) {}
  ~EndpointHostRoute();
  EndpointHostRoute(const EndpointHostRoute&) = delete;
  EndpointHostRoute& operator=(const EndpointHostRoute&) = delete;

  void Adopt(const platform::ForwardRow& row) { row_ = row; }
  std::optional<platform::ForwardRow> Release();

 private:
  platform::IpHelper& ip_helper_;
  std::optional<platform::ForwardRow> row_;
};

// On-link route for `prefix` through the interface `interface_luid`: next hop the unspecified
// address of the prefix's family, metric 0, protocol MIB_IPPROTO_NETMGMT.
platform::ForwardRow BuildOnLinkRoute(platform::IpHelper& ip_helper, uint64_t interface_luid,
                                      const platform::IpPrefix& prefix);

// Pins a host route to `endpoint` through the gateway the best route to it uses now. A route
// created here is handed to `route`; one that existed already (5010) is left alone. Fails with
// "resolve_endpoint_route_failed_<n>" or "create_endpoint_route_failed_<n>".
bool AddEndpointHostRoute(platform::IpHelper& ip_helper, const platform::SocketAddress& endpoint,
                          EndpointHostRoute& route, std::string& error);

// DeleteIpForwardEntry2 on a kept row; the result does not matter.
void RemoveEndpointHostRoute(platform::IpHelper& ip_helper, const platform::ForwardRow& row);

// Gives the interface the address `assigned` and an on-link route for each of `routes`, in
// order. Existing entries (5010) count as success. Fails with "configure_address_failed_<n>" or
// "configure_route_failed_<n>"; what was added before a failure stays until the adapter goes.
bool ConfigureAddressAndRoutes(platform::IpHelper& ip_helper, uint64_t interface_luid,
                               const AssignedAddress& assigned,
                               std::span<const platform::IpPrefix> routes, std::string& error);

}  // namespace quorvane::core
