// What the split-tunnel driver's route requests may route: valid IPv4 requests for public
// destinations.
#pragma once

#include <array>
#include <cstdint>

#include "platform/split_device.h"

namespace quorvane::core {

// Exactly 64 bytes returned, kind 1 and family 2.
bool IsValidRouteRequest(const platform::SplitRouteRequest& request, uint32_t bytes_returned);

// False for 0/8, 10/8, 127/8, 224/3 and above, 169.254/16, 172.16/12 and 192.168/16.
bool IsRoutableDestination(const std::array<uint8_t, 4>& address);

}  // namespace quorvane::core
