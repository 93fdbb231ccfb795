// The development back end's building blocks; the session rules are in session_requests_test.cpp,
// the rest of its REST behaviour is exercised end to end by the client's suites.
#include <gtest/gtest.h>

#include <fstream>

#include "address_pool.h"
#include "backend.h"
#include "crypto.h"
#include "options.h"
#include "release_signing.h"
#include "sample_data.h"
#include "wireguard_key.h"
#include "wireguard_node.h"

namespace devserver {
namespace {

// 32 bytes make 43 symbols and one "=". The last symbol carries only four data bits, so its two
// low bits must be zero: E is 000100, F is 000101.
TEST(WireGuardKey, AcceptsOnlyCanonicalBase64Of32Bytes) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"q0UMEGbSZ2Y7+8I15myR79aZ7y/hL58Ua8FA6bzW/lE=", true},
      {"q0UMEGbSZ2Y7+8I15myR79aZ7y/hL58Ua8FA6bzW/lF=", false},    // stray bits in the last symbol
      {"q0UMEGbSZ2Y7+8I15myR79aZ7y/hL58Ua8FA6bzW/lE", false},     // padding missing
      {"q0UMEGbSZ2Y7+8I15myR79aZ7y/hL58Ua8FA6bzW/lEA", false},    // 33 bytes
      {"q0UMEGbSZ2Y7+8I15myR79aZ7y/hL58Ua8FA6bzW/l==", false},    // 31 bytes
      {"q0UMEGbSZ2Y7-8I15myR79aZ7y_hL58Ua8FA6bzW/lE=", false},    // URL-safe alphabet
      {"q0UMEGbSZ2Y7+8I15myR79aZ7y/hL58Ua8FA6bzW/lE=\n", false},  // trailing line feed
      {"", false},
  };
  // The streamed text names the failing case, since all share one line.
  for (const Case& c : cases) EXPECT_EQ(IsWireGuardKey(c.text), c.valid) << c.text;
}

// A /29 spans .0 to .7. Without the network address, the node's .1 and the broadcast .7, five
// hosts remain.
TEST(AddressPool, HandsOutTheLowestFreeHostAndTakesItBack) {
  auto pool = AddressPool::Parse("10.77.0.0/29");  // hosts .2 to .6 for clients
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->Take(), "10.77.0.2/32");
  EXPECT_EQ(pool->Take(), "10.77.0.3/32");
  pool->Release("10.77.0.2/32");
  // The returned .2 comes before the untouched .4, which shows that the lowest free host is chosen
  // and not the next in turn.
  EXPECT_EQ(pool->Take(), "10.77.0.2/32");
  EXPECT_EQ(pool->Take(), "10.77.0.4/32");
  EXPECT_EQ(pool->Take(), "10.77.0.5/32");
  EXPECT_EQ(pool->Take(), "10.77.0.6/32");
  EXPECT_EQ(pool->Take(), std::nullopt);  // never the broadcast address
}

// In order: no prefix length, too few hosts, too wide a prefix, trailing text, IPv6, an address of
// three parts, and nothing at all.
TEST(AddressPool, RefusesWhatIsNotAUsableIpv4Prefix) {
  for (const char* text :
       {"10.77.0.0", "10.77.0.0/30", "10.77.0.0/7", "10.77.0.0/16x", "fd00::/64", "10.77.0/16", ""})
    EXPECT_FALSE(AddressPool::Parse(text)) << text;
  EXPECT_TRUE(AddressPool::Parse("10.77.3.9/16"));  // host bits are ignored
}

TEST(AddressPool, KeepsTheFirstHostForTheNodeSide) {
  EXPECT_EQ(AddressPool::Parse("10.77.0.0/16")->NodeAddress(), "10.77.0.1");
  EXPECT_EQ(AddressPool::Parse("10.77.3.9/24")->NodeAddress(), "10.77.3.1");
}

