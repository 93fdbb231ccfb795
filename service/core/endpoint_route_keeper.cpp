/*
 * Chooses the physical route to a tunnel's endpoint and keeps a host route pinned along it. Start
 * records the endpoint, the tunnel and any route already made, then registers Recheck for change
 * notifications. Each Recheck reads the route table afresh, and makes a new pin when no host route
 * follows the physical one. The mutex guards the state shared with the notification thread, but is
 * never held while registering or cancelling. StopWatching comes before RemoveRoute, or a late
 * notification could pin the route again.
 */
#include "core/endpoint_route_keeper.h"

#include <algorithm>
#include <span>

#include "platform/win_error.h"

namespace quorvane::core {
namespace {

uint8_t HostLength(uint16_t family) {
  return family == platform::kAfInet ? 32 : 128;
}

std::span<const uint8_t> AddressBytes(const platform::SocketAddress& address) {
  if (address.family == platform::kAfInet) return address.ipv4_address();
  return address.ipv6_address();
}

// The family is compared first, so the two byte ranges that follow have the same length.
bool SameAddress(const platform::SocketAddress& a, const platform::SocketAddress& b) {
  if (a.family != b.family) return false;
  const auto x = AddressBytes(a);
  const auto y = AddressBytes(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// Next hops compare by address: an on-link route's is all zero in any family.
bool SameNextHop(const platform::SocketAddress& a, const platform::SocketAddress& b) {
  const auto x = AddressBytes(a);
  const auto y = AddressBytes(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

bool PrefixContains(const platform::IpAddressPrefix& prefix,
                    const platform::SocketAddress& address) {
  if (prefix.prefix.family != address.family) return false;
  const auto net = AddressBytes(prefix.prefix);
  const auto host = AddressBytes(address);
  // The cap keeps the bit index inside the address even if a row carries an oversized prefix
  // length. Length 0, a default route, compares no bits and contains every address of its family.
  const std::size_t bits = std::min<std::size_t>(prefix.prefix_length, net.size() * 8);
  for (std::size_t bit = 0; bit < bits; ++bit) {
    // Bits count from the top of each byte: for a length of 12, bits 8 to 11 test byte 1 with
    // masks 0x80 down to 0x10.
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((net[bit / 8] & mask) != (host[bit / 8] & mask)) return false;
  }
  return true;
}

bool IsHostRouteTo(const platform::ForwardRow& row, const platform::SocketAddress& endpoint) {
  return row.destination_prefix.prefix_length == HostLength(endpoint.family) &&
         SameAddress(row.destination_prefix.prefix, endpoint);
}

}  // namespace

// Protocol, metric and full host length must all match, since a matching row is deleted at
// cleanup. The family is tested by itself because HostLength answers 128 for anything but IPv4.
bool IsMarkedEndpointRoute(const platform::ForwardRow& row) {
  const uint16_t family = row.destination_prefix.prefix.family;
  return row.protocol == platform::kMibIpProtoNetMgmt && row.metric == kEndpointRouteMetric &&
         (family == platform::kAfInet || family == platform::kAfInet6) &&
         row.destination_prefix.prefix_length == HostLength(family);
}

void RemoveStaleEndpointRoutes(platform::IpHelper& ip_helper) {
  std::vector<platform::ForwardRow> rows;
  // When the table cannot be read nothing is deleted, and the caller is not told.
  if (ip_helper.GetIpForwardTable2(platform::kAfUnspec, rows) != 0) return;
  for (const platform::ForwardRow& row : rows) {
    if (IsMarkedEndpointRoute(row)) ip_helper.DeleteIpForwardEntry2(row);
  }
}

std::optional<platform::ForwardRow> PhysicalRouteTo(const std::vector<platform::ForwardRow>& rows,
                                                    const platform::SocketAddress& destination,
                                                    uint64_t tunnel_luid) {
  std::optional<platform::ForwardRow> best;
  for (const platform::ForwardRow& row : rows) {
    // Host routes to the destination are skipped because the pin itself is one: it would win by
    // length and hide a changed gateway.
    if (row.interface_luid == tunnel_luid || IsHostRouteTo(row, destination) ||
        !PrefixContains(row.destination_prefix, destination)) {
      continue;
    }
    // Length decides before metric: a /24 with metric 50 beats a /0 with metric 5. On a full tie
    // the earlier row stays.
    if (!best || row.destination_prefix.prefix_length > best->destination_prefix.prefix_length ||
        (row.destination_prefix.prefix_length == best->destination_prefix.prefix_length &&
         row.metric < best->metric)) {
      best = row;
    }
  }
  return best;
}

platform::ForwardRow BuildEndpointRoute(platform::IpHelper& ip_helper,
                                        const platform::SocketAddress& endpoint, uint64_t luid,
                                        const platform::SocketAddress& next_hop) {
  const uint8_t host_length = HostLength(endpoint.family);
  platform::ForwardRow row;
  ip_helper.InitializeIpForwardEntry(row);
  row.interface_luid = luid;
  row.destination_prefix.prefix = endpoint;
  row.destination_prefix.prefix_length = host_length;
  row.next_hop = next_hop;
  // The family is set from the endpoint, whatever the given next hop carries, so both addresses of
  // the row agree.
  row.next_hop.family = endpoint.family;
  row.site_prefix_length = host_length;
  row.metric = kEndpointRouteMetric;
  row.protocol = platform::kMibIpProtoNetMgmt;
  return row;
}

EndpointRouteKeeper::~EndpointRouteKeeper() {
  StopWatching();
  RemoveRoute();
}

uint32_t EndpointRouteKeeper::Start(const platform::SocketAddress& endpoint, uint64_t tunnel_luid,
                                    std::optional<platform::ForwardRow> created) {
  // Ends any earlier watch first, so its callback cannot run against half-replaced state.
  StopWatching();
  {
    std::lock_guard lock(mutex_);
    endpoint_ = endpoint;
    tunnel_luid_ = tunnel_luid;
    route_ = std::move(created);
  }
  platform::ChangeNotification notification = platform::ChangeNotification::kNull;
  // The state is complete before this call because a notification may arrive before it returns.
  // The lock is free here, so such a callback can take it.
  const uint32_t registered =
      ip_helper_.NotifyRouteAndInterfaceChanges([this] { Recheck(); }, notification);
  std::lock_guard lock(mutex_);
  notification_ = registered == 0 ? notification : platform::ChangeNotification::kNull;
  return registered;
}

void EndpointRouteKeeper::StopWatching() {
  platform::ChangeNotification notification;
  {
    // Taking the handle and clearing it in one locked step means that a second call finds none and
    // does not cancel twice.
    std::lock_guard lock(mutex_);
    notification = notification_;
    notification_ = platform::ChangeNotification::kNull;
  }
  // Outside the lock: the cancel waits for a running callback, which takes the lock.
  if (notification != platform::ChangeNotification::kNull) {
    ip_helper_.CancelMibChangeNotify2(notification);
  }
}

void EndpointRouteKeeper::RemoveRoute() {
  std::lock_guard lock(mutex_);
  if (route_) ip_helper_.DeleteIpForwardEntry2(*route_);
  // The route is forgotten whether or not the delete succeeded, so a repeated call does nothing.
  route_.reset();
}

std::optional<platform::ForwardRow> EndpointRouteKeeper::held_route() const {
  std::lock_guard lock(mutex_);
  return route_;
}

void EndpointRouteKeeper::Recheck() {
  // Held to the end, so that two notifications cannot both find the pin missing and both create
  // one.
  std::lock_guard lock(mutex_);
  std::vector<platform::ForwardRow> rows;
  if (ip_helper_.GetIpForwardTable2(endpoint_.family, rows) != 0) return;
  const auto physical = PhysicalRouteTo(rows, endpoint_, tunnel_luid_);
  // No physical route (the link is down): nothing to pin to until the next change.
  if (!physical) return;
  // Any host route on the physical interface with the same next hop counts as the pin, whoever
  // made it. It is not taken over, so route_ stays as it was.
  const bool pinned = std::any_of(rows.begin(), rows.end(), [&](const platform::ForwardRow& row) {
    return row.interface_luid == physical->interface_luid && IsHostRouteTo(row, endpoint_) &&
           SameNextHop(row.next_hop, physical->next_hop);
  });
  if (pinned) return;

  const platform::ForwardRow row =
      BuildEndpointRoute(ip_helper_, endpoint_, physical->interface_luid, physical->next_hop);
  // The new route is created before the old one is deleted. If creation fails, the old route stays
  // in place and is still held for removal.
  const uint32_t created = ip_helper_.CreateIpForwardEntry2(row);
  if (created != platform::kErrorSuccess) return;  // tried again at the next change
  // The route this replaces may have gone with its network already; if not, it goes now (unless
  // it is the very route just made again).
  if (route_ && !(route_->interface_luid == row.interface_luid &&
                  SameNextHop(route_->next_hop, row.next_hop))) {
    ip_helper_.DeleteIpForwardEntry2(*route_);
  }
  route_ = row;
}

}  // namespace quorvane::core
