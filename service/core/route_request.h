// What the split-tunnel driver's route requests may route: valid IPv4 requests for public
// destinations.
#pragma once

#include <array>
#include <cstdint>

#include "platform/split_device.h"

namespace quorvane::core {

// Exactly 64 bytes returned, kind 1 and family 2.
bool IsValidRouteRequest(const platform::SplitRouteRequest& request, uint32_t bytes_returned);

struct Ipv4Network {
  std::array<uint8_t, 4> address;
  uint8_t prefix_length;
};

// The destinations game mode never takes into the tunnel: this network, private, loopback,
// link-local, and multicast with the reserved block above it. On Windows no host route is made
// for them; on Linux the flow-marking rules leave them out.
inline constexpr std::array<Ipv4Network, 7> kDirectDestinations = {{
    {{0, 0, 0, 0}, 8},
    {{10, 0, 0, 0}, 8},
    {{127, 0, 0, 0}, 8},
    {{169, 254, 0, 0}, 16},
    {{172, 16, 0, 0}, 12},
    {{192, 168, 0, 0}, 16},
    {{224, 0, 0, 0}, 3},
}};

// False for an address inside one of kDirectDestinations.
bool IsRoutableDestination(const std::array<uint8_t, 4>& address);

}  // namespace quorvane::core
