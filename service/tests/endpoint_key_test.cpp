/*
 * Tests how the text of an endpoint becomes a socket address, how a Base64 text becomes a 32-byte
 * key, and which key values count as low-order points. The endpoint tests drive ResolveEndpoint
 * through a fixture whose fake resolver and text converter share one call log. They check the
 * returned address and error code, and also whether a lookup took place and was cleaned up after.
 * Hosts, injected errors and log entries pile up within a test, but each test gets a new fixture.
 * The key tests need no fixture and build their own fake platform when they decode.
 */
#include <gtest/gtest.h>

#include "core/address_text.h"
#include "core/endpoint.h"
#include "core/key_decoding.h"
#include "endpoint_cases.h"
#include "fake_platform.h"
#include "platform/win_error.h"
#include "test_documents.h"

namespace quorvane::testing {
namespace {

using core::DecodeKey;
using core::ResolveEndpoint;

class ResolveEndpointTest : public ::testing::Test {
 protected:
  // error_ is cleared first, so a code found there afterwards comes from this call and not from an
  // earlier one in the same test.
  std::optional<platform::SocketAddress> Resolve(std::string_view endpoint) {
    error_.clear();
    return ResolveEndpoint(fake_.resolver_fake, fake_.text_fake, endpoint, error_);
  }
  FakePlatform fake_;
  std::string error_;
};

TEST_F(ResolveEndpointTest, ResolvesHostAndPortForUdp) {
  const auto address = Resolve("203.0.113.7:443");
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, Ipv4SocketAddress({203, 0, 113, 7}, 443));
  EXPECT_EQ(fake_.log.names({"WSA", "GetAddrInfoW"}),
            (std::vector<std::string>{"WSAStartup", "GetAddrInfoW", "WSACleanup"}));
  const auto calls = fake_.log.calls();
  const auto lookup = std::find_if(calls.begin(), calls.end(),
                                   [](const Call& c) { return c.name == "GetAddrInfoW"; });
  // Pins the lookup's arguments: family 0 leaves IPv4 and IPv6 both open, while datagram sockets
  // and protocol 17 (UDP) narrow the results to the transport in use. A changed hint or timeout
  // shows up here.
  EXPECT_EQ(lookup->detail, "203.0.113.7 443 flags=0 family=0 socktype=2 protocol=17 timeout=3000");
  EXPECT_EQ(fake_.resolver_fake.started(), 0);
}

TEST_F(ResolveEndpointTest, SplitsAtTheLastColonSoIpv6NeedsNoBrackets) {
  platform::SocketAddress v6;
  v6.family = platform::kAfInet6;
  v6.ipv6_address()[0] = 0x20;
  v6.ipv6_address()[15] = 7;
  // The registered host is the text before the last colon, so splitting at an earlier one would
  // look up a name the fake was never given.
  fake_.resolver_fake.AddHost("2001:db8::7", {v6});
  const auto address = Resolve("2001:db8::7:51820");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->family, platform::kAfInet6);
  // The port is stored high byte first: 0xca6c = 202 * 256 + 108 = 51820.
  EXPECT_EQ(address->port, (std::array<uint8_t, 2>{0xca, 0x6c}));  // 51820
}

TEST_F(ResolveEndpointTest, TakesABracketedIpv6Address) {
  platform::SocketAddress v6;
  v6.family = platform::kAfInet6;
  v6.ipv6_address()[15] = 7;
  fake_.resolver_fake.AddHost("2001:db8::7", {v6});
  const auto address = Resolve("[2001:db8::7]:51820");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->family, platform::kAfInet6);
  EXPECT_EQ(address->port, (std::array<uint8_t, 2>{0xca, 0x6c}));  // 51820
  const auto calls = fake_.log.calls();
  const auto lookup = std::find_if(calls.begin(), calls.end(),
                                   [](const Call& c) { return c.name == "GetAddrInfoW"; });
  // The brackets are gone from the host by the time it reaches the resolver.
  EXPECT_EQ(lookup->detail,
            "2001:db8::7 51820 flags=0 family=0 socktype=2 protocol=17 timeout=3000");
}

