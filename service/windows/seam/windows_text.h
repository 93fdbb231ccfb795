// Base64 decoding (crypt32), UTF-8 to UTF-16 and case folding, as the system does them.
#pragma once

#include "platform/text.h"

namespace quorvane::windows_seam {

class WindowsText final : public platform::Text {
 public:
  bool CryptStringToBinaryA(const char* text, uint32_t text_chars, uint32_t flags, uint8_t* out,
                            uint32_t& out_bytes) override;
  int MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* text, int text_bytes,
                          char16_t* out, int out_units) override;
  char16_t TowLower(char16_t unit) override;
};

}  // namespace quorvane::windows_seam
