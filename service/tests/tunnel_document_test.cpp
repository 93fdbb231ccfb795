// The tunnel document read as JSON: what is taken, what is ignored, what refuses it.
#include "core/tunnel_document.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "protocol/control_frame.h"

namespace quorvane::testing {
namespace {

using Strings = std::vector<std::string>;

// For texts that must be accepted. It returns a value, so it can't use ASSERT_TRUE, which needs a
// void function. A refusal is recorded with the text and the error code, and the caller still gets
// the document to compare.
core::TunnelDocument Read(std::string_view text) {
  core::TunnelDocument document;
  std::string error;
  EXPECT_TRUE(core::ReadTunnelDocument(text, document, error)) << text << ": " << error;
  return document;
}

TEST(TunnelDocumentTest, TakesTheTopLevelMembersAndDecodesTheirEscapes) {
  // The raw string leaves the backslashes for the JSON reader to decode. The blanks before the
  // brace, around the colons and after the last value belong to the test too: white space there is
  // accepted.
  const auto document = Read(R"( {
      "endpoint" : "198.51.100.4:443", "private_key":"AAEC\/A==",
      "assigned_ip":"10.8.0.\u0032/32", "server_public_key":"S", "route_mode":"process-beta",
      "allowed_ips":["10.0.0.0/8", "::/0", ""], "game_processes":["g\u00e9.exe"],
      "tunnel_probe_ip":"10.77.0.1" } )");
  EXPECT_EQ(document.endpoint, "198.51.100.4:443");
  // JSON allows a slash to be written as \/, so AAEC\/A== comes out as AAEC/A==.
  EXPECT_EQ(document.private_key.view(), "AAEC/A==");
  EXPECT_EQ(document.assigned_ip, "10.8.0.2/32");
  EXPECT_EQ(document.server_public_key, "S");
  EXPECT_TRUE(document.process_beta());
  // The empty entry is kept in its place: reading a list neither drops nor refuses an empty
  // string.
  EXPECT_EQ(document.allowed_ips, (Strings{"10.0.0.0/8", "::/0", ""}));
  EXPECT_EQ(document.game_processes, Strings{"g\xc3\xa9.exe"});
  // ASSERT stops the test here when there is no address, because the next line dereferences the
  // optional.
  ASSERT_TRUE(document.tunnel_probe_ip);
  EXPECT_EQ(*document.tunnel_probe_ip, Ipv4SocketAddress({10, 77, 0, 1}));
  EXPECT_TRUE(document.complete());
}

// What a hostile session object might carry beside the members the service reads: none of it
// reaches the document.
TEST(TunnelDocumentTest, IgnoresUnknownAndNestedMembersAndNamesGivenAsValues) {
  const auto document = Read(R"({
      "pa":"private_key", "pb":"BACKEND", "note":"\"endpoint\":\"203.0.113.9:1\"",
      "session":{"private_key":"NESTED","endpoint":"203.0.113.9:1","allowed_ips":["0.0.0.0/0"]},
      "list":[{"private_key":"IN_ARRAY"}, ["allowed_ips", "1.2.3.0/24"]],
      "route_mode_x":"process-beta", "n":1.5e3, "t":true, "z":null,
      "private_key":"MINE", "endpoint":"198.51.100.4:443", "allowed_ips":["10.0.0.0/8"]})");
  EXPECT_EQ(document.private_key.view(), "MINE");
  EXPECT_EQ(document.endpoint, "198.51.100.4:443");
  EXPECT_EQ(document.allowed_ips, Strings{"10.0.0.0/8"});
  // route_mode_x only begins like route_mode. With no route_mode at all, the answer is false.
  EXPECT_FALSE(document.process_beta());
  EXPECT_FALSE(document.tunnel_probe_ip);
  // Missing members don't make the read fail. Read() succeeded above, and complete() is the
  // separate check for them.
  EXPECT_FALSE(document.complete());  // no assigned_ip, no server key
}

TEST(TunnelDocumentTest, RouteModeComparesExactly) {
  EXPECT_FALSE(Read(R"({"route_mode":"Process-Beta"})").process_beta());
  EXPECT_FALSE(Read(R"({"route_mode":"process-beta "})").process_beta());
  EXPECT_TRUE(Read(R"({"route_mode":"process\u002dbeta"})").process_beta());
}

// One text that must be refused, with the exact code expected. The name becomes part of the test's
// name, so it must be unique and made of letters, digits and underscores.
struct RefusalCase {
  const char* name;
  std::string text;
  std::string code;
};

class TunnelDocumentRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TunnelDocumentRefusalTest, RefusesTheWholeDocumentWithItsCode) {
  core::TunnelDocument document;
  std::string error;
  EXPECT_FALSE(core::ReadTunnelDocument(GetParam().text, document, error));
  EXPECT_EQ(error, GetParam().code);
  // Nothing read before the fault may remain. In duplicate_private_key, MINE has already gone by
  // when the second key is met, yet the key must end up empty.
  EXPECT_TRUE(document.private_key.empty());
  EXPECT_TRUE(document.endpoint.empty() && document.allowed_ips.empty());
}

