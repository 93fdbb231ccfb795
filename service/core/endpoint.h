// Resolution of the peer's "host:port" endpoint into a socket address.
#pragma once

#include <optional>
#include <string_view>

#include "platform/net_types.h"
#include "platform/resolver.h"
#include "platform/text.h"

namespace quorvane::core {

// Takes "[host]:port", or splits at the last colon (so an IPv6 address may also be written
// without brackets), and resolves
// host and port for UDP; the first result wins. Fails on an empty or unconvertible host or
// port, on any resolver failure, and on an address longer than a SOCKADDR_INET.
std::optional<platform::SocketAddress> ResolveEndpoint(platform::Resolver& resolver,
                                                       platform::Text& text,
                                                       std::string_view endpoint);

}  // namespace quorvane::core
