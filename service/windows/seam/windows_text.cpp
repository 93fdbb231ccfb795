/*
 * Hands decoding, conversion and lowercasing to Windows and the C runtime, adapting only types and
 * results; nothing is kept between calls.
 */
#include "windows_text.h"

#include <cwctype>

#include "win32_values.h"

namespace quorvane::windows_seam {

bool WindowsText::CryptStringToBinaryA(const char* text, uint32_t text_chars, uint32_t flags,
                                       uint8_t* out, uint32_t& out_bytes) {
  // Goes in as the capacity of out and comes back as the bytes written, or as the size needed when
  // out is null.
  DWORD bytes = out_bytes;
  const BOOL decoded =
      ::CryptStringToBinaryA(text, text_chars, flags, out, &bytes, nullptr, nullptr);
  out_bytes = bytes;
  return decoded != FALSE;
}

// Returns the UTF-16 units written, or 0 on failure; with out_units 0 it writes nothing and
// returns the units needed.
int WindowsText::MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* text,
                                     int text_bytes, char16_t* out, int out_units) {
  return ::MultiByteToWideChar(code_page, flags, text, text_bytes, AsWide(out), out_units);
}

char16_t WindowsText::TowLower(char16_t unit) {
  // The service never calls setlocale, so this is the C runtime's default "C" locale.
  return static_cast<char16_t>(std::towlower(static_cast<std::wint_t>(unit)));
}

}  // namespace quorvane::windows_seam