// The padding alone is as long as the largest payload, so the JSON around it takes the text over
// the limit. The text is otherwise well formed, which leaves its size as the reason for refusal.
std::string Oversized() {
  std::string text = R"({"private_key":"MINE","padding":")";
  text.append(protocol::kMaxPayloadLength, 'x');
  return text + "\"}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunnelDocumentRefusalTest,
    ::testing::Values(
        RefusalCase{"empty", "", "invalid_tunnel_config"},
        RefusalCase{"oversized", Oversized(), "tunnel_config_too_large"},
        RefusalCase{"white_space_only", " \n", "malformed_tunnel_config"},
        RefusalCase{"an_array", R"(["private_key","MINE"])", "malformed_tunnel_config"},
        RefusalCase{"a_string", R"("private_key")", "malformed_tunnel_config"},
        RefusalCase{"a_number", "42", "malformed_tunnel_config"},
        RefusalCase{"null", "null", "malformed_tunnel_config"},
        RefusalCase{"cut_short", R"({"private_key":"MINE")", "malformed_tunnel_config"},
        RefusalCase{"text_after_the_object", R"({"private_key":"MINE"} {})",
                    "malformed_tunnel_config"},
        RefusalCase{"two_objects", R"({}{"private_key":"MINE"})", "malformed_tunnel_config"},
        RefusalCase{"a_comment", R"({"private_key":"MINE" /* mine */})", "malformed_tunnel_config"},
        RefusalCase{"single_quotes", R"({'private_key':'MINE'})", "malformed_tunnel_config"},
        RefusalCase{"trailing_comma", R"({"private_key":"MINE",})", "malformed_tunnel_config"},
        RefusalCase{"bad_escape_in_the_key", R"({"private_key":"MI\qNE"})",
                    "malformed_tunnel_config"},
        RefusalCase{"short_unicode_escape_in_the_key", R"({"private_key":"MI\u00"})",
                    "malformed_tunnel_config"},
        RefusalCase{"control_character_in_the_key", "{\"private_key\":\"MI\nNE\"}",
                    "malformed_tunnel_config"},
        RefusalCase{"unterminated_key", R"({"private_key":"MINE)", "malformed_tunnel_config"},
        RefusalCase{"bad_escape_elsewhere", R"({"endpoint":"\x41"})", "malformed_tunnel_config"},
        RefusalCase{"invalid_utf8", "{\"endpoint\":\"\xff\"}", "malformed_tunnel_config"},
        RefusalCase{"duplicate_private_key",
                    R"({"private_key":"MINE","endpoint":"e","private_key":"BACKEND"})",
                    "duplicate_document_member"},
        RefusalCase{"duplicate_spelled_with_an_escape",
                    R"({"private_key":"MINE","private\u005fkey":"BACKEND"})",
                    "duplicate_document_member"},
        RefusalCase{"duplicate_endpoint", R"({"endpoint":"a:1","endpoint":"b:2"})",
                    "duplicate_document_member"},
        RefusalCase{"duplicate_allowed_ips",
                    R"({"allowed_ips":["10.0.0.0/8"],"allowed_ips":["0.0.0.0/0"]})",
                    "duplicate_document_member"},
        RefusalCase{"duplicate_unknown_member", R"({"egress_ip":"a","egress_ip":"b"})",
                    "duplicate_document_member"},
        RefusalCase{"private_key_a_number", R"({"private_key":12})",
                    "invalid_document_member_type"},
        RefusalCase{"private_key_null", R"({"private_key":null})", "invalid_document_member_type"},
        RefusalCase{"private_key_an_object", R"({"private_key":{"value":"MINE"}})",
                    "invalid_document_member_type"},
        RefusalCase{"private_key_an_array", R"({"private_key":["MINE"]})",
                    "invalid_document_member_type"},
        RefusalCase{"endpoint_true", R"({"endpoint":true})", "invalid_document_member_type"},
        RefusalCase{"assigned_ip_an_array", R"({"assigned_ip":["10.8.0.2/32"]})",
                    "invalid_document_member_type"},
        RefusalCase{"route_mode_a_number", R"({"route_mode":1})", "invalid_document_member_type"},
        RefusalCase{"allowed_ips_a_string", R"({"allowed_ips":"0.0.0.0/0"})",
                    "invalid_document_member_type"},
        RefusalCase{"allowed_ips_an_object", R"({"allowed_ips":{"a":"0.0.0.0/0"}})",
                    "invalid_document_member_type"},
        RefusalCase{"allowed_ip_a_number", R"({"allowed_ips":["10.0.0.0/8",7]})",
                    "invalid_document_member_type"},
        RefusalCase{"allowed_ip_nested", R"({"allowed_ips":[["10.0.0.0/8"]]})",
                    "invalid_document_member_type"},
        RefusalCase{"game_process_an_object", R"({"game_processes":[{"name":"g.exe"}]})",
                    "invalid_document_member_type"},
        RefusalCase{"probe_ip_a_number", R"({"tunnel_probe_ip":167772161})",
                    "invalid_document_member_type"},
        RefusalCase{"probe_ip_not_an_address", R"({"tunnel_probe_ip":"node.example"})",
                    "invalid_tunnel_probe_ip"},
        RefusalCase{"probe_ip_with_a_length", R"({"tunnel_probe_ip":"10.77.0.1/32"})",
                    "invalid_tunnel_probe_ip"},
        RefusalCase{"probe_ip_ipv6", R"({"tunnel_probe_ip":"fd00::1"})",
                    "invalid_tunnel_probe_ip"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::testing
