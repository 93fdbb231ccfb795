// What may stand as a peer's endpoint: the host texts taken to a resolver, and the addresses a
// tunnel's packets may be sent to.
#pragma once

#include <optional>
#include <string_view>

#include "platform/net_types.h"

namespace quorvane::core {

// True for a host a resolver would read as an address in a legacy form: a last label that is a
// number (decimal, octal or 0x hex) without the host being four dotted decimal parts ("127.1",
// "0x7f.1", "1.2.3", "2130706433", "0177.0.0.1"), or a text with a colon that is not a plain
// IPv6 address (a zone, for one). Such a text names an address other than the one it seems to.
bool IsAmbiguousNumericHost(std::string_view host);

// The address a tunnel sends to, from what the resolver answered: an IPv4-mapped IPv6 address as
// the IPv4 address it carries (so the IPv4 table pins its route), the rest unchanged. nullopt for
// an address that is never a remote peer, in any spelling: unspecified, "this network"
// (0.0.0.0/8), loopback (127.0.0.0/8, ::1; a local relay is not supported), multicast
// (224.0.0.0/4, ff00::/8) and the limited broadcast.
std::optional<platform::SocketAddress> PeerAddress(const platform::SocketAddress& resolved);

}  // namespace quorvane::core