TEST_F(ResolveEndpointTest, RefusesBracketsThatDoNotCloseBeforeThePort) {
  fake_.resolver_fake.AddHost("", {Ipv4SocketAddress({192, 0, 2, 99})});
  // In order: no port at all, a bracket that never closes, no colon after the bracket, nothing
  // between the brackets, and nothing after the colon.
  for (std::string_view endpoint :
       {"[2001:db8::7]", "[2001:db8::7:51820", "[2001:db8::7]51820", "[]:51820", "[::1]:"}) {
    EXPECT_FALSE(Resolve(endpoint)) << endpoint;
  }
  EXPECT_EQ(fake_.log.count("GetAddrInfoW"), 0);
}

TEST_F(ResolveEndpointTest, UsesTheFirstResultOfAName) {
  platform::SocketAddress v6;
  v6.family = platform::kAfInet6;
  v6.ipv6_address()[0] = 0x20;
  v6.ipv6_address()[15] = 1;
  // The two results differ in family, so the family alone tells which of them was taken.
  fake_.resolver_fake.AddHost("node.example.test", {v6, Ipv4SocketAddress({198, 51, 100, 4})});
  const auto address = Resolve("node.example.test:443");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->family, platform::kAfInet6);
}

TEST_F(ResolveEndpointTest, RefusesTextsWithoutHostOrPortBeforeResolving) {
  fake_.resolver_fake.AddHost("", {Ipv4SocketAddress({192, 0, 2, 99})});
  // The last two texts hold bytes that are not valid UTF-8: 0xff 0xfe in the host, and in the port
  // 0xc0 0x80, an overlong form of the zero character.
  for (std::string_view endpoint :
       {"", "198.51.100.4", ":443", "203.0.113.7:", "\xff\xfe:443", "203.0.113.7:\xc0\x80"}) {
    EXPECT_FALSE(Resolve(endpoint)) << endpoint;
  }
  EXPECT_EQ(fake_.log.count("GetAddrInfoW"), 0);
  EXPECT_EQ(fake_.log.count("WSAStartup"), 0);
}

TEST_F(ResolveEndpointTest, RefusesPortsAResolverWouldWrapAndAddressesThatAreNeverAPeer) {
  // These hosts are registered so that their lookup succeeds and the refusal has to come from
  // judging the address.
  fake_.resolver_fake.AddHost("0.0.0.0", {Ipv4SocketAddress({0, 0, 0, 0})});
  fake_.resolver_fake.AddHost("255.255.255.255", {Ipv4SocketAddress({255, 255, 255, 255})});
  fake_.resolver_fake.AddHost("::", {platform::SocketAddress{platform::kAfInet6}});
  fake_.resolver_fake.AddHost("any.example.test", {Ipv4SocketAddress({0, 0, 0, 0})});
  // Cut to 16 bits, 65536 would become 0 and 99999 would become 34463. The port must also be plain
  // digits, so a sign, a space, a hex form, a service name and leading zeros are refused. ":::443"
  // splits at its last colon into the host "::" and port 443.
  for (std::string_view endpoint :
       {"203.0.113.7:0", "203.0.113.7:65536", "203.0.113.7:99999", "203.0.113.7:-1",
        "203.0.113.7:+443", "203.0.113.7: 443", "203.0.113.7:0x1bb", "203.0.113.7:https",
        "203.0.113.7:000443", "0.0.0.0:443", "255.255.255.255:443", ":::443",
        "any.example.test:443"}) {
    EXPECT_FALSE(Resolve(endpoint)) << endpoint;
    EXPECT_EQ(error_, "invalid_endpoint") << endpoint;
  }
  // Both ends of the accepted range, 1 and 65535, still resolve.
  EXPECT_TRUE(Resolve("203.0.113.7:65535"));
  EXPECT_TRUE(Resolve("203.0.113.7:1"));
  EXPECT_EQ(fake_.resolver_fake.started(), 0);
}

