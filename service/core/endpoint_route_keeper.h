// Keeps the endpoint host route pinned while a tunnel runs. A network change (a Wi-Fi reconnect,
// a link flap) flushes the route or moves the physical gateway; without the pin, in full-tunnel
// mode the tunnel's own packets would enter the tunnel and all traffic stop. The keeper watches
// route and interface changes and pins the route again through the current physical route.
// Routes it makes are marked (protocol MIB_IPPROTO_NETMGMT, metric kEndpointRouteMetric) so that
// what a killed service left behind is found and removed by the next one.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ip_helper.h"
#include "platform/net_types.h"

namespace quorvane::core {

// The metric of every endpoint host route this service makes: its mark. A host route wins by
// its length alone, so the metric changes no routing decision.
inline constexpr uint32_t kEndpointRouteMetric = 3571;

// True for a route this service made as an endpoint host route.
bool IsMarkedEndpointRoute(const platform::ForwardRow& row);

// Deletes every marked endpoint host route: run at service start and before each start, when no
// tunnel of this service is up, so any found belong to a predecessor that died without a stop.
void RemoveStaleEndpointRoutes(platform::IpHelper& ip_helper);

// Among `rows`, the route a packet to `destination` would take if the tunnel (`tunnel_luid`) and
// host routes to the destination itself did not exist: longest prefix, then lowest metric.
std::optional<platform::ForwardRow> PhysicalRouteTo(const std::vector<platform::ForwardRow>& rows,
                                                    const platform::SocketAddress& destination,
                                                    uint64_t tunnel_luid);

class EndpointRouteKeeper {
 public:
  explicit EndpointRouteKeeper(platform::IpHelper& ip_helper) : ip_helper_(ip_helper) {}
  // Stops watching and removes the route it holds.
  ~EndpointRouteKeeper();
  EndpointRouteKeeper(const EndpointRouteKeeper&) = delete;
  EndpointRouteKeeper& operator=(const EndpointRouteKeeper&) = delete;

  // Holds `created` (the route the start made; none when one existed already) and watches for
  // changes. A platform that cannot notify leaves the tunnel running unwatched, as it always
  // ran: the registration's error is returned for the record only.
  uint32_t Start(const platform::SocketAddress& endpoint, uint64_t tunnel_luid,
                 std::optional<platform::ForwardRow> created);
  // Ends the watch; no re-pinning runs once this returns.
  void StopWatching();
  // Removes the route it holds, if any (after StopWatching).
  void RemoveRoute();
  // What each change runs: pins the route again when it is gone or no longer follows the
  // physical route. Callable from any thread.
  void Recheck();

  std::optional<platform::ForwardRow> held_route() const;

 private:
  platform::IpHelper& ip_helper_;
  mutable std::mutex mutex_;  // guards everything below against the notification thread
  platform::SocketAddress endpoint_;
  uint64_t tunnel_luid_ = 0;
  std::optional<platform::ForwardRow> route_;  // the pinned route this service made
  platform::ChangeNotification notification_ = platform::ChangeNotification::kNull;
};

// The endpoint host route through `via` (a physical route's interface and next hop), marked.
platform::ForwardRow BuildEndpointRoute(platform::IpHelper& ip_helper,
                                        const platform::SocketAddress& endpoint, uint64_t luid,
                                        const platform::SocketAddress& next_hop);

}  // namespace quorvane::core
