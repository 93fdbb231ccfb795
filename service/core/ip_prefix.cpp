/*
 * Cuts the text at its first slash and converts the length once, then tries the address as IPv4
 * and after that as IPv6, so the address's own form picks the family and the limit.
 */
#include "core/ip_prefix.h"

#include <algorithm>
#include <cstdint>

#include "core/address_text.h"
#include "core/decimal.h"

namespace quorvane::core {

std::optional<platform::IpPrefix> ParseIpPrefix(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (text.empty() || slash == std::string_view::npos) return std::nullopt;
  const std::string_view address_text = text.substr(0, slash);
  const auto number = ParseDecimalInt32(text.substr(slash + 1));
  if (!number) return std::nullopt;
  const auto length = static_cast<uint32_t>(*number);  // negative lengths become huge

  platform::IpPrefix prefix{};
  // With a length of 33, an IPv4 text fails here and still goes through the IPv6 attempt below
  // before the result is nullopt.
  if (const auto v4 = ParseIpv4Address(address_text); v4 && length < 33) {
    prefix.family = platform::kAfInet;
    // Fills only the front of the address; the bytes behind it stay zero from the braces above.
    std::copy(v4->begin(), v4->end(), prefix.address.begin());
    prefix.prefix_length = static_cast<uint8_t>(length);
    return prefix;
  }
  if (const auto v6 = ParseIpv6Address(address_text); v6 && length <= 128) {
    prefix.family = platform::kAfInet6;
    prefix.address = *v6;
    prefix.prefix_length = static_cast<uint8_t>(length);
    return prefix;
  }
  return std::nullopt;
}

}  // namespace quorvane::core
