#include "core/route_answerer.h"

#include <algorithm>

#include "core/addresses_routes.h"
#include "core/route_request.h"
#include "platform/win_error.h"

namespace quorvane::core {

void RouteAnswerer::DrainRouteRequests(platform::DeviceHandle device, uint64_t adapter_luid,
                                       const std::atomic<bool>& stop) {
  // The stop flag is checked between requests so that a driver that never runs dry cannot hold
  // up a stop.
  while (!stop.load()) {
    // Zeroed for each round, so a short reply cannot show fields of the request before it.
    platform::SplitRouteRequest request{};
    uint32_t returned = 0;
    if (!platform_.split_device().DeviceIoControl(device, platform::kIoctlSplitNextRouteRequest,
                                                  nullptr, 0, &request, sizeof(request),
                                                  returned)) {
      return;
    }
    platform::SplitRouteVerdict verdict;
    verdict.request_id = request.request_id;
    // The validity check comes first and short-circuits: an invalid request creates no route, yet
    // a refusal is still sent.
    verdict.routed =
        IsValidRouteRequest(request, returned) && RouteDestination(adapter_luid, request.address);
    uint32_t ignored = 0;
    platform_.split_device().DeviceIoControl(device, platform::kIoctlSplitRouteVerdict, &verdict,
                                             sizeof(verdict), nullptr, 0, ignored);
  }
}

void RouteAnswerer::DeleteHostRoutes() noexcept {
  std::lock_guard lock(routes_mutex_);
  for (auto row = host_routes_.rbegin(); row != host_routes_.rend(); ++row) {
    platform_.ip_helper().DeleteIpForwardEntry2(*row);
  }
  host_routes_.clear();
}

bool RouteAnswerer::RouteDestination(uint64_t adapter_luid, const std::array<uint8_t, 4>& address) {
  if (!IsRoutableDestination(address)) return false;
  platform::IpPrefix host{};
  host.family = platform::kAfInet;
  std::copy(address.begin(), address.end(), host.address.begin());
  host.prefix_length = 32;
  const platform::ForwardRow row = BuildOnLinkRoute(platform_.ip_helper(), adapter_luid, host);
  std::lock_guard lock(routes_mutex_);
  host_routes_.push_back(row);  // first, so that a created route is always recorded
  const uint32_t result = platform_.ip_helper().CreateIpForwardEntry2(row);
  if (result == platform::kErrorSuccess) return true;
  host_routes_.pop_back();
  // Already there: routed, but not ours to delete.
  return result == platform::kErrorObjectAlreadyExists;
}

}  // namespace quorvane::core

namespace quorvane::core {

std::vector<std::array<uint8_t, 4>> RouteAnswerer::RoutedDestinations(uint32_t max_count) const {
  std::vector<std::array<uint8_t, 4>> destinations;
  std::lock_guard lock(routes_mutex_);
  for (auto row = host_routes_.rbegin(); row != host_routes_.rend(); ++row) {
    if (destinations.size() == max_count) break;
    std::array<uint8_t, 4> address{};
    std::copy_n(row->destination_prefix.prefix.ipv4_address().begin(), 4, address.begin());
    destinations.push_back(address);
  }
  return destinations;
}

}  // namespace quorvane::core
