// The text forms inet_pton accepts, implemented here so that every platform agrees byte for
// byte on what is an address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::core {

// Exactly four dot-separated decimal parts of 0..255, each without leading zeros, nothing else.
std::optional<std::array<uint8_t, 4>> ParseIpv4Address(std::string_view text);

// Eight colon-separated groups of one to four hex digits; one "::" may stand for one or more
// zero groups; the last 32 bits may be written as an IPv4 address. No zone, no brackets.
std::optional<std::array<uint8_t, 16>> ParseIpv6Address(std::string_view text);

}  // namespace quorvane::core
