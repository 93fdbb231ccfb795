/*
 * Feeds literal strings to the decimal, IPv4, IPv6 and prefix parsers and compares what comes back
 * with a hand-written value or with no value at all. The first three parsers are checked by loops
 * over local tables, where a failing row prints its text and the loop goes on. The prefix table is
 * instantiated as parameterised tests instead, so its rows run as separate tests. Bytes builds the
 * sixteen-byte addresses that the IPv6 and prefix tests expect.
 */
#include <gtest/gtest.h>

#include "core/address_text.h"
#include "core/decimal.h"
#include "core/ip_prefix.h"

namespace quorvane::core {
namespace {

TEST(ParseDecimalInt32Test, FollowsTheStringToIntegerRules) {
  struct Case {
    std::string_view text;
    // No value covers both text without a number and a number out of range. 2147483648 is one past
    // INT32_MAX and gives nothing; it is not clamped to the limit.
    std::optional<int32_t> expected;
  };
  // Leading whitespace is skipped, one sign may follow, and reading ends at the first character
  // that is not a digit, so "12abc" gives 12. A digit must follow the sign directly, which is why
  // "+ 1" gives nothing.
  const Case cases[] = {
      {"8", 8},
      {"  \t\n\v\f\r24", 24},
      {"+7", 7},
      {"-1", -1},
      {"8 trailing text", 8},
      {"12abc", 12},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"-", std::nullopt},
      {"+ 1", std::nullopt},
      {" ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDecimalInt32(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(ParseIpv4AddressTest, AcceptsOnlyStrictDottedDecimal) {
  EXPECT_EQ(ParseIpv4Address("203.0.113.7"), (std::array<uint8_t, 4>{203, 0, 113, 7}));
  // The empty braces are four zero bytes, so this asks for a present value of zero, which is not
  // the same as a refusal.
  EXPECT_EQ(ParseIpv4Address("0.0.0.0"), (std::array<uint8_t, 4>{}));
  EXPECT_EQ(ParseIpv4Address("255.255.255.255"), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  // Unlike the decimal parser, this one must use up the whole text: a trailing space or "/8"
  // refuses it. Leading zeros are refused too, so "01" is not read as 1.
  for (std::string_view bad :
       {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "01.2.3.4", "1.2.3.04", "1..3.4", "1.2.3.", ".1.2.3",
        " 1.2.3.4", "1.2.3.4 ", "0x1.2.3.4", "1.2.3.-4", "1.2.3.4/8", "1111.2.3.4"}) {
    EXPECT_FALSE(ParseIpv4Address(bad)) << '"' << bad << '"';
  }
}

// Lays the groups out high byte first. Pass exactly eight: a ninth would write past the array, and
// missing ones leave zeros at the end, not where "::" stood.
std::array<uint8_t, 16> Bytes(std::initializer_list<uint16_t> groups) {
  std::array<uint8_t, 16> bytes{};
  std::size_t i = 0;
  for (uint16_t group : groups) {
    bytes[i++] = static_cast<uint8_t>(group >> 8);
    // The cast keeps the low eight bits: 0xdb8 is stored as 0x0d by the line before and 0xb8 here.
    bytes[i++] = static_cast<uint8_t>(group);
  }
  return bytes;
}

TEST(ParseIpv6AddressTest, AcceptsTheTextFormsOfAddresses) {
  struct Case {
    std::string_view text;
    std::array<uint8_t, 16> expected;
  };
  const Case cases[] = {
      {"::", Bytes({0, 0, 0, 0, 0, 0, 0, 0})},
      {"::1", Bytes({0, 0, 0, 0, 0, 0, 0, 1})},
      {"1::", Bytes({1, 0, 0, 0, 0, 0, 0, 0})},
      {"2001:db8::7", Bytes({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7})},
      {"2001:DB8:0:0:1:2:3:4", Bytes({0x2001, 0xdb8, 0, 0, 1, 2, 3, 4})},
      {"1:2:3:4:5:6:7::", Bytes({1, 2, 3, 4, 5, 6, 7, 0})},
      {"::2:3:4:5:6:7:8", Bytes({0, 2, 3, 4, 5, 6, 7, 8})},
      {"1:2::7:8", Bytes({1, 2, 0, 0, 0, 0, 7, 8})},
      {"::ffff:192.0.2.1", Bytes({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201})},
      {"1:2:3:4:5:6:1.2.3.4", Bytes({1, 2, 3, 4, 5, 6, 0x0102, 0x0304})},
      {"fe80::0001", Bytes({0xfe80, 0, 0, 0, 0, 0, 0, 1})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseIpv6Address(c.text), c.expected) << c.text;
  }
}

TEST(ParseIpv6AddressTest, RefusesMalformedText) {
  // "::" beside eight full groups is refused because no group is left for it. Seven groups and a
  // dotted tail would make nine.
  for (std::string_view bad : {"",
                               ":",
                               ":::",
                               "1:2:3:4:5:6:7",
                               "1:2:3:4:5:6:7:8:9",
                               "1:2:3:4:5:6:7:8::",
                               "::1:2:3:4:5:6:7:8",
                               "1::2::3",
                               ":1::",
                               "1:",
                               "1::2:",
                               "12345::",
                               "g::",
                               "1.2.3.4",
                               "::1.2.3",
                               "::1.2.3.04",
                               "1:2:3:4:5:6:7:1.2.3.4",
                               "fe80::1%eth0",
                               "[::1]",
                               " ::1",
                               "::1 "}) {
    EXPECT_FALSE(ParseIpv6Address(bad)) << '"' << bad << '"';
  }
}

struct PrefixCase {
  std::string_view text;
  bool valid;
  // Refused rows leave family and length at zero; the test returns before comparing them.
  uint16_t family = 0;
  uint8_t length = 0;
};

class ParseIpPrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(ParseIpPrefixTest, AcceptsOrRefuses) {
  const auto prefix = ParseIpPrefix(GetParam().text);
  ASSERT_EQ(prefix.has_value(), GetParam().valid) << GetParam().text;
  // A refused row is finished here, as there is no prefix to dereference below.
  if (!prefix) return;
  EXPECT_EQ(prefix->family, GetParam().family);
  EXPECT_EQ(prefix->prefix_length, GetParam().length);
  // The padding has to be zero because BuildConfigurationTest compares prefixes as raw 24-byte
  // blocks.
  EXPECT_EQ(prefix->padding, (std::array<uint8_t, 5>{}));
}

// The address part is strict, while the length follows the decimal rules: "/ 8" and "/8 and more"
// pass, but a space before the slash does not. The length may reach 32 for IPv4 and 128 for IPv6.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIpPrefixTest,
    ::testing::Values(PrefixCase{"10.0.0.0/8", true, 2, 8},
                      PrefixCase{"10.0.0.0/8 and more", true, 2, 8},
                      PrefixCase{"10.0.0.0/ 8", true, 2, 8}, PrefixCase{"10.0.0.0/32", true, 2, 32},
                      PrefixCase{"0.0.0.0/0", true, 2, 0}, PrefixCase{"::/0", true, 23, 0},
                      PrefixCase{"2001:db8::/128", true, 23, 128}, PrefixCase{"10.0.0.0/33", false},
                      PrefixCase{"10.0.0.0", false}, PrefixCase{"10.0.0.0/x", false},
                      PrefixCase{"10.0.0.0/", false}, PrefixCase{"10.0.0.0/-1", false},
                      PrefixCase{"10.0.0.0/4294967304", false},  // 2^32 + 8: no wrap-around
                      PrefixCase{"10.0.0.0/2147483648", false}, PrefixCase{"2001:db8::/129", false},
                      PrefixCase{"/8", false}, PrefixCase{"", false}, PrefixCase{"10.0.0/8", false},
                      PrefixCase{"10.0.0.0 /8", false}, PrefixCase{"example.com/8", false}));

TEST(ParseIpPrefixTest, KeepsAddressBitsAndClearsTheRest) {
  const auto v4 = ParseIpPrefix("10.1.2.3/8");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->address, (std::array<uint8_t, 16>{10, 1, 2, 3}));  // host bits kept, rest zero

  const auto v6 = ParseIpPrefix("2001:db8::7/64");
  ASSERT_TRUE(v6);
  // The final 7 lies beyond the first 64 bits and still survives: the length does not mask the
  // address.
  EXPECT_EQ(v6->address, Bytes({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7}));
}

}  // namespace
}  // namespace quorvane::core
