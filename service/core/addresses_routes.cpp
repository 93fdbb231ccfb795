#include "core/addresses_routes.h"

#include <algorithm>

#include "core/address_text.h"
#include "core/decimal.h"
#include "core/endpoint_route_keeper.h"
#include "platform/win_error.h"
#include "protocol/error_codes.h"

namespace quorvane::core {
namespace {

namespace error_code = protocol::error_code;

// An entry that is already there counts as success, so setting up the same address or route twice
// does not fail.
bool Succeeded(uint32_t result) {
  return result == platform::kErrorSuccess || result == platform::kErrorObjectAlreadyExists;
}

// Clears the host bits after the prefix length: Windows refuses a route destination such as
// 10.1.2.3/8 (invalid parameter), while the WireGuard DLL takes the same record as written.
void KeepPrefixBits(std::span<uint8_t> address, uint8_t prefix_length) {
  std::size_t bits = prefix_length;
  for (uint8_t& byte : address) {
    if (bits >= 8) {
      bits -= 8;
      continue;
    }
    byte &= static_cast<uint8_t>(0xff00u >> bits);
    bits = 0;
  }
}

}  // namespace

std::optional<AssignedAddress> ParseAssignedAddress(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto address = ParseIpv4Address(text.substr(0, slash));
  const auto length = ParseDecimalInt32(text.substr(slash + 1));
  if (!address || !length || *length < 1 || *length > 32) return std::nullopt;
  return AssignedAddress{*address, static_cast<uint8_t>(*length)};
}

EndpointHostRoute::~EndpointHostRoute() {
  // The helper is held by reference, so it must outlive this object.
  if (row_) RemoveEndpointHostRoute(ip_helper_, *row_);
}

std::optional<platform::ForwardRow> EndpointHostRoute::Release() {
  std::optional<platform::ForwardRow> row;
  // The swap leaves the member empty, so the destructor has nothing to delete and removing the
  // route becomes the caller's job.
  row.swap(row_);
  return row;
}

platform::ForwardRow BuildOnLinkRoute(platform::IpHelper& ip_helper, uint64_t interface_luid,
                                      const platform::IpPrefix& prefix) {
  platform::ForwardRow row;
  // Initialising comes first, so that the fields set below are not overwritten by defaults.
  ip_helper.InitializeIpForwardEntry(row);
  row.interface_luid = interface_luid;
  platform::SocketAddress destination{};
  destination.family = prefix.family;
  if (prefix.family == platform::kAfInet) {
    // An IPv4 prefix keeps its address in the first four bytes of the shared array.
    std::copy_n(prefix.address.begin(), 4, destination.ipv4_address().begin());
    KeepPrefixBits(destination.ipv4_address(), prefix.prefix_length);
  } else {
    std::copy(prefix.address.begin(), prefix.address.end(), destination.ipv6_address().begin());
    KeepPrefixBits(destination.ipv6_address(), prefix.prefix_length);
  }
  row.destination_prefix.prefix = destination;
  row.destination_prefix.prefix_length = prefix.prefix_length;
  row.next_hop = platform::SocketAddress{};
  row.next_hop.family = prefix.family;
  row.site_prefix_length = prefix.prefix_length;
  row.metric = 0;
  row.protocol = platform::kMibIpProtoNetMgmt;
  return row;
}

bool AddEndpointHostRoute(platform::IpHelper& ip_helper, const platform::SocketAddress& endpoint,
                          EndpointHostRoute& route, std::string& error) {
  platform::ForwardRow best_route;
  platform::SocketAddress best_source{};
  // No interface or source address is given, so the system picks freely. Ask before the tunnel's
  // routes are in place: afterwards the best route to the endpoint could lead into the tunnel
  // itself.
  const uint32_t lookup =
      ip_helper.GetBestRoute2(nullptr, 0, nullptr, endpoint, 0, best_route, best_source);
  if (lookup != platform::kErrorSuccess) {
    error = error_code::WithErrorNumber(error_code::kResolveEndpointRouteFailed, lookup);
    return false;
  }

  const platform::ForwardRow row =
      BuildEndpointRoute(ip_helper, endpoint, best_route.interface_luid, best_route.next_hop);

  const uint32_t created = ip_helper.CreateIpForwardEntry2(row);
  if (created == platform::kErrorSuccess) {
    // Ownership passes only after the system has accepted the row, so a failed attempt leaves
    // nothing to delete.
    route.Adopt(row);
    return true;
  }
  if (created == platform::kErrorObjectAlreadyExists) return true;  // not ours to remove
  error = error_code::WithErrorNumber(error_code::kCreateEndpointRouteFailed, created);
  return false;
}

void RemoveEndpointHostRoute(platform::IpHelper& ip_helper, const platform::ForwardRow& row) {
  ip_helper.DeleteIpForwardEntry2(row);
}

bool ConfigureAddressAndRoutes(platform::IpHelper& ip_helper, uint64_t interface_luid,
                               const AssignedAddress& assigned,
                               std::span<const platform::IpPrefix> routes, std::string& error) {
  platform::UnicastAddressRow address;
  ip_helper.InitializeUnicastIpAddressEntry(address);
  address.interface_luid = interface_luid;
  address.address.family = platform::kAfInet;
  std::copy(assigned.address.begin(), assigned.address.end(),
            address.address.ipv4_address().begin());
  address.on_link_prefix_length = assigned.on_link_prefix_length;
  address.dad_state = platform::kIpDadStatePreferred;

  const uint32_t added = ip_helper.CreateUnicastIpAddressEntry(address);
  if (!Succeeded(added)) {
    error = error_code::WithErrorNumber(error_code::kConfigureAddressFailed, added);
    return false;
  }

  for (const platform::IpPrefix& prefix : routes) {
    const uint32_t result =
        ip_helper.CreateIpForwardEntry2(BuildOnLinkRoute(ip_helper, interface_luid, prefix));
    if (!Succeeded(result)) {
      error = error_code::WithErrorNumber(error_code::kConfigureRouteFailed, result);
      return false;
    }
  }
  return true;
}

}  // namespace quorvane::core
