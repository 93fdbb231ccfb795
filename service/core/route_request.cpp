/*
 * Checks the shape of a driver request and, separately, whether its IPv4 destination lies outside
 * every network of a fixed table.
 */
#include "core/route_request.h"

#include "platform/net_types.h"

namespace quorvane::core {

bool IsValidRouteRequest(const platform::SplitRouteRequest& request, uint32_t bytes_returned) {
  return bytes_returned == sizeof(platform::SplitRouteRequest) &&
         request.kind == platform::kSplitRouteRequestKindRoute &&
         request.family == platform::kAfInet;
}

bool IsRoutableDestination(const std::array<uint8_t, 4>& address) {
  auto as_number = [](const std::array<uint8_t, 4>& bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  };
  for (const Ipv4Network& network : kDirectDestinations) {
    const uint32_t mask = ~uint32_t{0} << (32 - network.prefix_length);
    if ((as_number(address) & mask) == as_number(network.address)) return false;
  }
  return true;
}

}  // namespace quorvane::core