TEST(Options, ReadsTheNodeTunnelAddress) {
  std::string error;
  const auto given = ParseOptions({"--node-tunnel-ip", "10.77.0.1"}, error);
  ASSERT_TRUE(given) << error;
  EXPECT_EQ(given->node_tunnel_ip.mode, Announced<std::string>::Mode::Given);
  EXPECT_EQ(given->node_tunnel_ip.value, "10.77.0.1");
  const auto omitted = ParseOptions({"--node-tunnel-ip", "omit"}, error);
  ASSERT_TRUE(omitted) << error;
  EXPECT_EQ(omitted->node_tunnel_ip.mode, Announced<std::string>::Mode::Omitted);
  // Without the flag the mode must stay Actual, which is distinct from both an address and "omit".
  EXPECT_EQ(ParseOptions({}, error)->node_tunnel_ip.mode, Announced<std::string>::Mode::Actual);
  // Three parts, a host name and an IPv6 address: each fails the IPv4 parse.
  for (const char* refused : {"10.77.0", "node.test", "fe80::1"}) {
    EXPECT_FALSE(ParseOptions({"--node-tunnel-ip", refused}, error)) << refused;
  }
}

TEST(Password, VerifiesOnlyTheHashedPassword) {
  const PasswordHash stored = HashPassword("Member-2025!", 1000);
  // 64 hex digits are a 32-byte digest.
  EXPECT_EQ(stored.digest_hex.size(), 64u);
  EXPECT_TRUE(VerifyPassword("Member-2025!", stored));
  EXPECT_FALSE(VerifyPassword("member-2025!", stored));
  EXPECT_FALSE(VerifyPassword("", stored));
  PasswordHash damaged = stored;
  // "zz" is not hexadecimal, so even the right password must be answered with false.
  damaged.salt_hex = "zz";
  EXPECT_FALSE(VerifyPassword("Member-2025!", damaged));
}

TEST(Options, ReadsTheReleaseAnnouncements) {
  std::string error;
  const auto options =
      ParseOptions({"--port", "8787", "--release-version", "0.6.0-beta", "--release-mandatory",
                    "--announce-size", "omit", "--announce-sha256", "ABC"},
                   error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->port, 8787);
  // Comparing the optional itself also proves it was set, because an empty one never equals a
  // value.
  EXPECT_EQ(options->release_version, "0.6.0-beta");
  // Compared with true on purpose: testing the optional alone would also pass if it held false.
  EXPECT_EQ(options->release_mandatory, true);
  EXPECT_EQ(options->announce_size.mode, Announced<int64_t>::Mode::Omitted);
  EXPECT_EQ(options->announce_sha256.mode, Announced<std::string>::Mode::Given);
  // "ABC" is no real digest; it must come through unchanged.
  EXPECT_EQ(options->announce_sha256.value, "ABC");

  const auto defaults = ParseOptions({}, error);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->port, 0);
  EXPECT_EQ(defaults->announce_size.mode, Announced<int64_t>::Mode::Actual);
}

// A probe needs its node and a loss rate from 0 to 1. Round trip and jitter are whole numbers, and
// may be missing only when the loss is 1, as no echo came back to measure.
TEST(SessionProbes, FiguresWhereEchoesCameBackLossAlone) {
  struct Case {
    const char* probes;
    bool valid;
  };
  const Case cases[] = {
      {R"([])", true},
      {R"([{"node_id":"a","rtt_ms":37,"jitter_ms":4,"loss_rate":0.333}])", true},
      {R"([{"node_id":"a","rtt_ms":37,"jitter_ms":0,"loss_rate":0},{"node_id":"b","loss_rate":1}])",
       true},
      {R"([{"node_id":"b","loss_rate":0.5}])", false},            // answered, figures missing
      {R"([{"node_id":"a","rtt_ms":37,"loss_rate":0}])", false},  // jitter missing
      {R"([{"node_id":"a","rtt_ms":-1,"jitter_ms":0,"loss_rate":0}])", false},
      {R"([{"node_id":"a","rtt_ms":3.5,"jitter_ms":0,"loss_rate":0}])", false},
      {R"([{"node_id":"a","rtt_ms":1,"jitter_ms":0,"loss_rate":1.5}])", false},
      {R"([{"rtt_ms":1,"jitter_ms":0,"loss_rate":0}])", false},  // no node
      {R"([{"node_id":"a","rtt_ms":1,"jitter_ms":0}])", false},  // no loss
      {R"({"node_id":"a"})", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValidProbes(nlohmann::json::parse(c.probes)), c.valid) << c.probes;
}

TEST(Options, ReadsTheSessionBounds) {
  std::string error;
  const auto options =
      ParseOptions({"--confirm-within-s", "2", "--session-answer-delay-ms", "1500"}, error);
  ASSERT_TRUE(options) << error;
  // 2 and 1500 differ from the defaults of 120 and 0, so these checks cannot pass unless the flags
  // were read.
  EXPECT_EQ(options->confirm_within_s, 2);
  EXPECT_EQ(options->session_answer_delay_ms, 1500);
  const auto defaults = ParseOptions({}, error);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->confirm_within_s, 120);
  EXPECT_EQ(defaults->session_answer_delay_ms, 0);
}

