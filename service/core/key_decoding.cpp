#include "core/key_decoding.h"

#include <cstdint>

namespace quorvane::core {

bool DecodeKey(platform::Text& text, std::string_view encoded, std::span<uint8_t, kKeyBytes> key) {
  // A length of 0 would make the decoder read up to a terminator the view may not have.
  if (encoded.empty() || encoded.size() > UINT32_MAX) return false;
  uint32_t written = kKeyBytes;
  return text.CryptStringToBinaryA(encoded.data(), static_cast<uint32_t>(encoded.size()),
                                   platform::kCryptStringBase64, key.data(), written) &&
         written == kKeyBytes;
}

}  // namespace quorvane::core
