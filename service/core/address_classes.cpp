/*
 * Classifies addresses and prefixes by testing them against constant tables of special ranges.
 * Every question comes down to PrefixWithin: a single address is first turned into a full-length
 * prefix and then compared like any other. The two tables differ, so their answers can differ for
 * the same IPv4 address.
 */
#include "core/address_classes.h"

#include <algorithm>
#include <array>

namespace quorvane::core {
namespace {

constexpr platform::IpPrefix Ipv4Range(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t length) {
  platform::IpPrefix prefix{};
  prefix.address = {a, b, c, d};
  prefix.family = platform::kAfInet;
  prefix.prefix_length = length;
  return prefix;
}

// Sets only the first two bytes and the last one, which is enough for the ranges below; the bytes
// between stay zero.
constexpr platform::IpPrefix Ipv6Range(uint8_t first, uint8_t second, uint8_t last,
                                       uint8_t length) {
  platform::IpPrefix prefix{};
  prefix.address[0] = first;
  prefix.address[1] = second;
  prefix.address[15] = last;
  prefix.family = platform::kAfInet6;
  prefix.prefix_length = length;
  return prefix;
}

constexpr std::array kNonUnicastIpv4 = {
    Ipv4Range(0, 0, 0, 0, 8),       // this network
    Ipv4Range(127, 0, 0, 0, 8),     // loopback
    Ipv4Range(169, 254, 0, 0, 16),  // link-local
    Ipv4Range(224, 0, 0, 0, 4),     // multicast
    Ipv4Range(240, 0, 0, 0, 4),     // reserved, the limited broadcast included
};

constexpr std::array kUnroutable = {
    Ipv4Range(0, 0, 0, 0, 8),          Ipv4Range(127, 0, 0, 0, 8),
    Ipv4Range(169, 254, 0, 0, 16),     Ipv4Range(224, 0, 0, 0, 4),
    Ipv4Range(255, 255, 255, 255, 32), Ipv6Range(0, 0, 0, 128),  // unspecified
    Ipv6Range(0, 0, 1, 128),                                     // loopback
    Ipv6Range(0xfe, 0x80, 0, 10),                                // link-local
    Ipv6Range(0xff, 0, 0, 8),                                    // multicast
};

}  // namespace

bool PrefixWithin(const platform::IpPrefix& inner, const platform::IpPrefix& outer) {
  if (inner.family != outer.family || inner.prefix_length < outer.prefix_length) return false;
  const std::size_t whole_bytes = outer.prefix_length / 8;
  if (!std::equal(outer.address.begin(), outer.address.begin() + whole_bytes,
                  inner.address.begin())) {
    return false;
  }
  const unsigned rest = outer.prefix_length % 8;
  // Also keeps a /128 from looking at byte 16, past the end of an IPv6 address.
  if (rest == 0) return true;
  // For fe80::/10 one whole byte matches and two bits remain, so the mask is 0xC0: a second byte
  // of 0xBF still matches 0x80, while 0xC0 does not.
  const auto mask = static_cast<uint8_t>(0xff00u >> rest);
  return (inner.address[whole_bytes] & mask) == (outer.address[whole_bytes] & mask);
}

platform::IpPrefix HostPrefix(const platform::SocketAddress& address) {
  platform::IpPrefix prefix{};
  prefix.family = address.family;
  if (address.family == platform::kAfInet6) {
    std::copy(address.ipv6_address().begin(), address.ipv6_address().end(), prefix.address.begin());
    prefix.prefix_length = 128;
  } else {
    std::copy(address.ipv4_address().begin(), address.ipv4_address().end(), prefix.address.begin());
    prefix.prefix_length = 32;
  }
  return prefix;
}

bool IsNonUnicastIpv4(std::span<const uint8_t, 4> address) {
  platform::IpPrefix host{};
  std::copy(address.begin(), address.end(), host.address.begin());
  host.family = platform::kAfInet;
  host.prefix_length = 32;
  return std::any_of(kNonUnicastIpv4.begin(), kNonUnicastIpv4.end(),
                     [&](const platform::IpPrefix& range) { return PrefixWithin(host, range); });
}

// True only when the whole prefix lies inside one range; a wider prefix that merely contains such
// a range is not matched.
bool IsUnroutablePrefix(const platform::IpPrefix& prefix) {
  return std::any_of(kUnroutable.begin(), kUnroutable.end(),
                     [&](const platform::IpPrefix& range) { return PrefixWithin(prefix, range); });
}

}  // namespace quorvane::core
