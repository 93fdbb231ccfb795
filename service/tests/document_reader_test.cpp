/*
 * Pins down how ExtractJsonString and ExtractJsonStringArray read a document by searching its
 * text, not by parsing JSON. Each table row holds a raw document and the result it must give, and
 * one parameterized test body per reader compares the two. Several rows fix results that a JSON
 * parser would not give, so a change to the search shows up here as a named failure. Row names
 * become test names and must stay unique within their table, using letters, digits and
 * underscores.
 */
#include "core/document_reader.h"

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

using Strings = std::vector<std::string>;

struct StringCase {
  const char* name;
  std::string_view document;
  std::string_view key;
  // An empty result covers both a failed search and a value that is empty: "missing_key" and
  // "empty_value" both expect "".
  std::string expected;
};

class ExtractJsonStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(ExtractJsonStringTest, ReadsAsTheSearchRulesSay) {
  EXPECT_EQ(ExtractJsonString(GetParam().document, GetParam().key), GetParam().expected);
}

// After the key, the reader looks for a colon and then for the next quote, wherever that is. In
// {"a":5,"b":"x"} the first quote after the colon of "a" opens "b", so the result is the text b.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractJsonStringTest,
    ::testing::Values(
        StringCase{"plain", R"({"endpoint":"203.0.113.7:443"})", "endpoint", "203.0.113.7:443"},
        StringCase{"blanks_around_colon", R"({"endpoint" : "198.51.100.4:443"})", "endpoint",
                   "198.51.100.4:443"},
        StringCase{"any_key_order", R"({"b":"2","a":"1"})", "a", "1"},
        StringCase{"missing_key", R"({"a":"1"})", "endpoint", ""},
        StringCase{"no_colon_after_key", R"({"a" "1"})", "a", ""},
        StringCase{"no_quote_after_colon", R"({"a":1})", "a", ""},
        StringCase{"unterminated_value", R"({"a":"1)", "a", ""},
        StringCase{"escaped_quote_ends_at_backslash", R"({"a":"x\"y"})", "a", "x\\"},
        StringCase{"number_reads_next_quoted_text", R"({"a":5,"b":"x"})", "a", "b"},
        StringCase{"null_reads_next_quoted_text", R"({"a":null,"b":"x"})", "a", "b"},
        // The value of "note" ends in the needle's text, so the search starts there.
        StringCase{"needle_inside_earlier_value",
                   R"({"note":"a\"endpoint","x":"wrong","endpoint":"right"})", "endpoint", "wrong"},
        StringCase{"value_kept_verbatim", R"({"a":"  x \u0041 "})", "a", "  x \\u0041 "},
        StringCase{"empty_value", R"({"a":""})", "a", ""},
        StringCase{"key_is_case_sensitive", R"({"Endpoint":"x"})", "endpoint", ""},
        StringCase{"empty_document", "", "a", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArrayCase {
  const char* name;
  std::string_view document;
  Strings expected;
};

class ExtractJsonStringArrayTest : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(ExtractJsonStringArrayTest, ReadsAsTheSearchRulesSay) {
  EXPECT_EQ(ExtractJsonStringArray(GetParam().document, "allowed_ips"), GetParam().expected);
}

// Items are taken from between the first [ after the key and the next ]. In ["a]b","c"] that cut
// leaves "a with no closing quote, so nothing is read, not even c. In ["a","b] the cut leaves one
// whole item, a.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractJsonStringArrayTest,
    ::testing::Values(
        ArrayCase{"two_items", R"({"allowed_ips":["10.0.0.0/8","::/0"]})", {"10.0.0.0/8", "::/0"}},
        ArrayCase{"blanks", R"({"allowed_ips" : [ "a" , "b" ] })", {"a", "b"}},
        ArrayCase{"empty_array", R"({"allowed_ips":[]})", {}},
        ArrayCase{"missing_key", R"({"other":["a"]})", {}},
        ArrayCase{"no_open_bracket", R"({"allowed_ips":"a"})", {}},
        ArrayCase{"no_close_bracket", R"({"allowed_ips":["a")", {}},
        ArrayCase{"empty_item_kept", R"({"allowed_ips":["10.0.0.0/8",""]})", {"10.0.0.0/8", ""}},
        ArrayCase{"non_string_items_skipped", R"({"allowed_ips":[1,"a",true,"b"]})", {"a", "b"}},
        ArrayCase{"bracket_inside_item_ends_array", R"({"allowed_ips":["a]b","c"]})", {}},
        ArrayCase{"unterminated_item", R"({"allowed_ips":["a","b])", {"a"}},
        ArrayCase{"colon_not_needed", R"({"allowed_ips"["a"]})", {"a"}},
        ArrayCase{"later_bracket_used_for_string_value",
                  R"({"allowed_ips":"x","game_processes":["g.exe"]})",
                  {"g.exe"}},
        ArrayCase{"bracket_is_last_byte", R"("allowed_ips"[)", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::core
