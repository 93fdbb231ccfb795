// Decimal conversion with the rules of the C library's string-to-integer conversion, fixed to
// a signed 32-bit result on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::core {

// Skips leading white space (space, \t, \n, \v, \f, \r), accepts one sign, converts digits up
// to the first non-digit and ignores the rest. No digit, or a value outside the signed 32-bit
// range, is a conversion error (nullopt).
std::optional<int32_t> ParseDecimalInt32(std::string_view text);

}  // namespace quorvane::core
