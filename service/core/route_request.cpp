#include "core/route_request.h"

#include "platform/net_types.h"

namespace quorvane::core {

bool IsValidRouteRequest(const platform::SplitRouteRequest& request, uint32_t bytes_returned) {
  return bytes_returned == sizeof(platform::SplitRouteRequest) &&
         request.kind == platform::kSplitRouteRequestKindRoute &&
         request.family == platform::kAfInet;
}

bool IsRoutableDestination(const std::array<uint8_t, 4>& address) {
  const uint8_t first = address[0];
  const uint8_t second = address[1];
  if (first == 0 || first == 10 || first == 127 || first >= 224) return false;
  if (first == 169 && second == 254) return false;
  if (first == 172 && second >= 16 && second <= 31) return false;
  if (first == 192 && second == 168) return false;
  return true;
}

}  // namespace quorvane::core