TEST(Options, RefusesUsageErrors) {
  // The pairs around each limit matter: 65536 and 60001 lie just above the highest accepted
  // values, 0 and -1 just below the lowest.
  const std::vector<std::vector<std::string>> refused = {
      {"--port"},
      {"--port", "65536"},
      {"--port", "80x"},
      {"--cert", "c.pem"},
      {"--announce-size", "big"},
      {"--node-public-key", "short"},
      {"--listen", "0.0.0.0"},
      {"--confirm-within-s", "0"},
      {"--confirm-within-s", "2m"},
      {"--session-answer-delay-ms", "-1"},
      {"--session-answer-delay-ms", "60001"},
  };
  for (const auto& args : refused) {
    // Fresh for each case: ParseOptions leaves old text alone, so a message from the case before
    // would hide a missing one.
    std::string error;
    EXPECT_FALSE(ParseOptions(args, error)) << args.front();
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace devserver

// Stands outside the namespace, hence the qualified names. Keys travel as lower-case hex here, not
// as Base64, and an empty line ends each request; comparing whole strings checks the line order as
// well.
TEST(WireGuardNode, SpeaksTheUserspaceControlProtocol) {
  // Base64 of the bytes 0..31.
  const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  const std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  EXPECT_EQ(devserver::AddPeerRequest(key, "10.77.0.2/32"),
            "set=1\npublic_key=" + hex + "\nreplace_allowed_ips=true\nallowed_ip=10.77.0.2/32\n\n");
  // Removal names the peer by its key alone, so no address is passed.
  EXPECT_EQ(devserver::RemovePeerRequest(key), "set=1\npublic_key=" + hex + "\nremove=true\n\n");
}

namespace devserver {
namespace {

// Expiry and signature are separate switches: a tampered document can be expired as well.
TEST(Options, ReadsTheReleaseSignature) {
  std::string error;
  const auto tampered =
      ParseOptions({"--release-signature", "tampered", "--release-expired"}, error);
  ASSERT_TRUE(tampered) << error;
  EXPECT_EQ(tampered->release_signature, ReleaseSignature::Tampered);
  EXPECT_TRUE(tampered->release_expired);
  const auto defaults = ParseOptions({}, error);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->release_signature, ReleaseSignature::Signed);
  EXPECT_FALSE(defaults->release_expired);
  // An unknown word and a missing value take different paths in the parser, and both must refuse.
  EXPECT_FALSE(ParseOptions({"--release-signature", "forged"}, error));
  EXPECT_FALSE(ParseOptions({"--release-signature"}, error));
}

// The public key the client's build trusts by default is the one of the development key.
TEST(ReleaseSigning, DevelopmentKeyFilesBelongTogether) {
  std::string error;
  const std::optional<SigningKey> key = SigningKey::FromFile(QUORVANE_TEST_RELEASE_KEY, error);
  ASSERT_TRUE(key) << error;
  std::ifstream public_file(QUORVANE_TEST_RELEASE_PUBLIC_KEY);
  std::string public_key;
  // getline drops the line end, leaving bare Base64. A failed read stops the test here, before an
  // empty string is compared.
  ASSERT_TRUE(std::getline(public_file, public_key));
  EXPECT_EQ(key->PublicKeyBase64(), public_key);
}

// Nothing, 31 bytes, a good seed with an extra character, and plain text. The 31-byte seed also
// has 44 characters, so the length of the text cannot tell it apart.
TEST(ReleaseSigning, KeyFilesMustHoldASeed) {
  for (const char* seed : {"", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==",
                           "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=x", "not base64 at all"})
    EXPECT_FALSE(SigningKey::FromSeedBase64(seed)) << seed;
  EXPECT_TRUE(SigningKey::FromSeedBase64("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="));
}

// RFC 8032's first test vector: the empty message under its seed, so the signing is Ed25519.
TEST(ReleaseSigning, SignsEd25519) {
  const auto key = SigningKey::FromSeedBase64("nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=");
  ASSERT_TRUE(key);
  // Checked apart from the signature, so a failure shows whether deriving the key or signing went
  // wrong.
  EXPECT_EQ(key->PublicKeyBase64(), "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  EXPECT_EQ(
      key->SignBase64(""),
      "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==");
}

// Ed25519 gives the same signature for the same key and bytes, so an equal signature means the
// signed bytes did not change and a different one means they did.
TEST(ReleaseSigning, SignsTheCanonicalMembersOnly) {
  const auto key = SigningKey::FromSeedBase64("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  ASSERT_TRUE(key);
  nlohmann::json document = {{"version", "0.6.0"},
                             {"platform", "windows-x64"},
                             {"channel", "stable"},
                             {"download_url", "https://x/s.exe"},
                             {"sha256", std::string(64, 'a')},
                             {"size_bytes", 10},
                             {"mandatory", false},
                             {"expires_at", "2027-01-01T00:00:00Z"},
                             {"release_notes", "a"}};
  std::string error;
  ASSERT_TRUE(SignReleaseDocument(document, *key, error)) << error;
  const std::string signature = document["signature"];
  // 64 bytes are 22 Base64 groups of four, the last one padded.
  EXPECT_EQ(signature.size(), 88u);

  document["release_notes"] = "b";  // display text only
  // The document already carries a signature by now; getting the same one again shows that the old
  // one is not part of the signed bytes.
  ASSERT_TRUE(SignReleaseDocument(document, *key, error));
  EXPECT_EQ(document["signature"], signature);
  // The counterpart: without a change that does alter the signature, the check above would also
  // pass if nothing were covered.
  document["size_bytes"] = 11;
  ASSERT_TRUE(SignReleaseDocument(document, *key, error));
  EXPECT_NE(document["signature"], signature);

  document.erase("expires_at");
  EXPECT_FALSE(SignReleaseDocument(document, *key, error));
  // The message must name the missing member, not just report failure.
  EXPECT_NE(error.find("expires_at"), std::string::npos);
}

}  // namespace
}  // namespace devserver

TEST(SampleData, ProbeHostFollowsAReplacedEndpointOnlyFromLoopback) {
  struct Case {
    const char* probe;
    const char* endpoint;
    const char* expected;  // nullptr: no probe_host at all
  };
  // Both loopback forms count. The port is cut off, and an IPv6 host loses its brackets as well:
  // "[2001:db8::1]:51820" gives "2001:db8::1".
  const Case cases[] = {
      {"127.0.0.1", "198.51.100.1:51820", "198.51.100.1"},
      {"127.0.0.1", "[2001:db8::1]:51820", "2001:db8::1"},
      {"::1", "node.example.test:51820", "node.example.test"},
      {"192.0.2.11", "198.51.100.1:51820", "192.0.2.11"},  // the dead sample stays dead
      {nullptr, "198.51.100.1:51820", nullptr},
  };
  for (const Case& c : cases) {
    devserver::Node node;
    // A list of pairs that start with a string becomes a JSON object, which the member access
    // below needs.
    node.listing = {{"id", "n"}};
    if (c.probe) node.listing["probe_host"] = c.probe;
    node.endpoint = c.endpoint;
    devserver::PointProbeAtEndpoint(node);
    // The null case is kept apart because there is no text to compare: the call must not add a
    // probe_host where the data had none. In the other branch a lost member reads as "" and fails
    // the comparison.
    if (c.expected)
      EXPECT_EQ(node.listing.value("probe_host", ""), c.expected) << c.probe << " " << c.endpoint;
    else
      EXPECT_FALSE(node.listing.contains("probe_host"));
  }
}
