/*
 * Converts the leading decimal number of a text to 32 bits in one pass: white space, then a sign,
 * then digits, with the range checked as it goes.
 */
#include "core/decimal.h"

namespace quorvane::core {
namespace {

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<int32_t> ParseDecimalInt32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulated as a magnitude, so INT32_MIN converts without overflowing.
  const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
  int64_t magnitude = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // Checking after each digit keeps the magnitude far inside 64 bits however long the text.
    // "-2147483648" equals its limit and passes; "2147483648" exceeds its own by one.
    if (magnitude > limit) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace quorvane::core
