// Reads values out of a tunnel configuration document by text search, not by parsing JSON: a
// well-formed object with unique keys and unescaped string values none of which equals a key
// name reads correctly; anything else reads as these rules say.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core {

// The bytes between the first two double quotes after the first colon that follows the quoted
// key; empty when any of them is missing. Nothing is unescaped or trimmed.
std::string ExtractJsonString(std::string_view document, std::string_view key);

// The quoted items between the first '[' after the quoted key and the first ']' after it, in
// order, empty items kept; an empty list when the key or either bracket is missing.
std::vector<std::string> ExtractJsonStringArray(std::string_view document, std::string_view key);

}  // namespace quorvane::core