// What a resolver answers for `text`, an address in standard form.
platform::SocketAddress ResolvedAddress(std::string_view text) {
  platform::SocketAddress address;
  if (const auto v4 = core::ParseIpv4Address(text)) {
    address.family = platform::kAfInet;
    std::copy(v4->begin(), v4->end(), address.ipv4_address().begin());
  } else if (const auto v6 = core::ParseIpv6Address(text)) {
    // An IPv4-mapped text stays a 16-byte IPv6 address here, which leaves the unwrapping to
    // ResolveEndpoint.
    address.family = platform::kAfInet6;
    std::copy(v6->begin(), v6->end(), address.ipv6_address().begin());
  }
  return address;
}

TEST_F(ResolveEndpointTest, RefusesWhatIsNeverAPeerInEverySpelling) {
  for (const EndpointCase& c : kEndpointCases) {
    const std::string_view host = c.endpoint.starts_with('[')
                                      ? c.endpoint.substr(1, c.endpoint.find(']') - 1)
                                      : c.endpoint.substr(0, c.endpoint.rfind(':'));
    if (!c.resolves_to.empty()) {
      fake_.resolver_fake.AddHost(std::string(host), {ResolvedAddress(c.resolves_to)});
    }
    // The log keeps growing over the table, so each case compares the count before and after its
    // own call.
    const int lookups = fake_.log.count("GetAddrInfoW");
    // error_ is passed by reference and read only inside the callee, after Resolve has filled it,
    // so the order in which the arguments are evaluated does not matter.
    ExpectEndpointOutcome(c, Resolve(c.endpoint), error_);
    // A host that resolves to a refused address still costs one lookup; a text refused by its form
    // costs none.
    EXPECT_EQ(fake_.log.count("GetAddrInfoW") - lookups, c.resolves_to.empty() ? 0 : 1)
        << c.endpoint;
  }
}

TEST_F(ResolveEndpointTest, JudgesTheAddressANameResolvesTo) {
  fake_.resolver_fake.AddHost("relay.example.test", {ResolvedAddress("127.0.0.1")});
  fake_.resolver_fake.AddHost("group.example.test", {ResolvedAddress("ff05::2")});
  fake_.resolver_fake.AddHost("mapped.example.test", {ResolvedAddress("::ffff:203.0.113.9")});
  EXPECT_FALSE(Resolve("relay.example.test:51820"));
  EXPECT_FALSE(Resolve("group.example.test:51820"));
  const auto mapped = Resolve("mapped.example.test:51820");
  ASSERT_TRUE(mapped);
  // Equality with a plain IPv4 address shows that the mapped form was unwrapped and the port kept.
  EXPECT_EQ(*mapped, Ipv4SocketAddress({203, 0, 113, 9}, 51820));
  // Names whose last label only looks like a number part are names.
  fake_.resolver_fake.AddHost("node-1.example.0x", {ResolvedAddress("203.0.113.10")});
  fake_.resolver_fake.AddHost("10x.example.test", {ResolvedAddress("203.0.113.11")});
  EXPECT_TRUE(Resolve("10x.example.test:51820"));
  EXPECT_FALSE(Resolve("node-1.example.0x:51820"));  // "0x" alone is a hex number to a resolver
}

TEST_F(ResolveEndpointTest, ASlowResolverAndAStopHaveTheirOwnCodes) {
  fake_.log.FailAt("GetAddrInfoW", platform::kWsaEtimedout);
  EXPECT_FALSE(Resolve("node.example.test:443"));
  EXPECT_EQ(error_, "resolve_endpoint_timeout");

  // The same endpoint resolves in other tests, so the failure below comes from the cancellation
  // alone.
  fake_.resolver_fake.CancelAddrInfoLookups();
  EXPECT_FALSE(Resolve("203.0.113.7:443"));
  EXPECT_EQ(error_, "service_stopping");
  EXPECT_EQ(fake_.resolver_fake.started(), 0);
}

TEST_F(ResolveEndpointTest, FailsWhenTheResolverFailsAndAlwaysCleansUp) {
  EXPECT_FALSE(Resolve("unknown.example.test:443"));
  // A lookup that succeeds with no results must fail like one that finds no host.
  fake_.resolver_fake.AddHost("empty.example.test", {});
  EXPECT_FALSE(Resolve("empty.example.test:443"));
  fake_.log.FailAt("GetAddrInfoW", platform::kWsaTryAgain);
  EXPECT_FALSE(Resolve("203.0.113.7:443"));
  // One cleanup for each of the three failures: unknown host, empty result and injected error.
  EXPECT_EQ(fake_.log.count("WSACleanup"), 3);
  EXPECT_EQ(fake_.resolver_fake.started(), 0);
}

