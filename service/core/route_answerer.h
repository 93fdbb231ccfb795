// Answers the split-tunnel driver's route requests: a valid request for a public destination gets
// a host route through the tunnel, and every route created here is remembered so that it can be
// deleted again. Used from one thread at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace quorvane::core {

class RouteAnswerer {
 public:
  explicit RouteAnswerer(platform::Platform& platform) : platform_(platform) {}
  RouteAnswerer(const RouteAnswerer&) = delete;
  RouteAnswerer& operator=(const RouteAnswerer&) = delete;

  // Takes requests from `device` and sends a verdict for each until the driver has none left or
  // `stop` is set; a request once taken is always answered. Routes go through `adapter_luid`.
  void DrainRouteRequests(platform::DeviceHandle device, uint64_t adapter_luid,
                          const std::atomic<bool>& stop);

  // Deletes the host routes created so far, newest first.
  void DeleteHostRoutes() noexcept;

  // The destinations routed so far, newest first, at most `max_count`: where the game talks, as
  // far as the driver tells (it counts no traffic). Any thread may ask.
  std::vector<std::array<uint8_t, 4>> RoutedDestinations(uint32_t max_count) const;

 private:
  bool RouteDestination(uint64_t adapter_luid, const std::array<uint8_t, 4>& address);

  platform::Platform& platform_;
  mutable std::mutex routes_mutex_;  // the watch thread adds, a measuring thread reads
  std::vector<platform::ForwardRow> host_routes_;
};

}  // namespace quorvane::core
