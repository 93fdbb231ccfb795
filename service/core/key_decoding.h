// Decoding of a WireGuard key from its Base64 text, and the public keys no handshake can work
// with.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/text.h"

namespace quorvane::core {

inline constexpr std::size_t kKeyBytes = 32;

// True only when the platform's Base64 decoder accepts `encoded` and writes exactly 32 bytes;
// a text that would decode to more fails.
bool DecodeKey(platform::Text& text, std::string_view encoded, std::span<uint8_t, kKeyBytes> key);

// True for a Curve25519 public key of small order: the all-zero key and every other point whose
// shared secret is the same few values whatever the private key (X25519 ignores the top bit, so a
// key with it set counts as the same point). A peer with such a key can never complete a
// handshake.
bool IsLowOrderPoint(std::span<const uint8_t, kKeyBytes> key);

}  // namespace quorvane::core
