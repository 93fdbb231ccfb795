/*
 * Turns address text into bytes in network order with hand-written, strict scanning that either
 * consumes the whole text or gives nothing. The IPv6 parser collects 16-bit groups from left to
 * right, remembers where "::" stood and spreads the groups around it at the end. It hands a dotted
 * tail to the IPv4 parser, so both forms obey the same decimal rules.
 */
#include "core/address_text.h"

namespace quorvane::core {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::array<uint8_t, 4>> ParseIpv4Address(std::string_view text) {
  std::array<uint8_t, 4> address{};
  std::size_t i = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      // Checked after each digit, so the value never passes 2559 and a long run of digits cannot
      // overflow it.
      if (value > 255) return std::nullopt;
      ++i;
    }
    const std::size_t digits = i - start;
    // Refuses an empty part and forms such as "01", while a lone "0" passes.
    if (digits == 0 || (digits > 1 && text[start] == '0')) return std::nullopt;
    address[part] = static_cast<uint8_t>(value);
  }
  if (i != text.size()) return std::nullopt;
  return address;
}

std::optional<std::array<uint8_t, 16>> ParseIpv6Address(std::string_view text) {
  std::array<uint16_t, 8> groups{};
  std::size_t count = 0;
  std::optional<std::size_t> gap;  // group index where "::" stands
  std::size_t i = 0;

  // For "::" alone the loop below does not run, and all eight groups become zero.
  if (text.starts_with("::")) {
    gap = 0;
    i = 2;
  } else if (text.empty() || text[0] == ':') {
    return std::nullopt;
  }

  while (i < text.size()) {
    if (count == 8) return std::nullopt;
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && HexValue(text[i]) >= 0) {
      // A fifth hex digit in one group ends the parse, which also keeps the value within 16 bits.
      if (i - start == 4) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(HexValue(text[i]));
      ++i;
    }
    if (i < text.size() && text[i] == '.') {
      // A dotted IPv4 tail takes the last two groups and ends the text.
      if (count > 6) return std::nullopt;
      const auto v4 = ParseIpv4Address(text.substr(start));
      if (!v4) return std::nullopt;
      groups[count++] = static_cast<uint16_t>(((*v4)[0] << 8) | (*v4)[1]);
      groups[count++] = static_cast<uint16_t>(((*v4)[2] << 8) | (*v4)[3]);
      i = text.size();
      break;
    }
    if (i == start) return std::nullopt;
    groups[count++] = static_cast<uint16_t>(value);
    if (i == text.size()) break;
    if (text[i] != ':') return std::nullopt;
    ++i;
    if (i < text.size() && text[i] == ':') {
      if (gap) return std::nullopt;
      // The gap is the number of groups before "::", so the groups from that index on belong at
      // the end.
      gap = count;
      ++i;
    } else if (i == text.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }

  if (gap) {
    if (count == 8) return std::nullopt;  // "::" must stand for at least one group
    const std::size_t zeros = 8 - count;
    // Moves the groups after the gap to the end, last one first so that none is overwritten before
    // it is moved. For "1::2:3", count is 3, gap 1 and zeros 5: group 2 goes to 7, group 1 to 6,
    // and groups 1 to 5 are then cleared.
    for (std::size_t k = count; k > *gap; --k) groups[k - 1 + zeros] = groups[k - 1];
    for (std::size_t k = *gap; k < *gap + zeros; ++k) groups[k] = 0;
  } else if (count != 8) {
    return std::nullopt;
  }

  std::array<uint8_t, 16> address{};
  for (std::size_t k = 0; k < 8; ++k) {
    address[2 * k] = static_cast<uint8_t>(groups[k] >> 8);
    address[2 * k + 1] = static_cast<uint8_t>(groups[k] & 0xff);
  }
  return address;
}

}  // namespace quorvane::core