TEST_F(ResolveEndpointTest, FailsWithoutCleanupWhenWinsockDoesNotStart) {
  fake_.log.FailAt("WSAStartup", 10091);
  EXPECT_FALSE(Resolve("203.0.113.7:443"));
  EXPECT_EQ(fake_.log.count("GetAddrInfoW"), 0);
  // A WSAStartup that failed must not be paired with a WSACleanup.
  EXPECT_EQ(fake_.log.count("WSACleanup"), 0);
}

TEST(DecodeKeyTest, AcceptsExactlyThirtyTwoBytesOfStandardBase64) {
  FakePlatform fake;
  std::array<uint8_t, 32> key{};
  ASSERT_TRUE(DecodeKey(fake.text_fake, kPrivateKey, key));
  // The test key decodes to the bytes 0 to 31 in order, so a shifted or swapped byte is noticed.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(key[i], i);
  // 32 bytes take 44 Base64 characters: ten groups of three bytes, then two bytes and one padding
  // sign.
  EXPECT_EQ(fake.log.calls().back().detail, "chars=44 flags=1 capacity=32");

  // The last text uses '-' and '_' from the URL-safe alphabet, which standard Base64 does not
  // have.
  for (std::string_view bad :
       {kShortKey, kLongKey, std::string_view(""), std::string_view("not base64 at all"),
        std::string_view("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"),     // no padding
        std::string_view("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"),  // trailing newline
        std::string_view("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-_")}) {
    EXPECT_FALSE(DecodeKey(fake.text_fake, bad, key)) << bad;
  }
}

// A text that does not decode is recorded as a failure, but the caller still gets an array and
// goes on, since EXPECT_TRUE does not end the test.
std::array<uint8_t, 32> KeyOf(std::string_view base64) {
  FakePlatform fake;
  std::array<uint8_t, 32> key{};
  EXPECT_TRUE(DecodeKey(fake.text_fake, base64, key)) << base64;
  return key;
}

// The u-coordinates of small order, as the documented list gives them in Base64: 0, 1, the two
// points of order 8, p - 1, p and p + 1 (p = 2^255 - 19).
constexpr std::array<std::string_view, 7> kLowOrderKeys = {
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
    "4Ot6fDtBuK4WVuP68Z/EatoJjeucMrH9hmIFFl9JuAA=", "X5yVvKNQjCSx0LFVnIPvWwREXMRYHI6G2CJO3dCfEVc=",
    "7P///////////////////////////////////////38=", "7f///////////////////////////////////////38=",
    "7v///////////////////////////////////////38="};

TEST(LowOrderPointTest, RefusesEverySmallOrderPointAlsoWithTheIgnoredTopBitSet) {
  for (const std::string_view base64 : kLowOrderKeys) {
    std::array<uint8_t, 32> key = KeyOf(base64);
    EXPECT_TRUE(core::IsLowOrderPoint(key)) << base64;
    key[31] |= 0x80;  // X25519 masks it: the same point
    EXPECT_TRUE(core::IsLowOrderPoint(key)) << base64 << " with the top bit set";
    // A neighbour is a point of large order.
    key[31] &= 0x7f;
    // Keys are little-endian, so this flips the bit worth 2^120. The line above has already put
    // the top bit back to zero, as it is in every listed key, so the neighbour differs from the
    // listed point in this bit only.
    key[15] ^= 0x01;
    EXPECT_FALSE(core::IsLowOrderPoint(key)) << base64 << " with a bit changed";
  }
  EXPECT_FALSE(core::IsLowOrderPoint(KeyOf(kServerKey)));
  EXPECT_FALSE(core::IsLowOrderPoint(KeyOf("TY9jJNYpIAGsM7bnyVjY2w9o3T+MSrrLynT4qA6e9kg=")));
}

}  // namespace
}  // namespace quorvane::testing
