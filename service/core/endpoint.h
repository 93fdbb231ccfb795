// Resolution of the peer's "host:port" endpoint into a socket address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net_types.h"
#include "platform/resolver.h"
#include "platform/text.h"

namespace quorvane::core {

// How long a start waits for a host name to resolve. A resolver that never answers would hold it
// for its whole retry schedule (10 s and more) while every other request waits.
inline constexpr uint32_t kEndpointResolveLimitMs = 3000;

// Takes "[host]:port", or splits at the last colon (so an IPv6 address may also be written
// without brackets), and resolves host and port for UDP; the first result wins, an IPv4-mapped
// IPv6 address taken as its IPv4 address. The port must be a decimal number from 1 to 65535 (a
// resolver would wrap 65536 to 0 silently). Fails with "invalid_endpoint" on an empty or
// unconvertible host or port, on a numeric host in a legacy form (endpoint_address.h), on any
// resolver failure, on an address longer than a SOCKADDR_INET, and on an address that is never
// a remote peer (unspecified, loopback, multicast, broadcast); with "resolve_endpoint_timeout"
// when the resolver did not answer within the limit; with "service_stopping" when the service's
// stop ended the wait.
std::optional<platform::SocketAddress> ResolveEndpoint(platform::Resolver& resolver,
                                                       platform::Text& text,
                                                       std::string_view endpoint,
                                                       std::string& error);

}  // namespace quorvane::core
