// Everything a start builds the tunnel from, read and checked from its document before anything
// exists: the keys decoded, the endpoint resolved, the addresses and prefixes parsed and judged
// against this machine's own networks. A running tunnel keeps it to build itself again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/addresses_routes.h"
#include "core/wireguard_configuration.h"
#include "platform/control_channel.h"
#include "platform/net_types.h"
#include "platform/platform.h"

namespace quorvane::core {

struct TunnelBlueprint {
  ConfigurationBuffer configuration;  // keys, endpoint and the peer's prefixes; wiped when it goes
  std::string endpoint_text;          // as the document gave it: a host name is resolved again
  platform::SocketAddress endpoint;   // what it resolved to, the peer's endpoint now
  AssignedAddress assigned_ip;
  std::vector<platform::IpPrefix> route_prefixes;
  bool process_beta = false;
  std::vector<std::string> game_processes;
  std::optional<platform::SocketAddress> tunnel_probe_ip;  // the node's, inside the tunnel
  platform::CallerIdentity caller;
};

// Reads `configuration` (tunnel_document.h) and checks it in this order, the first failure
// deciding the code:
//   a value missing or empty                      "invalid_tunnel_config"
//   an allowed IP that does not parse             "invalid_allowed_ip"
//   an allowed IP no tunnel may carry             "allowed_ip_not_routable" (address_classes.h)
//   the private key, the server key               "invalid_private_key",
//   "invalid_server_public_key" a server key of small order "weak_server_public_key" the tunnel
//   address malformed                  "invalid_assigned_address" the tunnel address no unicast
//   host address    "assigned_address_not_unicast" the probe address reserved or the tunnel's
//   "invalid_tunnel_probe_ip" the endpoint                                  ResolveEndpoint's codes
//   (endpoint.h) this machine's networks unreadable            "read_local_networks_failed_<n>" the
//   tunnel address this machine's or on-link  "assigned_address_on_local_network"
// Only reading calls reach the platform (Base64 decoding, the resolver, the address and route
// tables), so a refused document has created nothing.
std::unique_ptr<TunnelBlueprint> DrawBlueprint(platform::Platform& platform,
                                               std::string_view configuration,
                                               const platform::CallerIdentity& caller,
                                               std::string& error);

}  // namespace quorvane::core
