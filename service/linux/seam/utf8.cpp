/*
 * Converts between UTF-8 and UTF-16 one code point at a time, and returns nullopt at the first
 * invalid sequence, so no partial text comes out. Each direction decodes to a code point, checks
 * it and encodes it again; empty input gives an empty string.
 */
#include "utf8.h"

#include <cstdint>

namespace quorvane::linux_seam {
namespace {

// Continuation bytes have 10 as their top two bits.
bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, since no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t code_point = 0;
    // The allowed range of the second byte excludes overlong forms and surrogates.
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    // Leads 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the refusal.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code_point = lead & 0x0F;
      // Smallest three-byte form: E0 A0 80 is U+0800.
      if (lead == 0xE0) second_min = 0xA0;
      // ED 9F BF is U+D7FF, the last code point before the surrogates.
      if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code_point = lead & 0x07;
      if (lead == 0xF0) second_min = 0x90;
      // F4 8F BF BF is U+10FFFF, the highest code point.
      if (lead == 0xF4) second_max = 0x8F;
    } else {
      return std::nullopt;
    }
    // Must come before the reads at i + 1 and beyond.
    if (utf8.size() - i < length) return std::nullopt;
    const auto second = static_cast<unsigned char>(utf8[i + 1]);
    if (second < second_min || second > second_max) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(utf8[i + k]);
      if (!IsContinuation(byte)) return std::nullopt;
      // Each byte adds six bits: E2 82 AC builds up 0x2, 0x82, then 0x20AC.
      code_point = (code_point << 6) | (byte & 0x3F);
    }
    if (code_point >= 0x10000) {
      // U+1F600 has offset 0xF600, which splits into D83D and DE00.
      const char32_t offset = code_point - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code_point));
    }
    i += length;
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t code_point = utf16[i];
    // A low surrogate met here has no high one before it, because a valid pair is consumed whole
    // below.
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) return std::nullopt;
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      if (i + 1 == utf16.size()) return std::nullopt;
      const char32_t low = utf16[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Undoes the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (code_point < 0x80) {
      out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
      out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
  }
  return out;
}

}  // namespace quorvane::linux_seam
