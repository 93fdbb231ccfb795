// The policy routing of the game route mode, through rtnetlink (libmnl): a rule that sends
// packets carrying a mark to a routing table of their own, and that table's default route.
// Results are errno values (0 for success).
#pragma once

#include <cstdint>

namespace quorvane::linux_seam::policy_routing {

// `ip rule add fwmark MARK lookup TABLE priority PRIORITY` (IPv4). EEXIST when present.
int AddMarkRule(uint32_t mark, uint32_t table, uint32_t priority);
// Deletes every IPv4 rule that matches MARK, TABLE and PRIORITY; none is no error.
int DeleteMarkRules(uint32_t mark, uint32_t table, uint32_t priority);

// `ip route add default dev INTERFACE table TABLE` (IPv4, on-link).
int AddDefaultRoute(uint32_t table, uint32_t interface_index);
// `ip route add blackhole default metric METRIC table TABLE` (IPv4): behind a route with a lower
// metric, it takes what that route would have taken whenever that route is gone.
int AddBlackholeDefaultRoute(uint32_t table, uint32_t metric);
// Deletes every IPv4 default route of TABLE, of any type; none is no error.
int DeleteDefaultRoutes(uint32_t table);

}  // namespace quorvane::linux_seam::policy_routing
