/*
 * Screens an endpoint twice: as host text before it is resolved, and as a binary address
 * afterwards. The text check looks at the last label or at a colon, and leaves ordinary names to
 * the resolver. The address check first reduces a mapped IPv6 address to IPv4, then applies the
 * rules of the resulting family.
 */
#include "core/endpoint_address.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/address_text.h"

namespace quorvane::core {
namespace {

bool AllDigits(std::string_view text, bool hex) {
  return std::all_of(text.begin(), text.end(), [hex](char c) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  });
}

// A label that a resolver's address reading takes as a number ("0x" alone included).
bool IsNumberLabel(std::string_view label) {
  if (label.starts_with("0x") || label.starts_with("0X")) return AllDigits(label.substr(2), true);
  // The empty test is needed because AllDigits is true for an empty text.
  return !label.empty() && AllDigits(label, false);
}

bool AllBytes(std::span<const uint8_t> bytes, uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

bool IsNeverAPeerIpv4(std::span<const uint8_t, 4> address) {
  const uint8_t first = address[0];
  return first == 0                         // unspecified, "this network"
         || first == 127                    // loopback
         || (first >= 224 && first <= 239)  // multicast
         || AllBytes(address, 0xff);        // limited broadcast
}

bool IsNeverAPeerIpv6(std::span<const uint8_t, 16> address) {
  const auto head = address.first<15>();
  // With fifteen leading zero bytes, a last byte of 0 is the unspecified address and 1 is
  // loopback.
  return (AllBytes(head, 0) && address[15] <= 1)  // unspecified, loopback
         || address[0] == 0xff;                   // multicast
}

// ::ffff:a.b.c.d
bool IsIpv4Mapped(std::span<const uint8_t, 16> address) {
  return AllBytes(address.first<10>(), 0) && address[10] == 0xff && address[11] == 0xff;
}

}  // namespace

bool IsAmbiguousNumericHost(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return !ParseIpv6Address(host);
  std::string_view name = host;
  // One trailing dot is dropped so that the label before it is judged, not an empty one.
  // "10.example." gives "example", which is no number, so the host is not ambiguous.
  if (name.ends_with('.')) name.remove_suffix(1);
  const std::size_t dot = name.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return IsNumberLabel(last) && !ParseIpv4Address(host);
}

std::optional<platform::SocketAddress> PeerAddress(const platform::SocketAddress& resolved) {
  platform::SocketAddress address = resolved;
  // Done before the range checks, so a mapped loopback address meets the IPv4 rules; the IPv6 ones
  // would let it through.
  if (address.family == platform::kAfInet6 && IsIpv4Mapped(resolved.ipv6_address())) {
    address = {};
    address.family = platform::kAfInet;
    address.port = resolved.port;
    // The IPv4 address is the last four of the sixteen bytes, read from the untouched input
    // because the copy was just cleared.
    std::copy_n(resolved.ipv6_address().begin() + 12, 4, address.ipv4_address().begin());
  }
  if (address.family == platform::kAfInet) {
    if (IsNeverAPeerIpv4(address.ipv4_address())) return std::nullopt;
    return address;
  }
  if (address.family == platform::kAfInet6) {
    if (IsNeverAPeerIpv6(address.ipv6_address())) return std::nullopt;
    return address;
  }
  return std::nullopt;
}

}  // namespace quorvane::core
