// Strict UTF-8 <-> UTF-16 conversion: overlong forms, surrogates encoded in UTF-8, code points
// above U+10FFFF, truncated sequences and unpaired UTF-16 surrogates are all refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::linux_seam {

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view utf8);
std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view utf16);

}  // namespace quorvane::linux_seam
