#include "core/tunnel_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "fake_platform.h"
#include "platform/win_error.h"
#include "test_documents.h"

namespace quorvane::testing {
namespace {

using Strings = std::vector<std::string>;

// Tells the tunnel's own routes from the endpoint route, which lies on the physical interface
// 0x77.
constexpr uint64_t kTunnelLuid = 0x1122334455667788;
// Filter for the call log. The result keeps the order in which the calls were made, not the order
// of this list, so comparing it checks the release order too.
const std::vector<std::string_view> kReleaseCalls = {"WireGuardSetAdapterState(down)",
                                                     "WireGuardCloseAdapter",
                                                     "DeleteIpForwardEntry2", "FreeLibrary"};

platform::ForwardRow EndpointRouteRow() {
  platform::ForwardRow row;
  row.interface_luid = 0x77;
  row.destination_prefix.prefix = Ipv4SocketAddress({203, 0, 113, 7}, 443);
  row.destination_prefix.prefix_length = 32;
  return row;
}

class TunnelSessionTest : public ::testing::Test {
 protected:
  bool Start(const Document& document) {
    return session_.StartTunnel(document.Text(), kAdministratorCaller, error_);
  }
  bool Stop() { return session_.StopTunnel(error_); }
  // Reads the whole log of the test, so releases from an earlier stop in the same test would be
  // included.
  Strings ReleaseCalls() { return fake_.log.names(kReleaseCalls); }
  Strings TunnelRoutes() {
    Strings routes;
    for (const auto& row : fake_.ip_fake.created_routes()) {
      // Leaves out the endpoint route, which is created through the same call but on another
      // interface.
      if (row.interface_luid == kTunnelLuid) {
        routes.push_back(AddressText(row.destination_prefix.prefix) + "/" +
                         std::to_string(row.destination_prefix.prefix_length));
      }
    }
    return routes;
  }
  // The configuration set last, or an empty buffer if none was set, which makes PeerPrefixes
  // return an empty list.
  std::vector<uint8_t> Configuration() {
    const auto configurations = fake_.wireguard_fake.configurations();
    return configurations.empty() ? std::vector<uint8_t>{} : configurations.back();
  }
  Strings PeerPrefixes() {
    const auto buffer = Configuration();
    Strings prefixes;
    // The allowed prefixes follow an 80-byte interface block and a 136-byte peer block, 80 + 136 =
    // 216, and take 24 bytes each. A 264-byte buffer therefore yields two, at offsets 216 and 240.
    // The bound check also ends the loop at once for an empty buffer.
    for (std::size_t offset = 216; offset + 24 <= buffer.size(); offset += 24) {
      platform::IpPrefix prefix;
      std::memcpy(&prefix, buffer.data() + offset, 24);
      prefixes.push_back(PrefixText(prefix));
    }
    return prefixes;
  }

  FakePlatform fake_;
  // Declared after the fake platform and so destroyed before it: the session's destructor takes a
  // running tunnel down and still needs the platform for that.
  core::TunnelSession session_{fake_};
  std::string error_;
};

TEST_F(TunnelSessionTest, StartsARoutedTunnelStepByStep) {
  ASSERT_TRUE(Start(Document())) << error_;
  EXPECT_TRUE(session_.tunnel_up());
  // A filter entry may be just the beginning of a name: "WireGuard" picks up
  // WireGuardCreateAdapter. The two CryptStringToBinaryA calls decode the private key and then the
  // server key. The first CreateIpForwardEntry2 pins the endpoint route before the address is
  // assigned; the other three are the tunnel's routes. The adapter goes up last, when everything
  // it needs is in place.
  EXPECT_EQ(
      fake_.log.names({"LoadLibraryExW", "WireGuard", "CryptStringToBinaryA", "GetAddrInfoW",
                       "GetBestRoute2", "Create"}),
      (Strings{"LoadLibraryExW", "WireGuardCreateAdapter", "CryptStringToBinaryA",
               "CryptStringToBinaryA", "GetAddrInfoW", "WireGuardSetConfiguration", "GetBestRoute2",
               "CreateIpForwardEntry2", "WireGuardGetAdapterLUID", "CreateUnicastIpAddressEntry",
               "CreateIpForwardEntry2", "CreateIpForwardEntry2", "CreateIpForwardEntry2",
               "WireGuardSetAdapterState(up)"}));
  const auto calls = fake_.log.calls();
  const auto create = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
    return call.name == "WireGuardCreateAdapter";
  });
  // The same GUID at every start, so Windows keeps one interface (and network profile).
  EXPECT_EQ(create->detail, "VELMORANTE VELMORANTE 5bbd9dfc-83ab-55ae-a497-45b6f04b1766");

