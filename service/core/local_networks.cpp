/*
 * Builds the list of networks reached without the tunnel's help from two system tables: the
 * machine's own addresses with their on-link networks, the gateways, and the on-link routes of
 * interfaces that have a gateway default route. Both tables are read before anything is added, so
 * a failed read returns its error code with the list empty.
 */
#include "core/local_networks.h"

#include <algorithm>
#include <set>

#include "core/address_classes.h"

namespace quorvane::core {
namespace {

bool IsZeroAddress(const platform::SocketAddress& address) {
  return address.family == platform::kAfInet6
             ? std::all_of(address.ipv6_address().begin(), address.ipv6_address().end(),
                           [](uint8_t b) { return b == 0; })
             : std::all_of(address.ipv4_address().begin(), address.ipv4_address().end(),
                           [](uint8_t b) { return b == 0; });
}

bool IsIpFamily(uint16_t family) {
  return family == platform::kAfInet || family == platform::kAfInet6;
}

platform::IpPrefix Destination(const platform::ForwardRow& row) {
  platform::IpPrefix prefix = HostPrefix(row.destination_prefix.prefix);
  prefix.prefix_length = row.destination_prefix.prefix_length;
  return prefix;
}

}  // namespace

// Each network is tested on its own, so a prefix covered only by two neighbouring networks
// together does not count as contained.
bool LocalNetworks::Contains(const platform::IpPrefix& prefix) const {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const platform::IpPrefix& network) {
    return PrefixWithin(prefix, network);
  });
}

uint32_t ReadLocalNetworks(platform::IpHelper& ip_helper, LocalNetworks& networks) {
  networks.prefixes.clear();
  std::vector<platform::UnicastAddressRow> addresses;
  if (const uint32_t read = ip_helper.GetUnicastIpAddressTable(platform::kAfUnspec, addresses)) {
    return read;
  }
  std::vector<platform::ForwardRow> routes;
  if (const uint32_t read = ip_helper.GetIpForwardTable2(platform::kAfUnspec, routes)) {
    return read;
  }

  for (const platform::UnicastAddressRow& row : addresses) {
    if (!IsIpFamily(row.address.family)) continue;
    const platform::IpPrefix host = HostPrefix(row.address);
    networks.prefixes.push_back(host);
    if (row.on_link_prefix_length > 0 && row.on_link_prefix_length < host.prefix_length) {
      platform::IpPrefix network = host;
      network.prefix_length = row.on_link_prefix_length;
      networks.prefixes.push_back(network);
    }
  }

  // Collected in a pass of its own, since an on-link route may come in the table before the
  // default route that qualifies its interface.
  std::set<uint64_t> uplinks;
  for (const platform::ForwardRow& row : routes) {
    if (!IsIpFamily(row.next_hop.family) || IsZeroAddress(row.next_hop)) continue;
    networks.prefixes.push_back(HostPrefix(row.next_hop));
    if (row.destination_prefix.prefix_length == 0) uplinks.insert(row.interface_luid);
  }
  for (const platform::ForwardRow& row : routes) {
    const platform::IpPrefix destination = Destination(row);
    // An all-zero next hop marks an on-link route. An interface whose default route is itself
    // on-link, with no gateway, is not in uplinks, so its routes add nothing here.
    if (!IsIpFamily(destination.family) || !IsZeroAddress(row.next_hop) ||
        destination.prefix_length == 0 || !uplinks.contains(row.interface_luid) ||
        IsUnroutablePrefix(destination)) {
      continue;
    }
    networks.prefixes.push_back(destination);
  }
  return 0;
}

}  // namespace quorvane::core
