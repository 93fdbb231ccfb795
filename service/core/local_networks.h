// What this machine reaches without the tunnel and must keep: its own addresses, the networks
// on its links and its gateways. A tunnel address inside them would collide with the machine's
// own, and a tunnel route for them would cut the machine off its network (its gateway, and with
// it the tunnel's own packets to the peer).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ip_helper.h"
#include "platform/net_types.h"

namespace quorvane::core {

struct LocalNetworks {
  // On-link networks, and each own address and gateway as a host prefix.
  std::vector<platform::IpPrefix> prefixes;

  // True when `prefix` lies wholly within one of them (a host prefix: that address is local).
  bool Contains(const platform::IpPrefix& prefix) const;
};

// Reads both families' unicast addresses (each with its on-link network) and forward rows: the
// next hop of every route through a gateway, and the on-link routes of each interface that has a
// default route through one (the physical uplinks; another tunnel's routes are not a network of
// this machine's). Rows of multicast and broadcast destinations are left out. A Windows error
// number when either table cannot be read, else 0.
uint32_t ReadLocalNetworks(platform::IpHelper& ip_helper, LocalNetworks& networks);

}  // namespace quorvane::core
