#include "linux_text.h"

#include <sodium.h>

#include <locale.h>
#include <wctype.h>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <vector>

#include "utf8.h"

namespace quorvane::linux_seam {
namespace {

// Decodes all of `text` (padding required, no white space, no stray bits) into at most
// `capacity` bytes; nullopt when it is not Base64 or does not fit.
std::optional<std::size_t> DecodeBase64(const char* text, std::size_t length, uint8_t* out,
                                        std::size_t capacity) {
  std::size_t decoded = 0;
  if (sodium_base642bin(out, capacity, text, length, nullptr, &decoded, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  return decoded;
}

// The C locale's case mapping, independent of whatever the process's global locale may be.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

bool LinuxText::CryptStringToBinaryA(const char* text, uint32_t text_chars, uint32_t flags,
                                     uint8_t* out, uint32_t& out_bytes) {
  if (flags != platform::kCryptStringBase64 || text == nullptr) return false;
  // As on Windows, a length of 0 means the text ends at its terminator.
  const std::size_t length = text_chars == 0 ? std::strlen(text) : text_chars;
  if (out == nullptr) {
    std::vector<uint8_t> scratch(length / 4 * 3 + 3);
    const auto decoded = DecodeBase64(text, length, scratch.data(), scratch.size());
    sodium_memzero(scratch.data(), scratch.size());
    if (!decoded) return false;
    out_bytes = static_cast<uint32_t>(*decoded);
    return true;
  }
  const auto decoded = DecodeBase64(text, length, out, out_bytes);
  if (!decoded) return false;
  out_bytes = static_cast<uint32_t>(*decoded);
  return true;
}

int LinuxText::MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* text,
                                   int text_bytes, char16_t* out, int out_units) {
  // Only the strict UTF-8 conversion exists here; anything else is refused, not approximated.
  if (code_page != platform::kCpUtf8 || flags != platform::kMbErrInvalidChars || text == nullptr ||
      text_bytes == 0 || text_bytes < -1 || out_units < 0) {
    return 0;
  }
  // -1: the text ends at its terminator, which is converted too.
  const std::size_t length =
      text_bytes == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(text_bytes);
  const auto converted = Utf8ToUtf16Strict(std::string_view(text, length));
  if (!converted || converted->size() > static_cast<std::size_t>(INT32_MAX)) return 0;
  const int units = static_cast<int>(converted->size());
  if (out_units == 0) return units;
  if (out == nullptr || out_units < units) return 0;
  std::memcpy(out, converted->data(), converted->size() * sizeof(char16_t));
  return units;
}

char16_t LinuxText::TowLower(char16_t unit) {
  // ASCII, by far the most common in process names, folds the same in the C locale without the
  // locale lookup; the watch loop folds every process name on every pass.
  const bool ascii = unit < 0x80;
  const locale_t locale = ascii ? static_cast<locale_t>(nullptr) : CLocale();
  if (locale == static_cast<locale_t>(nullptr)) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
  }
  return static_cast<char16_t>(towlower_l(static_cast<wint_t>(unit), locale));
}

}  // namespace quorvane::linux_seam