  EXPECT_EQ(TunnelRoutes(), (Strings{"10.0.0.0/8", "203.0.113.0/24", "10.240.0.1/32"}));
  EXPECT_EQ(PeerPrefixes(), TunnelRoutes());
  ASSERT_EQ(fake_.ip_fake.addresses().size(), 1u);
  EXPECT_EQ(fake_.ip_fake.addresses()[0].address, Ipv4SocketAddress({10, 8, 0, 2}));

  // Keys and endpoint went straight into the buffer.
  const auto buffer = Configuration();
  // Three prefixes follow the fixed part: 216 + 72 = 288 bytes.
  ASSERT_EQ(buffer.size(), 216u + 3 * 24);
  // The private key starts at byte 6 of the interface block and holds 0 to 31. The server key
  // starts at byte 8 of the peer block, so at 88 in the buffer, and holds 32 to 63. A swapped or
  // shifted key would fail on its first byte.
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(buffer[6 + i], i);
    EXPECT_EQ(buffer[80 + 8 + i], 32 + i);
  }
  platform::SocketAddress endpoint;
  // The endpoint lies 76 bytes into the peer block, at 156 in the buffer. It is copied out because
  // the buffer is plain bytes.
  std::memcpy(&endpoint, buffer.data() + 80 + 76, sizeof(endpoint));
  EXPECT_EQ(endpoint, Ipv4SocketAddress({203, 0, 113, 7}, 443));

  ASSERT_TRUE(Stop());
  EXPECT_FALSE(session_.tunnel_up());
  // One route deletion is expected although four routes were created: only the endpoint route
  // outlives the adapter, while the tunnel's routes go with their interface. The library is freed
  // last because the calls before it that close the adapter come from it.
  EXPECT_EQ(ReleaseCalls(), (Strings{"WireGuardSetAdapterState(down)", "WireGuardCloseAdapter",
                                     "DeleteIpForwardEntry2", "FreeLibrary"}));
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(TunnelSessionTest, RoutesEverythingInRoutedModeWithTheEndpointPinnedOutside) {
  ASSERT_TRUE(Start(Document().SetArray("allowed_ips", {"0.0.0.0/0"})));
  EXPECT_EQ(TunnelRoutes(), (Strings{"0.0.0.0/0", "10.240.0.1/32"}));
  EXPECT_EQ(RouteText(fake_.ip_fake.created_routes()[0]),
            "luid=0x77 dst=203.0.113.7 port 443/32 nh=192.0.2.1 site=32 metric=3571 proto=3");
}

