// UTF-8 to UTF-16 through the platform's strict converter, and case folding of UTF-16 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace quorvane::core {

// The UTF-16 form of `text`, or nullopt when it is empty, not valid UTF-8, or too long.
std::optional<std::u16string> Utf8ToUtf16(platform::Text& text, std::string_view utf8);

// Folds every UTF-16 unit with the platform's towlower.
void FoldToLower(platform::Text& text, std::u16string& value);

}  // namespace quorvane::core
