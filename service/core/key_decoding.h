// Decoding of a WireGuard key from its Base64 text.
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

}  // namespace quorvane::core
