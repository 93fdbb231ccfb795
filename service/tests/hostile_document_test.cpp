// Documents a hostile back end or local account might send: each is refused with its own code
// before anything is created, and leaves nothing behind; what a document may not take (this
// machine's own networks) stays out of the tunnel; and only the top-level private_key is ever
// the tunnel's key.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/tunnel_blueprint.h"
#include "core/tunnel_session.h"
#include "fake_platform.h"
#include "protocol/control_frame.h"
#include "test_documents.h"

namespace quorvane::testing {
namespace {

using Strings = std::vector<std::string>;

// A valid document's members, in order, as raw JSON values.
using Members = std::vector<std::pair<std::string, std::string>>;

// Adds the quotes but escapes nothing, so `text` must hold no quote, backslash or control
// character of its own.
std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The baseline that each case changes in one respect. Its own text has to be accepted, since the
// refusal test starts it after every refused document. Keep private_key first and the addresses as
// they are: the tests below compare routes, key and endpoint with these values.
Members ValidMembers() {
  return {{"private_key", Quoted(kPrivateKey)},
          {"assigned_ip", Quoted("10.8.0.2/32")},
          {"server_public_key", Quoted(kServerKey)},
          {"endpoint", Quoted("203.0.113.7:443")},
          {"allowed_ips", R"(["10.0.0.0/8","203.0.113.0/24"])"}};
}

// Writes the members as one JSON object in the order given. Values go in raw, which lets a case
// put a number, null or an array where a string belongs; string values must therefore arrive
// already quoted.
std::string Text(const Members& members) {
  std::string text = "{";
  for (const auto& [name, value] : members) {
    // Anything beyond the opening brace means a member has been written, so the comma goes between
    // members only: two members give {"a":1,"b":2}, none gives {}.
    if (text.size() > 1) text += ',';
    text += Quoted(name) + ":" + value;
  }
  return text + "}";
}

// The valid document with one member's value replaced (nullopt: left out), and `more` members
// put in front (raw text, so they may repeat or nest anything).
std::string Hostile(const std::string& name, std::optional<std::string> value,
                    std::string more = {}) {
  // A `name` that is not among the valid members changes nothing. Cases that only want to add text
  // pass endpoint with its usual value, so the members in front are the sole difference from the
  // valid document.
  Members members;
  for (auto& member : ValidMembers()) {
    if (member.first != name) {
      members.push_back(member);
    } else if (value) {
      // With nullopt neither branch runs and the member is dropped; the others keep their order.
      members.emplace_back(name, *value);
    }
  }
  std::string text = Text(members);
  // Position 1 is right behind the opening brace, so `more` comes before every regular member:
  // "note":1 gives {"note":1,"private_key":... and so on. The comma is left out when no member
  // follows, as a trailing one would break the JSON.
  if (!more.empty()) text.insert(1, more + (members.empty() ? "" : ","));
  return text;
}

// Base64 of the all-zero key and of a point of order 8.
constexpr std::string_view kZeroKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
// X25519 private keys are clamped to multiples of 8, so a point of order 8 yields the same shared
// result for every private key. Such a key has the right length and decodes well, and has to be
// told apart by its value.
constexpr std::string_view kOrderEightKey = "4Ot6fDtBuK4WVuP68Z/EatoJjeucMrH9hmIFFl9JuAA=";
// A key of the back end's choosing.
constexpr std::string_view kBackEndKey = "QkFDS0VORC1DSE9TRU4tS0VZLUZPUi1USEUtVFVOTkVMIQ==";

// One refused document and the exact code expected for it. The optional fourth member changes the
// fake machine first, for refusals that depend on the machine's state as well as on the text.
struct HostileCase {
  // Also the suffix of the generated test's name, so it must be unique in the suite and made of
  // letters, digits and underscores.
  const char* name;
  std::string document;
  std::string code;
  // Does nothing by default, because the test calls it for every case and calling an empty
  // std::function throws.
  std::function<void(FakePlatform&)> arrange = [](FakePlatform&) {};
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

std::string Oversized() {
  // The padding alone is as long as the largest payload, so the members around it push the
  // document over the limit. It stays well-formed JSON with valid members, which leaves its length
  // as the only ground for refusal.
  return Hostile("endpoint", Quoted("203.0.113.7:443"),
                 R"("padding":")" + std::string(protocol::kMaxPayloadLength, ' ') + "\"");
}

// The machine's default route goes through 198.18.0.1, a gateway outside its on-link networks.
void GatewayOutsideTheLan(FakePlatform& fake) {
  platform::ForwardRow row;
  // On the physical adapter, so the route counts as the machine's own and not as one of the
  // tunnel's.
  row.interface_luid = fake.ip_fake.physical_luid;
  row.destination_prefix.prefix.family = platform::kAfInet;
  // The case assigned_a_gateway_outside_the_lan assigns this same address; change the two
  // together.
  row.next_hop = Ipv4SocketAddress({198, 18, 0, 1});
  fake.ip_fake.AddExistingRoute(row);
}

// Holds no state: the fake and the session are made inside the test, so cases cannot influence one
// another.
class HostileDocumentTest : public ::testing::TestWithParam<HostileCase> {};

// Runs each case in two steps on one session. The refused document must give its code and leave
// the log and the fake empty; then the valid document must start on that same session, which shows
// that the refusal left no half-made state. Destroying the session must finally clear away what
// the second start created.
TEST_P(HostileDocumentTest, IsRefusedWithItsCodeBeforeAnythingIsCreated) {
  FakePlatform fake;
  // Before the session exists, so the session sees the arranged machine from the beginning.
  GetParam().arrange(fake);
  std::string error;
  {
    // The inner scope ends the session's life before the last check, which looks at what its
    // destructor leaves.
    core::TunnelSession session(fake);
    EXPECT_FALSE(session.StartTunnel(GetParam().document, kAdministratorCaller, error));
    EXPECT_EQ(error, GetParam().code);
    EXPECT_FALSE(session.tunnel_up());
    // Nothing created: no module, no adapter, no route, no address, no split tunnel; not even
    // a dead predecessor's leftovers were looked for.
    for (const char* call : {"GetModuleFileNameW", "LoadLibraryExW", "WireGuardCreateAdapter",
                             "GetBestRoute2", "CreateIpForwardEntry2", "DeleteIpForwardEntry2",
                             "CreateUnicastIpAddressEntry", "CreateFileW", "FwpmEngineOpen0"}) {
      // These counts have to be taken before the valid document starts below, because a successful
      // start does create things.
      EXPECT_EQ(fake.log.count(call), 0) << call;
    }
    EXPECT_TRUE(fake.Leftovers().empty()) << ::testing::PrintToString(fake.Leftovers());

    // Nothing stale either: the next valid document starts.
    ASSERT_TRUE(session.StartTunnel(Text(ValidMembers()), kAdministratorCaller, error)) << error;
  }
  // Here the second start's adapter, routes and the rest must be gone too, through the destructor
  // alone, as nothing stops the tunnel explicitly.
  EXPECT_TRUE(fake.Leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Documents, HostileDocumentTest,
    ::testing::Values(
        // The shape of the document.
        HostileCase{"empty", "", "invalid_tunnel_config"},
        HostileCase{"oversized", Oversized(), "tunnel_config_too_large"},
        HostileCase{"not_an_object", "[" + Text(ValidMembers()) + "]", "malformed_tunnel_config"},
        HostileCase{"text_after_the_object", Text(ValidMembers()) + R"({"private_key":"x"})",
                    "malformed_tunnel_config"},
        HostileCase{"only_a_nested_private_key",
                    Hostile("private_key", std::nullopt,
                            R"("session":{"private_key":")" + std::string(kBackEndKey) + "\"}"),
                    "invalid_tunnel_config"},
        HostileCase{"key_names_as_values",
                    Hostile("private_key", std::nullopt,
                            R"("pa":"private_key","pb":")" + std::string(kBackEndKey) + "\""),
                    "invalid_tunnel_config"},
        HostileCase{
            "endpoint_named_in_a_value_only",
            Hostile("endpoint", std::nullopt, R"("note":"\"endpoint\":\"198.51.100.9:1\"")"),
            "invalid_tunnel_config"},
        HostileCase{"duplicate_private_key",
                    Hostile("endpoint", Quoted("203.0.113.7:443"),
                            R"("private_key":")" + std::string(kBackEndKey) + "\""),
                    "duplicate_document_member"},
        HostileCase{
            "duplicate_endpoint",
            Hostile("endpoint", Quoted("203.0.113.7:443"), R"("endpoint":"198.51.100.9:1")"),
            "duplicate_document_member"},
        HostileCase{
            "duplicate_allowed_ips",
            Hostile("endpoint", Quoted("203.0.113.7:443"), R"("allowed_ips":["0.0.0.0/0"])"),
            "duplicate_document_member"},
        HostileCase{"private_key_a_number", Hostile("private_key", "7"),
                    "invalid_document_member_type"},
        HostileCase{"private_key_an_object",
                    Hostile("private_key", R"({"value":")" + std::string(kPrivateKey) + "\"}"),
                    "invalid_document_member_type"},
        HostileCase{"endpoint_an_array", Hostile("endpoint", R"(["203.0.113.7:443"])"),
                    "invalid_document_member_type"},
        HostileCase{"assigned_ip_null", Hostile("assigned_ip", "null"),
                    "invalid_document_member_type"},
        HostileCase{"allowed_ips_a_string", Hostile("allowed_ips", Quoted("0.0.0.0/0")),
                    "invalid_document_member_type"},
        HostileCase{"allowed_ip_a_number", Hostile("allowed_ips", R"(["10.0.0.0/8",167772160])"),
                    "invalid_document_member_type"},
        HostileCase{"route_mode_true",
                    Hostile("endpoint", Quoted("203.0.113.7:443"), R"("route_mode":true)"),
                    "invalid_document_member_type"},
        HostileCase{"game_processes_a_string",
                    Hostile("endpoint", Quoted("203.0.113.7:443"),
                            R"("route_mode":"process-beta","game_processes":"game.exe")"),
                    "invalid_document_member_type"},
        // Keys.
        HostileCase{"private_key_not_base64", Hostile("private_key", Quoted("not base64 at all")),
                    "invalid_private_key"},
        HostileCase{"private_key_31_bytes", Hostile("private_key", Quoted(kShortKey)),
                    "invalid_private_key"},
        HostileCase{"server_key_not_base64", Hostile("server_public_key", Quoted("@@@@")),
                    "invalid_server_public_key"},
        HostileCase{"server_key_33_bytes", Hostile("server_public_key", Quoted(kLongKey)),
                    "invalid_server_public_key"},
        HostileCase{"server_key_all_zero", Hostile("server_public_key", Quoted(kZeroKey)),
                    "weak_server_public_key"},
        HostileCase{"server_key_of_order_eight",
                    Hostile("server_public_key", Quoted(kOrderEightKey)), "weak_server_public_key"},
        // The tunnel's address.
        HostileCase{"assigned_everything", Hostile("assigned_ip", Quoted("0.0.0.0/0")),
                    "invalid_assigned_address"},
        HostileCase{"assigned_without_length", Hostile("assigned_ip", Quoted("10.8.0.2")),
                    "invalid_assigned_address"},
        HostileCase{"assigned_ipv6", Hostile("assigned_ip", Quoted("fd00::2/64")),
                    "invalid_assigned_address"},
        HostileCase{"assigned_length_without_digits", Hostile("assigned_ip", Quoted("10.8.0.2/x")),
                    "invalid_assigned_address"},
        HostileCase{"assigned_length_too_long", Hostile("assigned_ip", Quoted("10.8.0.2/33")),
                    "invalid_assigned_address"},
        HostileCase{"assigned_length_overflow",
                    Hostile("assigned_ip", Quoted("10.8.0.2/4294967328")),
                    "invalid_assigned_address"},
        HostileCase{"assigned_unspecified", Hostile("assigned_ip", Quoted("0.0.0.0/32")),
                    "assigned_address_not_unicast"},
        HostileCase{"assigned_loopback", Hostile("assigned_ip", Quoted("127.0.0.1/32")),
                    "assigned_address_not_unicast"},
        HostileCase{"assigned_multicast", Hostile("assigned_ip", Quoted("224.0.0.251/32")),
                    "assigned_address_not_unicast"},
        HostileCase{"assigned_broadcast", Hostile("assigned_ip", Quoted("255.255.255.255/32")),
                    "assigned_address_not_unicast"},
        HostileCase{"assigned_its_networks_broadcast",
                    Hostile("assigned_ip", Quoted("10.8.0.255/24")),
                    "assigned_address_not_unicast"},
        HostileCase{"assigned_its_networks_first", Hostile("assigned_ip", Quoted("10.8.0.0/24")),
                    "assigned_address_not_unicast"},
        HostileCase{"assigned_link_local", Hostile("assigned_ip", Quoted("169.254.8.2/32")),
                    "assigned_address_not_unicast"},
        HostileCase{"assigned_this_machines_own", Hostile("assigned_ip", Quoted("192.0.2.50/32")),
                    "assigned_address_on_local_network"},
        HostileCase{"assigned_the_gateways", Hostile("assigned_ip", Quoted("192.0.2.1/32")),
                    "assigned_address_on_local_network"},
        HostileCase{"assigned_inside_the_lan", Hostile("assigned_ip", Quoted("192.0.2.77/24")),
                    "assigned_address_on_local_network"},
        HostileCase{"assigned_a_gateway_outside_the_lan",
                    Hostile("assigned_ip", Quoted("198.18.0.1/32")),
                    "assigned_address_on_local_network", GatewayOutsideTheLan},
        HostileCase{"assigned_loopback_of_this_machine",
                    Hostile("assigned_ip", Quoted("127.0.0.1/8")), "assigned_address_not_unicast"},
        // The networks to route.
        HostileCase{"allowed_loopback", Hostile("allowed_ips", R"(["10.0.0.0/8","127.0.0.0/8"])"),
                    "allowed_ip_not_routable"},
        HostileCase{"allowed_loopback_host", Hostile("allowed_ips", R"(["127.0.0.1/32"])"),
                    "allowed_ip_not_routable"},
        HostileCase{"allowed_multicast", Hostile("allowed_ips", R"(["224.0.0.0/4"])"),
                    "allowed_ip_not_routable"},
        HostileCase{"allowed_link_local", Hostile("allowed_ips", R"(["169.254.0.0/16"])"),
                    "allowed_ip_not_routable"},
        HostileCase{"allowed_ipv6_loopback", Hostile("allowed_ips", R"(["::/0","::1/128"])"),
                    "allowed_ip_not_routable"},
        HostileCase{"allowed_ipv6_multicast", Hostile("allowed_ips", R"(["ff02::/16"])"),
                    "allowed_ip_not_routable"},
        HostileCase{"allowed_ipv6_link_local", Hostile("allowed_ips", R"(["fe80::/64"])"),
                    "allowed_ip_not_routable"},
        HostileCase{"allowed_empty_item", Hostile("allowed_ips", R"(["10.0.0.0/8",""])"),
                    "invalid_allowed_ip"},
        HostileCase{"allowed_length_overflow",
                    Hostile("allowed_ips", R"(["10.0.0.0/99999999999"])"), "invalid_allowed_ip"},
        HostileCase{"allowed_none", Hostile("allowed_ips", "[]"), "invalid_tunnel_config"},
        // The peer.
        HostileCase{"endpoint_without_port", Hostile("endpoint", Quoted("198.51.100.4")),
                    "invalid_endpoint"},
        HostileCase{"endpoint_unresolved", Hostile("endpoint", Quoted("nowhere.example.test:443")),
                    "invalid_endpoint"},
        HostileCase{"endpoint_loopback", Hostile("endpoint", Quoted("127.0.0.1:51820")),
                    "invalid_endpoint"},
        // The node's address inside the tunnel.
        HostileCase{
            "probe_the_tunnels_own",
            Hostile("endpoint", Quoted("203.0.113.7:443"), R"("tunnel_probe_ip":"10.8.0.2")"),
            "invalid_tunnel_probe_ip"},
        HostileCase{
            "probe_loopback",
            Hostile("endpoint", Quoted("203.0.113.7:443"), R"("tunnel_probe_ip":"127.0.0.1")"),
            "invalid_tunnel_probe_ip"},
        HostileCase{
            "probe_multicast",
            Hostile("endpoint", Quoted("203.0.113.7:443"), R"("tunnel_probe_ip":"224.0.0.1")"),
            "invalid_tunnel_probe_ip"},
        HostileCase{"probe_broadcast",
                    Hostile("endpoint", Quoted("203.0.113.7:443"),
                            R"("tunnel_probe_ip":"255.255.255.255")"),
                    "invalid_tunnel_probe_ip"},
        HostileCase{
            "probe_link_local",
            Hostile("endpoint", Quoted("203.0.113.7:443"), R"("tunnel_probe_ip":"169.254.1.1")"),
            "invalid_tunnel_probe_ip"},
        HostileCase{
            "probe_unspecified",
            Hostile("endpoint", Quoted("203.0.113.7:443"), R"("tunnel_probe_ip":"0.0.0.0")"),
            "invalid_tunnel_probe_ip"},
        HostileCase{"probe_a_name",
                    Hostile("endpoint", Quoted("203.0.113.7:443"), R"("tunnel_probe_ip":"node")"),
                    "invalid_tunnel_probe_ip"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the private key out of the newest configuration handed to the fake WireGuard driver, or
// returns nothing, with a failed expectation, if there was none.
std::vector<uint8_t> InterfaceKey(FakePlatform& fake) {
  const auto configurations = fake.wireguard_fake.configurations();
  EXPECT_FALSE(configurations.empty());
  // EXPECT lets the function go on, and ASSERT cannot be used in a function that returns a value,
  // so this return keeps back() off an empty list.
  if (configurations.empty()) return {};
  // In WireGuardNT's interface structure the key follows 4 bytes of flags and 2 of listen port, so
  // its 32 bytes are 6 to 37.
  return {configurations.back().begin() + 6, configurations.back().begin() + 38};
}

// Builds 32 bytes counting up from `first`; above 224 the values wrap round to 0.
std::vector<uint8_t> Bytes(uint8_t first) {
  std::vector<uint8_t> bytes(32);
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// The attack the text search fell for: the back end's key named in values, in nested objects, in
// a member whose name only contains the word, before the document's own key.
TEST(HostileDocumentStartTest, OnlyTheTopLevelPrivateKeyIsTheTunnelsKey) {
  const std::string back_end = Quoted(kBackEndKey);
  // Each decoy carries the same foreign key, so taking any of them would change the key checked
  // below. They sit in plain values, in an object, in an object within an array, under the name
  // private_key_ and behind escaped quotes inside a string. Only one private_key is at the top
  // level, so this is no duplicate, unlike the case duplicate_private_key; the nested endpoint and
  // allowed_ips must not count either.
  const std::string document =
      Hostile("endpoint", Quoted("203.0.113.7:443"),
              R"("aa":"private_key","ab":)" + back_end + R"(,"ac":{"private_key":)" + back_end +
                  R"(,"endpoint":"198.51.100.9:1","allowed_ips":["0.0.0.0/0"]},)" +
                  R"("ad":[{"private_key":)" + back_end + R"(}],"private_key_":)" + back_end +
                  R"(,"note":"\"private_key\":)" + std::string(kBackEndKey) + "\"");
  // Makes sure the decoys really precede the document's own key; behind it, a search that takes
  // the first match would pass unnoticed.
  ASSERT_LT(document.find("\"aa\""), document.find("\"private_key\":\"AAEC")) << document;
  FakePlatform fake;
  core::TunnelSession session(fake);
  std::string error;
  ASSERT_TRUE(session.StartTunnel(document, kAdministratorCaller, error)) << error;
  EXPECT_EQ(InterfaceKey(fake), Bytes(0));  // kPrivateKey: the bytes 0..31
  const auto configuration = fake.wireguard_fake.configurations().back();
  platform::SocketAddress endpoint;
  // The interface structure takes 80 bytes and the peer follows it, with its endpoint at offset
  // 76. Copying avoids reading a SocketAddress in place from a byte buffer.
  std::memcpy(&endpoint, configuration.data() + 80 + 76, sizeof endpoint);
  EXPECT_EQ(endpoint, Ipv4SocketAddress({203, 0, 113, 7}, 443));
  EXPECT_EQ(configuration.size(), 216u + 3 * 24);  // 10.0.0.0/8, 203.0.113.0/24, the gateway
}

// A full tunnel keeps the LAN: the machine's on-link network, its own address and its gateway
// are left out of the plan, not refused; 0.0.0.0/0 stays, under the LAN's more specific route.
TEST(HostileDocumentStartTest, TheMachinesOwnNetworksStayOutOfTheTunnel) {
  FakePlatform fake;
  core::TunnelSession session(fake);
  std::string error;
  ASSERT_TRUE(session.StartTunnel(
      Hostile("allowed_ips",
              R"(["0.0.0.0/0","192.0.2.0/24","192.0.2.1/32","192.0.2.50/32","192.0.2.128/25",)"
              R"("2001:db8:50::/64","2001:db8::/32","198.51.100.0/24"])"),
      kAdministratorCaller, error))
      << error;
  Strings routes;
  for (const auto& row : fake.ip_fake.created_routes()) {
    // Keeps only routes on the tunnel's adapter; a route made on another interface says nothing
    // about what enters the tunnel.
    if (row.interface_luid == fake.wireguard_fake.adapter_luid) {
      routes.push_back(AddressText(row.destination_prefix.prefix) + "/" +
                       std::to_string(row.destination_prefix.prefix_length));
    }
  }
  // The order counts: the document's networks as listed, then the tunnel's gateway, which the
  // document does not name. AddressText writes IPv6 without the :: shorthand, hence the zeros.
  EXPECT_EQ(routes,
            (Strings{"0.0.0.0/0", "2001:db8:0:0:0:0:0:0/32", "198.51.100.0/24", "10.240.0.1/32"}));
  // The peer's allowed networks must match the routes: four entries, 216 + 96 = 312 bytes.
  EXPECT_EQ(fake.wireguard_fake.configurations().back().size(), 216u + 4 * 24);
}

// Calls DrawBlueprint directly, without a session, to look at the parsed plan itself. The probe
// address is optional: given, it is carried over; left out, the document is still accepted and the
// field stays empty.
TEST(HostileDocumentStartTest, TheBlueprintCarriesTheNodesProbeAddress) {
  FakePlatform fake;
  std::string error;
  const auto with_probe = core::DrawBlueprint(
      fake, Hostile("endpoint", Quoted("203.0.113.7:443"), R"("tunnel_probe_ip":"10.77.0.1")"),
      kAdministratorCaller, error);
  ASSERT_TRUE(with_probe) << error;
  // Two optionals are nested here, the blueprint and the address in it, and both must be known to
  // hold a value before the dereference below.
  ASSERT_TRUE(with_probe->tunnel_probe_ip);
  EXPECT_EQ(*with_probe->tunnel_probe_ip, Ipv4SocketAddress({10, 77, 0, 1}));
  const auto without = core::DrawBlueprint(fake, Text(ValidMembers()), kAdministratorCaller, error);
  ASSERT_TRUE(without) << error;
  EXPECT_FALSE(without->tunnel_probe_ip);
  EXPECT_EQ(without->assigned_ip, (core::AssignedAddress{{10, 8, 0, 2}, 32}));
}

}  // namespace
}  // namespace quorvane::testing
