/*
 * Converts UTF-8 to UTF-16 in two passes, one to measure and one to write, and lower-cases UTF-16
 * text in place.
 */
#include "core/utf16.h"

#include <climits>

namespace quorvane::core {

std::optional<std::u16string> Utf8ToUtf16(platform::Text& text, std::string_view utf8) {
  // The converter takes its length as an int, so a longer input could not be passed whole.
  if (utf8.empty() || utf8.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int bytes = static_cast<int>(utf8.size());
  const int units = text.MultiByteToWideChar(platform::kCpUtf8, platform::kMbErrInvalidChars,
                                             utf8.data(), bytes, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::u16string result(static_cast<std::size_t>(units), u'\0');
  const int written = text.MultiByteToWideChar(platform::kCpUtf8, platform::kMbErrInvalidChars,
                                               utf8.data(), bytes, result.data(), units);
  if (written != units) return std::nullopt;
  return result;
}

void FoldToLower(platform::Text& text, std::u16string& value) {
  // Works unit by unit, so the length never changes and surrogate halves are passed separately.
  for (char16_t& unit : value) unit = text.TowLower(unit);
}

}  // namespace quorvane::core
