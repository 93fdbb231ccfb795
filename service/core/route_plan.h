// The two prefix lists of a start: what the peer accepts (WireGuard allowed IPs) and what is
// routed into the tunnel, for each route mode.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/net_types.h"

namespace quorvane::core {

// The route mode that steers only the game's traffic; compared exactly, with case.
inline constexpr std::string_view kProcessBetaMode = "process-beta";
inline constexpr std::string_view kAllTrafficPrefix = "0.0.0.0/0";
inline constexpr std::string_view kGatewayHostPrefix = "10.240.0.1/32";

// In the game route mode, allowed IPv4 networks shorter than this get no route.
inline constexpr uint8_t kMinimumRoutedIpv4Length = 16;

struct RoutePlan {
  std::vector<platform::IpPrefix> peer_prefixes;
  std::vector<platform::IpPrefix> route_prefixes;
};

// Game route mode: peer 0.0.0.0/0 and 10.240.0.1/32; routes the IPv4 entries of /16 or longer,
// then 10.240.0.1/32. Routed mode: every entry then 10.240.0.1/32, for both lists.
RoutePlan PlanRoutes(bool process_beta, std::span<const platform::IpPrefix> allowed_ips);

// The in-tunnel probe's target must be accepted by the peer and routed through the tunnel in
// either mode, whatever the session's networks are: its /32 goes at the end of each list that
// does not cover it already.
void AddProbeTarget(RoutePlan& plan, const std::array<uint8_t, 4>& probe_address);

}  // namespace quorvane::core