TEST_F(TunnelSessionTest, GameModeAcceptsEverythingRoutesLongNetworksAndSplitsByProcess) {
  ASSERT_TRUE(Start(Document().ProcessBeta())) << error_;
  // In game mode the peer accepts any IPv4 address in place of the document's list, since the
  // traffic is chosen by process and not by destination.
  EXPECT_EQ(PeerPrefixes(), (Strings{"0.0.0.0/0", "10.240.0.1/32"}));
  EXPECT_EQ(TunnelRoutes(), (Strings{"203.0.113.0/24", "10.240.0.1/32"}));
  EXPECT_EQ(fake_.split_fake.open_devices(), 1);
  EXPECT_EQ(fake_.filter_fake.committed_objects().size(), 6u);
  // The split tunnel starts only once the adapter is up.
  EXPECT_EQ(fake_.log.names({"WireGuardSetAdapterState", "CreateFileW"}),
            (Strings{"WireGuardSetAdapterState(up)", "CreateFileW"}));

  ASSERT_TRUE(Stop());
  // Stopping reverses the start: the filters go before the adapter is taken down.
  EXPECT_EQ(fake_.log.names({"FwpmEngineClose0", "WireGuardSetAdapterState(down)"}),
            (Strings{"FwpmEngineClose0", "WireGuardSetAdapterState(down)"}));
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(TunnelSessionTest, RouteModeComparesExactly) {
  // The different capitals make this an ordinary routed tunnel and not an error: no split device
  // is opened and the peer gets the document's own list.
  ASSERT_TRUE(Start(Document().Set("route_mode", "Process-Beta")));
  EXPECT_EQ(fake_.log.count("CreateFileW"), 0);
  EXPECT_EQ(PeerPrefixes(), (Strings{"10.0.0.0/8", "203.0.113.0/24", "10.240.0.1/32"}));
}

TEST_F(TunnelSessionTest, ConfigurationSizeFollowsThePeerList) {
  struct Case {
    Document document;
    std::size_t bytes;
  };
  std::vector<Case> cases = {
      {Document().SetArray("allowed_ips", {"10.0.0.0/8"}), 264},
      {Document().SetArray("allowed_ips", {"10.0.0.0/8", "10.1.0.0/16", "::/0"}), 312},
      {Document().SetArray("allowed_ips", {"10.0.0.0/8", "10.1.0.0/16", "::/0"}).ProcessBeta(),
       264},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Start(c.document)) << error_;
    EXPECT_EQ(Configuration().size(), c.bytes);
    ASSERT_TRUE(Stop());
  }
}

TEST_F(TunnelSessionTest, AnIpv6NetworkGetsAnIpv6RouteEvenWithAnIpv4Address) {
  ASSERT_TRUE(Start(Document().SetArray("allowed_ips", {"2001:db8::/32"})));
  EXPECT_EQ(TunnelRoutes(), (Strings{"2001:db8:0:0:0:0:0:0/32", "10.240.0.1/32"}));
}

TEST_F(TunnelSessionTest, RefusesAStartWhileUpAndLeavesTheTunnelAlone) {
  ASSERT_TRUE(Start(Document().ProcessBeta()));
  const std::vector<std::string_view> starting_calls = {"GetModuleFileNameW",     "LoadLibraryExW",
                                                        "WireGuardCreateAdapter", "CreateFileW",
                                                        "FwpmEngineOpen0",        "StartThread"};
  std::vector<int> before;
  for (const std::string_view call : starting_calls) before.push_back(fake_.log.count(call));
  EXPECT_FALSE(Start(Document()));
  EXPECT_EQ(error_, "tunnel_already_running");
  // The watch keeps calling; the refused start itself called nothing.
  for (std::size_t i = 0; i < starting_calls.size(); ++i) {
    EXPECT_EQ(fake_.log.count(starting_calls[i]), before[i]) << starting_calls[i];
  }
  EXPECT_EQ(fake_.log.count("WireGuardCreateAdapter"), 1);
  EXPECT_EQ(fake_.log.count("FwpmEngineClose0"), 0);
  EXPECT_TRUE(session_.tunnel_up());
  EXPECT_EQ(fake_.split_fake.open_devices(), 1);
}

TEST_F(TunnelSessionTest, RoutesAreMaskedWhileThePeerKeepsItsPrefixesAsWritten) {
  ASSERT_TRUE(Start(Document().SetArray("allowed_ips", {"10.1.2.3/8", "203.0.113.77/24"})))
      << error_;
  EXPECT_EQ(TunnelRoutes(), (Strings{"10.0.0.0/8", "203.0.113.0/24", "10.240.0.1/32"}));
  EXPECT_EQ(PeerPrefixes(), (Strings{"10.1.2.3/8", "203.0.113.77/24", "10.240.0.1/32"}));
}

