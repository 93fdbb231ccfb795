/*
 * Finds values by searching for the quoted key and then for the next delimiters, each search
 * starting where the last one ended. Both readers share the key search and copy the bytes they
 * find, so results outlive the document.
 */
#include "core/document_reader.h"

namespace quorvane::core {
namespace {

constexpr auto npos = std::string_view::npos;

// Index of the byte after `"key"`, or npos.
std::size_t AfterQuotedKey(std::string_view document, std::string_view key) {
  // The quotes are part of the search, so the key dns does not match inside "dns_servers".
  std::string needle;
  needle.reserve(key.size() + 2);
  needle.append(1, '"').append(key).append(1, '"');
  const std::size_t at = document.find(needle);
  return at == npos ? npos : at + needle.size();
}

}  // namespace

std::string ExtractJsonString(std::string_view document, std::string_view key) {
  const std::size_t after_key = AfterQuotedKey(document, key);
  if (after_key == npos) return {};
  const std::size_t colon = document.find(':', after_key);
  if (colon == npos) return {};
  const std::size_t open = document.find('"', colon);
  if (open == npos) return {};
  const std::size_t close = document.find('"', open + 1);
  if (close == npos) return {};
  return std::string(document.substr(open + 1, close - open - 1));
}

std::vector<std::string> ExtractJsonStringArray(std::string_view document, std::string_view key) {
  std::vector<std::string> items;
  const std::size_t after_key = AfterQuotedKey(document, key);
  if (after_key == npos) return items;
  const std::size_t open_bracket = document.find('[', after_key);
  if (open_bracket == npos) return items;
  const std::size_t close_bracket = document.find(']', open_bracket);
  if (close_bracket == npos) return items;

  // Each round starts one past the cursor: first the bracket, then the last closing quote. In
  // ["a","b"] the quotes at 1 and 3 give a, and the search resumes at 4.
  std::size_t cursor = open_bracket;
  while (cursor + 1 < document.size()) {
    const std::size_t open = document.find('"', cursor + 1);
    if (open == npos || open >= close_bracket) break;
    const std::size_t close = document.find('"', open + 1);
    // An item whose closing quote lies past the bracket is dropped whole, and the items before it
    // are kept.
    if (close == npos || close > close_bracket) break;
    items.emplace_back(document.substr(open + 1, close - open - 1));
    cursor = close;
    if (cursor >= close_bracket) break;
  }
  return items;
}

}  // namespace quorvane::core
