// Text conversions the service delegates to the platform: Base64 decoding, UTF-8 to UTF-16,
// case folding of UTF-16 units.
#pragma once

#include <cstdint>

namespace quorvane::platform {

inline constexpr uint32_t kCryptStringBase64 = 0x1;  // CRYPT_STRING_BASE64
inline constexpr uint32_t kCpUtf8 = 65001;           // CP_UTF8
inline constexpr uint32_t kMbErrInvalidChars = 0x8;  // MB_ERR_INVALID_CHARS

class Text {
 public:
  virtual ~Text() = default;

  // CryptStringToBinaryA(text, text_chars, flags, out, &out_bytes, nullptr, nullptr). On entry
  // out_bytes is the capacity of `out`; after success the bytes written (the bytes needed when
  // `out` is null). A text that decodes to more than the capacity fails.
  virtual bool CryptStringToBinaryA(const char* text, uint32_t text_chars, uint32_t flags,
                                    uint8_t* out, uint32_t& out_bytes) = 0;
  // MultiByteToWideChar(code_page, flags, text, text_bytes, out, out_units): the units written,
  // or needed when out_units is 0; 0 on failure (invalid input with kMbErrInvalidChars, empty
  // input, or too small a buffer).
  virtual int MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* text,
                                  int text_bytes, char16_t* out, int out_units) = 0;
  // towlower(unit) under the default C locale, which the service never changes.
  virtual char16_t TowLower(char16_t unit) = 0;
};

}  // namespace quorvane::platform