// A caller may stop without first asking whether a tunnel runs.
TEST_F(TunnelSessionTest, StopWhileIdleSucceedsWithoutCalls) {
  EXPECT_TRUE(Stop());
  EXPECT_TRUE(fake_.log.calls().empty());
}

TEST_F(TunnelSessionTest, EveryStartLoadsTheDllAndCreatesTheAdapterAfresh) {
  ASSERT_TRUE(Start(Document()));
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(Start(Document()));
  EXPECT_EQ(fake_.log.count("LoadLibraryExW"), 2);
  EXPECT_EQ(fake_.log.count("WireGuardCreateAdapter"), 2);
  // Two loads with one module still held show that the stop in between released the first.
  EXPECT_EQ(fake_.wireguard_fake.loaded_modules(), 1);
  std::set<std::string> requested;
  for (const Call& call : fake_.log.calls()) {
    // A set keeps one copy of equal details, so a size of 1 means both requests were identical.
    if (call.name == "WireGuardCreateAdapter") requested.insert(call.detail);
  }
  EXPECT_EQ(requested.size(), 1u) << "every start requests the adapter under the same GUID";
}

TEST_F(TunnelSessionTest, StopRefusesAModuleThatLostAnEntryPointAndKeepsEverything) {
  ASSERT_TRUE(Start(Document()));
  // The entry point disappears after the start, so it is the stop that has to notice it.
  fake_.wireguard_fake.missing_entry_points = {"WireGuardCloseAdapter"};
  EXPECT_FALSE(Stop());
  EXPECT_EQ(error_, "embedded_tunnel_api_invalid");
  EXPECT_TRUE(session_.tunnel_up());
  // The entry points are checked before the first release. A refused stop thus leaves a whole
  // tunnel, not a half-released one, and can be tried again.
  EXPECT_TRUE(ReleaseCalls().empty());

  fake_.wireguard_fake.missing_entry_points.clear();
  EXPECT_TRUE(Stop());
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(TunnelSessionTest, AnEndpointRouteThatExistedStaysAfterStop) {
  fake_.ip_fake.AddExistingRoute(EndpointRouteRow());
  ASSERT_TRUE(Start(Document()));
  ASSERT_TRUE(Stop());
  EXPECT_EQ(fake_.log.count("DeleteIpForwardEntry2"), 0);
  // What remains is the route added beforehand; the tunnel's own routes are gone. The session
  // deletes an endpoint route only if it created it.
  EXPECT_EQ(fake_.ip_fake.routes().size(), 1u);
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(TunnelSessionTest, DestructionTakesTheTunnelDown) {
  {
    // A session of its own on the shared fake, so that the end of the block destroys it while the
    // fake can still be inspected.
    core::TunnelSession session(fake_);
    ASSERT_TRUE(session.StartTunnel(Document().ProcessBeta().Text(), kAdministratorCaller, error_));
  }
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(TunnelSessionTest, RefusesAnIncompleteDocumentBeforeLoadingAnything) {
  // An empty string or an empty list counts as missing, just like an absent key.
  const std::vector<Document> documents = {
      Document().Remove("private_key"),       Document().Set("assigned_ip", ""),
      Document().Remove("server_public_key"), Document().Remove("endpoint"),
      Document().SetArray("allowed_ips", {}), Document().Remove("allowed_ips"),
  };
  for (const Document& document : documents) {
    EXPECT_FALSE(Start(document)) << document.Text();
    EXPECT_EQ(error_, "invalid_tunnel_config");
  }
  EXPECT_FALSE(session_.StartTunnel("", kAdministratorCaller, error_));
  EXPECT_EQ(error_, "invalid_tunnel_config");
  // With no call logged at all, the check of the document must come before the service path is
  // looked up and the library loaded.
  EXPECT_TRUE(fake_.log.calls().empty());
}

// A failure at each step: its code, nothing left behind, and the release calls in order.
struct RollbackCase {
  const char* name;
  // Runs before the start and may plant a failure in the platform, change the document, or both.
  std::function<void(FakePlatform&, Document&)> arrange;
  std::string code;
  // The release calls expected, in order; empty when the start fails before the library is loaded.
  Strings releases;
};

// These four lists grow with the progress of the start: library loaded, adapter created, endpoint
// route pinned, adapter up. A case picks the list of the last stage it reached.
const Strings kUnload = {"FreeLibrary"};
const Strings kCloseUnload = {"WireGuardCloseAdapter", "FreeLibrary"};
const Strings kCloseRemoveUnload = {"WireGuardCloseAdapter", "DeleteIpForwardEntry2",
                                    "FreeLibrary"};
const Strings kDownCloseRemoveUnload = {"WireGuardSetAdapterState(down)", "WireGuardCloseAdapter",
                                        "DeleteIpForwardEntry2", "FreeLibrary"};

auto Fail(const char* call, uint32_t result, int occurrence = 1) {
  return [=](FakePlatform& fake, Document&) { fake.log.FailAt(call, result, occurrence); };
}
auto With(const char* key, std::string value) {
  return [=](FakePlatform&, Document& document) { document.Set(key, value); };
}
auto WithAllowed(std::vector<std::string> items) {
  return [=](FakePlatform&, Document& document) { document.SetArray("allowed_ips", items); };
}
// Wraps another arrangement and switches the document to game mode first, so that the start gets
// as far as the split-tunnel steps.
auto GameMode(std::function<void(FakePlatform&, Document&)> more) {
  return [=](FakePlatform& fake, Document& document) {
    document.ProcessBeta();
    more(fake, document);
  };
}

// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const RollbackCase& c, std::ostream* out) {
  *out << c.name;
}

class StartRollbackTest : public TunnelSessionTest,
                          public ::testing::WithParamInterface<RollbackCase> {};

TEST_P(StartRollbackTest, ReportsTheStepAndReleasesExactlyWhatItAcquired) {
  Document document;
  GetParam().arrange(fake_, document);
  EXPECT_FALSE(Start(document));
  EXPECT_EQ(error_, GetParam().code);
  EXPECT_EQ(ReleaseCalls(), GetParam().releases);
  EXPECT_FALSE(session_.tunnel_up());
  EXPECT_TRUE(fake_.Leftovers().empty()) << ::testing::PrintToString(fake_.Leftovers());

  // Nothing stale blocks the next start.
  fake_.wireguard_fake.missing_entry_points.clear();
  // Uses a default document, so a fault planted in the document is gone. A failure planted in the
  // log hits one call only and needs no reset, unlike missing entry points, which last until
  // cleared.
  ASSERT_TRUE(Start(Document())) << error_;
}

// The number at the end of a code is the Windows error in decimal, as in create_adapter_failed_5.
// A step that fails does not release its own resource: a refused endpoint route is not deleted,
// and an adapter that would not come up is not taken down. The length 4294967328 is 2^32 + 32,
// which would wrap to a valid 32 in 32-bit arithmetic, so the case demands a real overflow check.
INSTANTIATE_TEST_SUITE_P(
    Steps, StartRollbackTest,
    ::testing::Values(
        RollbackCase{"own_path", Fail("GetModuleFileNameW", 0), "resolve_service_path_failed", {}},
        RollbackCase{"dll_missing",
                     Fail("LoadLibraryExW", platform::kErrorModNotFound),
                     "embedded_tunnel_component_missing",
                     {}},
        RollbackCase{"entry_point_missing",
                     [](FakePlatform& fake, Document&) {
                       // The library is already loaded when its entry points are looked up, so it
                       // has to be freed although no adapter exists yet.
                       fake.wireguard_fake.missing_entry_points = {"WireGuardGetAdapterLUID"};
                     },
                     "embedded_tunnel_api_invalid", kUnload},
        RollbackCase{"adapter", Fail("WireGuardCreateAdapter", 5), "create_adapter_failed_5",
                     kUnload},
        RollbackCase{"allowed_ip_empty_item", WithAllowed({"10.0.0.0/8", ""}), "invalid_allowed_ip",
                     kCloseUnload},
        RollbackCase{"allowed_ip_overflow", WithAllowed({"10.0.0.0/99999999999"}),
                     "invalid_allowed_ip", kCloseUnload},
        RollbackCase{"private_key", With("private_key", std::string(kShortKey)),
                     "invalid_private_key", kCloseUnload},
        RollbackCase{"server_key", With("server_public_key", std::string(kLongKey)),
                     "invalid_server_public_key", kCloseUnload},
        RollbackCase{"endpoint_without_port", With("endpoint", "198.51.100.4"), "invalid_endpoint",
                     kCloseUnload},
        RollbackCase{"endpoint_unresolved", With("endpoint", "nowhere.example.test:443"),
                     "invalid_endpoint", kCloseUnload},
        RollbackCase{"configuration", Fail("WireGuardSetConfiguration", 87),
                     "set_tunnel_config_failed_87", kCloseUnload},
        RollbackCase{"best_route", Fail("GetBestRoute2", platform::kErrorHostUnreachable),
                     "resolve_endpoint_route_failed_1232", kCloseUnload},
        RollbackCase{"endpoint_route", Fail("CreateIpForwardEntry2", 5),
                     "create_endpoint_route_failed_5", kCloseUnload},
        RollbackCase{"assigned_without_length", With("assigned_ip", "10.8.0.2"),
                     "invalid_assigned_address", kCloseRemoveUnload},
        RollbackCase{"assigned_ipv6", With("assigned_ip", "fd00::2/64"), "invalid_assigned_address",
                     kCloseRemoveUnload},
        RollbackCase{"assigned_length_without_digits", With("assigned_ip", "10.8.0.2/x"),
                     "invalid_assigned_address", kCloseRemoveUnload},
        RollbackCase{"assigned_length_overflow", With("assigned_ip", "10.8.0.2/4294967328"),
                     "invalid_assigned_address", kCloseRemoveUnload},
        RollbackCase{"address", Fail("CreateUnicastIpAddressEntry", 87),
                     "configure_address_failed_87", kCloseRemoveUnload},
        RollbackCase{"tunnel_route", Fail("CreateIpForwardEntry2", 87, 3),
                     "configure_route_failed_87", kCloseRemoveUnload},
        RollbackCase{"adapter_up", Fail("WireGuardSetAdapterState(up)", 31),
                     "start_adapter_failed_31", kCloseRemoveUnload},
        RollbackCase{"split_driver", GameMode(Fail("CreateFileW", platform::kErrorFileNotFound)),
                     "smart_split_driver_unavailable_2", kDownCloseRemoveUnload},
        RollbackCase{"split_rules_empty",
                     [](FakePlatform&, Document& document) {
                       // The list is not empty, but neither item makes a usable rule: one is an
                       // empty name, the other contains the byte 0xFF, which cannot occur in
                       // UTF-8. The result is the same code as for a missing list.
                       document.ProcessBeta({"", "\xff.exe"});
                     },
                     "smart_split_process_rules_empty", kDownCloseRemoveUnload},
        RollbackCase{
            "split_rules_missing",
            [](FakePlatform&, Document& document) { document.Set("route_mode", "process-beta"); },
            "smart_split_process_rules_empty", kDownCloseRemoveUnload},
        RollbackCase{"split_watch", GameMode(Fail("StartThread", platform::kErrorNotEnoughMemory)),
                     "smart_split_watch_failed_8", kDownCloseRemoveUnload},
        RollbackCase{"existing_endpoint_route_is_not_removed",
                     [](FakePlatform& fake, Document&) {
                       // Same failure as the address case, but with the endpoint route already
                       // present. The rollback must then leave out the route deletion, because the
                       // session did not create that route.
                       fake.ip_fake.AddExistingRoute(EndpointRouteRow());
                       fake.log.FailAt("CreateUnicastIpAddressEntry", 87);
                     },
                     "configure_address_failed_87", kCloseUnload}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TunnelSessionTest, AFilterFailureRollsTheTunnelBackAndLeavesOnlyTheEmptySession) {
  // Failing the second callout means that one has already been added, so the rollback has
  // something to undo.
  fake_.log.FailAt("FwpmCalloutAdd0", 5, 2);
  EXPECT_FALSE(Start(Document().ProcessBeta()));
  EXPECT_EQ(error_, "wfp_callout_failed_5");
  EXPECT_EQ(ReleaseCalls(), kDownCloseRemoveUnload);
  // The first callout was never committed, so no filter object survives the failure.
  EXPECT_TRUE(fake_.filter_fake.committed_objects().empty());
  EXPECT_EQ(fake_.Leftovers(), Strings{"engine"});  // closed by the next split-tunnel stop
  // No tunnel is up, yet this stop still has work to do: it closes the filter engine session that
  // the failed start left open.
  EXPECT_TRUE(Stop());
  EXPECT_TRUE(fake_.Leftovers().empty());
}

// Every case plants two faults; the code returned shows which step runs first. Moving a check in
// the start sequence changes what the user is told, and this test catches it.
TEST_F(TunnelSessionTest, TheFirstProblemInStepOrderDecidesTheCode) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&, Document&)> arrange;
    std::string code;
  };
  const Case cases[] = {
      {"incomplete_before_dll",
       [](FakePlatform& fake, Document& document) {
         fake.log.FailAt("LoadLibraryExW", 126);
         document.Set("endpoint", "");
       },
       "invalid_tunnel_config"},
      {"dll_before_key",
       [](FakePlatform& fake, Document& document) {
         fake.log.FailAt("LoadLibraryExW", 126);
         document.Set("private_key", "bad");
       },
       "embedded_tunnel_component_missing"},
      {"allowed_ip_before_key",
       [](FakePlatform&, Document& document) {
         // A length of 33 is more than an IPv4 address has bits. The prefixes are parsed before
         // the keys are decoded, so this is reported and not the bad key.
         document.Set("private_key", "bad").SetArray("allowed_ips", {"10.0.0.0/33"});
       },
       "invalid_allowed_ip"},
      {"key_before_endpoint",
       [](FakePlatform&, Document& document) {
         document.Set("private_key", "bad").Set("endpoint", "nowhere");
       },
       "invalid_private_key"},
      {"server_key_before_endpoint",
       [](FakePlatform&, Document& document) {
         document.Set("server_public_key", "bad").Set("endpoint", "nowhere");
       },
       "invalid_server_public_key"},
      {"endpoint_before_address",
       [](FakePlatform&, Document& document) {
         // The endpoint is resolved for the WireGuard configuration, which is set before the
         // assigned address is looked at.
         document.Set("endpoint", "nowhere").Set("assigned_ip", "bad");
       },
       "invalid_endpoint"},
  };
  for (const Case& c : cases) {
    // A new platform and session for each case, so that a planted failure that was never reached
    // cannot leak into the next one.
    FakePlatform fake;
    core::TunnelSession session(fake);
    Document document;
    c.arrange(fake, document);
    std::string error;
    EXPECT_FALSE(session.StartTunnel(document.Text(), kAdministratorCaller, error)) << c.name;
    EXPECT_EQ(error, c.code) << c.name;
    EXPECT_TRUE(fake.Leftovers().empty()) << c.name;
  }
}

}  // namespace
}  // namespace quorvane::testing
