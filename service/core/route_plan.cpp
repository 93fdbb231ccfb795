#include "core/route_plan.h"

#include <algorithm>

#include "core/ip_prefix.h"

namespace quorvane::core {

RoutePlan PlanRoutes(bool process_beta, std::span<const platform::IpPrefix> allowed_ips) {
  // The fixed prefixes go through the same parser as the document's entries; they always parse.
  const platform::IpPrefix gateway = *ParseIpPrefix(kGatewayHostPrefix);
  RoutePlan plan;
  if (process_beta) {
    plan.peer_prefixes = {*ParseIpPrefix(kAllTrafficPrefix), gateway};
    for (const platform::IpPrefix& prefix : allowed_ips) {
      if (prefix.family == platform::kAfInet && prefix.prefix_length >= kMinimumRoutedIpv4Length) {
        plan.route_prefixes.push_back(prefix);
      }
    }
    plan.route_prefixes.push_back(gateway);
  } else {
    plan.peer_prefixes.assign(allowed_ips.begin(), allowed_ips.end());
    plan.peer_prefixes.push_back(gateway);
    plan.route_prefixes = plan.peer_prefixes;
  }
  return plan;
}

namespace {

bool Covers(const platform::IpPrefix& prefix, const std::array<uint8_t, 4>& address) {
  if (prefix.family != platform::kAfInet || prefix.prefix_length > 32) return false;
  for (uint8_t bit = 0; bit < prefix.prefix_length; ++bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    if ((prefix.address[bit / 8] & mask) != (address[bit / 8] & mask)) return false;
  }
  return true;
}

void AddHostPrefix(std::vector<platform::IpPrefix>& list, const std::array<uint8_t, 4>& address) {
  for (const platform::IpPrefix& prefix : list) {
    if (Covers(prefix, address)) return;
  }
  platform::IpPrefix host{};
  host.family = platform::kAfInet;
  std::copy(address.begin(), address.end(), host.address.begin());
  host.prefix_length = 32;
  list.push_back(host);
}

}  // namespace

void AddProbeTarget(RoutePlan& plan, const std::array<uint8_t, 4>& probe_address) {
  AddHostPrefix(plan.peer_prefixes, probe_address);
  AddHostPrefix(plan.route_prefixes, probe_address);
}

}  // namespace quorvane::core
