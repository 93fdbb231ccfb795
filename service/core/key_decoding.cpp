#include "core/key_decoding.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quorvane::core {
namespace {

using Key = std::array<uint8_t, kKeyBytes>;

constexpr Key Filled(uint8_t first, uint8_t middle, uint8_t last) {
  Key key{};
  key.fill(middle);
  key.front() = first;
  key.back() = last;
  return key;
}

// The u-coordinates of the points of order 1, 2, 4 and 8 on Curve25519 and its twist, little
// endian with the top bit clear: 0, 1, the two points of order 8, p - 1, and the non-canonical
// encodings p and p + 1 of 0 and 1 (p = 2^255 - 19). Every other u below 2^255 has large order.
constexpr std::array<Key, 7> kLowOrderPoints = {
    Filled(0x00, 0x00, 0x00),
    Filled(0x01, 0x00, 0x00),
    Key{0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3,
        0xfa, 0xf1, 0x9f, 0xc4, 0x6a, 0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32,
        0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00},
    Key{0x5f, 0x9c, 0x95, 0xbc, 0xa3, 0x50, 0x8c, 0x24, 0xb1, 0xd0, 0xb1,
        0x55, 0x9c, 0x83, 0xef, 0x5b, 0x04, 0x44, 0x5c, 0xc4, 0x58, 0x1c,
        0x8e, 0x86, 0xd8, 0x22, 0x4e, 0xdd, 0xd0, 0x9f, 0x11, 0x57},
    Filled(0xec, 0xff, 0x7f),
    Filled(0xed, 0xff, 0x7f),
    Filled(0xee, 0xff, 0x7f),
};

}  // namespace

bool DecodeKey(platform::Text& text, std::string_view encoded, std::span<uint8_t, kKeyBytes> key) {
  // A length of 0 would make the decoder read up to a terminator the view may not have.
  if (encoded.empty() || encoded.size() > UINT32_MAX) return false;
  uint32_t written = kKeyBytes;
  return text.CryptStringToBinaryA(encoded.data(), static_cast<uint32_t>(encoded.size()),
                                   platform::kCryptStringBase64, key.data(), written) &&
         written == kKeyBytes;
}

bool IsLowOrderPoint(std::span<const uint8_t, kKeyBytes> key) {
  Key masked;
  std::copy(key.begin(), key.end(), masked.begin());
  masked.back() &= 0x7f;
  return std::find(kLowOrderPoints.begin(), kLowOrderPoints.end(), masked) != kLowOrderPoints.end();
}

}  // namespace quorvane::core
