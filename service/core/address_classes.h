// Which addresses and prefixes a tunnel document may name: the ranges that never belong to a
// tunnel (loopback, multicast, link-local, unspecified, broadcast), and prefix containment.
#pragma once

#include <cstdint>
#include <span>

#include "platform/net_types.h"

namespace quorvane::core {

// True when `inner` lies wholly within `outer`: the same family, at least as long, and the
// same leading `outer.prefix_length` bits. Bits beyond a prefix's length do not count.
bool PrefixWithin(const platform::IpPrefix& inner, const platform::IpPrefix& outer);

// The host prefix (/32 or /128) of an IPv4 or IPv6 socket address.
platform::IpPrefix HostPrefix(const platform::SocketAddress& address);

// An IPv4 address that is no unicast host anywhere: "this network" (0.0.0.0/8, the unspecified
// address among them), loopback (127.0.0.0/8), link-local (169.254.0.0/16), multicast
// (224.0.0.0/4) and the reserved block with the limited broadcast (240.0.0.0/4).
bool IsNonUnicastIpv4(std::span<const uint8_t, 4> address);

// A prefix no tunnel may carry: one that lies within "this network" (0.0.0.0/8, ::/128),
// loopback (127.0.0.0/8, ::1/128), link-local (169.254.0.0/16, fe80::/10), multicast
// (224.0.0.0/4, ff00::/8) or the limited broadcast (255.255.255.255/32). A shorter prefix that
// merely contains such a range (0.0.0.0/0) is not one of them: the more specific local routes
// keep those destinations where they are.
bool IsUnroutablePrefix(const platform::IpPrefix& prefix);

}  // namespace quorvane::core
