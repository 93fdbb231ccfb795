#include "core/route_plan.h"

#include "core/ip_prefix.h"

namespace quorvane::core {

RoutePlan PlanRoutes(bool process_beta, std::span<const platform::IpPrefix> allowed_ips,
                     const LocalNetworks& local) {
  // The fixed prefixes go through the same parser as the document's entries; they always parse.
  const platform::IpPrefix gateway = *ParseIpPrefix(kGatewayHostPrefix);
  RoutePlan plan;
  if (process_beta) {
    plan.peer_prefixes = {*ParseIpPrefix(kAllTrafficPrefix), gateway};
    for (const platform::IpPrefix& prefix : allowed_ips) {
      if (prefix.family == platform::kAfInet && prefix.prefix_length >= kMinimumRoutedIpv4Length &&
          !local.Contains(prefix)) {
        plan.route_prefixes.push_back(prefix);
      }
    }
    plan.route_prefixes.push_back(gateway);
  } else {
    for (const platform::IpPrefix& prefix : allowed_ips) {
      if (!local.Contains(prefix)) plan.peer_prefixes.push_back(prefix);
    }
    plan.peer_prefixes.push_back(gateway);
    plan.route_prefixes = plan.peer_prefixes;
  }
  return plan;
}

}  // namespace quorvane::core
