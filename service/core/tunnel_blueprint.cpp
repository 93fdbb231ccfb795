/*
 * Turns a configuration document into a TunnelBlueprint, or into one error code and a null
 * pointer. DrawBlueprint checks the document's own values first, then resolves the endpoint and
 * reads this machine's networks, so a name lookup is spent only on a document that passed. From
 * those results it plans the routes, sizes the configuration buffer by that plan and moves both
 * into the blueprint. The helpers above it judge single addresses and set the error.
 */
#include "core/tunnel_blueprint.h"

#include <algorithm>
#include <array>

#include "core/address_classes.h"
#include "core/endpoint.h"
#include "core/ip_prefix.h"
#include "core/key_decoding.h"
#include "core/local_networks.h"
#include "core/route_plan.h"
#include "core/secret_memory.h"
#include "core/tunnel_document.h"
#include "protocol/error_codes.h"

namespace quorvane::core {
namespace {

namespace error_code = protocol::error_code;

// The nullptr_t result converts to an empty unique_ptr, so a check can set its code and leave in
// one return statement.
std::nullptr_t Fail(std::string& error, std::string_view code) {
  error = code;
  return nullptr;
}

// The network's first address and, for networks of more than two, its last (its broadcast)
// are no host's.
bool IsNetworkOrBroadcast(const AssignedAddress& assigned) {
  const unsigned length = assigned.on_link_prefix_length;
  // A /31 or /32 has no addresses to spare for network and broadcast, so each of its addresses may
  // be a host's.
  if (length > 30) return false;
  // The casts come before the shifts because a byte of 128 or more, promoted to int, would not fit
  // when shifted by 24.
  const uint32_t value = static_cast<uint32_t>(assigned.address[0]) << 24 |
                         static_cast<uint32_t>(assigned.address[1]) << 16 |
                         static_cast<uint32_t>(assigned.address[2]) << 8 | assigned.address[3];
  const uint32_t host_mask = 0xffffffffu >> length;
  return (value & host_mask) == 0 || (value & host_mask) == host_mask;
}

// The prefix is 32 whatever the document's own length, so the local network check asks about this
// one address and not its whole subnet.
platform::IpPrefix AssignedHost(const AssignedAddress& assigned) {
  platform::IpPrefix host{};
  std::copy(assigned.address.begin(), assigned.address.end(), host.address.begin());
  host.family = platform::kAfInet;
  host.prefix_length = 32;
  return host;
}

bool IsValidProbe(const platform::SocketAddress& probe, const AssignedAddress& assigned) {
  return !IsNonUnicastIpv4(probe.ipv4_address()) &&
         !std::equal(assigned.address.begin(), assigned.address.end(),
                     probe.ipv4_address().begin());
}

}  // namespace

std::unique_ptr<TunnelBlueprint> DrawBlueprint(platform::Platform& platform,
                                               std::string_view configuration,
                                               const platform::CallerIdentity& caller,
                                               std::string& error) {
  TunnelDocument document;
  if (!ReadTunnelDocument(configuration, document, error)) return nullptr;
  if (!document.complete()) return Fail(error, error_code::kInvalidTunnelConfig);

  std::vector<platform::IpPrefix> allowed_ips;
  allowed_ips.reserve(document.allowed_ips.size());
  for (const std::string& entry : document.allowed_ips) {
    const auto prefix = ParseIpPrefix(entry);
    if (!prefix) return Fail(error, error_code::kInvalidAllowedIp);
    allowed_ips.push_back(*prefix);
  }
  // Runs after the whole list has parsed, so a malformed entry is reported even when an unroutable
  // one stands before it.
  if (std::any_of(allowed_ips.begin(), allowed_ips.end(), IsUnroutablePrefix)) {
    return Fail(error, error_code::kAllowedIpNotRoutable);
  }

  // Both keys in wiped storage until the configuration buffer, sized by the plan, takes them.
  SecretBytes keys(2 * kKeyBytes);
  // Both spans are views into `keys`, private key in the first half and server key in the second,
  // so `keys` must live until they are copied out below.
  const std::span<uint8_t, kKeyBytes> private_key(keys.data(), kKeyBytes);
  const std::span<uint8_t, kKeyBytes> server_key(keys.data() + kKeyBytes, kKeyBytes);
  if (!DecodeKey(platform.text(), document.private_key.view(), private_key)) {
    return Fail(error, error_code::kInvalidPrivateKey);
  }
  if (!DecodeKey(platform.text(), document.server_public_key, server_key)) {
    return Fail(error, error_code::kInvalidServerPublicKey);
  }
  // A key exchange with a point of small order gives a result that does not depend on the private
  // key. The test needs the decoded bytes.
  if (IsLowOrderPoint(server_key)) return Fail(error, error_code::kWeakServerPublicKey);

  const auto assigned = ParseAssignedAddress(document.assigned_ip);
  if (!assigned) return Fail(error, error_code::kInvalidAssignedAddress);
  if (IsNonUnicastIpv4(assigned->address) || IsNetworkOrBroadcast(*assigned)) {
    return Fail(error, error_code::kAssignedAddressNotUnicast);
  }
  if (document.tunnel_probe_ip && !IsValidProbe(*document.tunnel_probe_ip, *assigned)) {
    return Fail(error, error_code::kInvalidTunnelProbeIp);
  }

  const auto endpoint =
      ResolveEndpoint(platform.resolver(), platform.text(), document.endpoint, error);
  // ResolveEndpoint has already written its own code to `error`, so Fail must not replace it.
  if (!endpoint) return nullptr;

  LocalNetworks local;
  // Zero means success; any other number is carried in the error code.
  if (const uint32_t read = ReadLocalNetworks(platform.ip_helper(), local)) {
    return Fail(error, error_code::WithErrorNumber(error_code::kReadLocalNetworksFailed, read));
  }
  if (local.Contains(AssignedHost(*assigned))) {
    return Fail(error, error_code::kAssignedAddressOnLocalNetwork);
  }

  RoutePlan plan = PlanRoutes(document.process_beta(), allowed_ips, local);
  // The probe reaches the node through the tunnel in both route modes.
  if (document.tunnel_probe_ip) AddProbeTarget(plan, document.tunnel_probe_ip->ipv4_address());
  // Built only once the plan is final: the buffer is made from the peer prefixes as they are now,
  // and a later change to the plan would not reach it.
  ConfigurationBuffer buffer = BuildConfiguration(plan.peer_prefixes);
  std::copy(private_key.begin(), private_key.end(), buffer.interface_record().private_key.begin());
  std::copy(server_key.begin(), server_key.end(), buffer.peer_record().public_key.begin());
  buffer.peer_record().endpoint = *endpoint;

  // Aggregate initialization follows the field order of TunnelBlueprint, so a field added or moved
  // there must be matched here.
  return std::make_unique<TunnelBlueprint>(
      TunnelBlueprint{std::move(buffer), document.endpoint, *endpoint, *assigned,
                      std::move(plan.route_prefixes), document.process_beta(),
                      std::move(document.game_processes), document.tunnel_probe_ip, caller});
}

}  // namespace quorvane::core
