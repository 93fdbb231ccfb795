// A running tunnel heals itself or says why it ended: its component restarted with the same
// configuration, address, routes and game mode; a failed restart leaving nothing behind; a resume
// from sleep resolving the endpoint again and pinning its route; a stop racing a recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/platform_tunnel.h"
#include "core/tunnel_session.h"
#include "fake_platform.h"
#include "test_documents.h"

namespace quorvane {
namespace {

using testing::Document;
using testing::FakePlatform;
using testing::Ipv4SocketAddress;
using testing::kAdministratorCaller;

constexpr uint64_t kFirstLuid = 0x1122334455667788;
constexpr uint64_t kSecondLuid = 0x99;

int RoutesOn(const FakePlatform& fake, uint64_t luid) {
  const auto routes = fake.ip_fake.routes();
  return static_cast<int>(std::count_if(
      routes.begin(), routes.end(), [&](const auto& row) { return row.interface_luid == luid; }));
}

// Destination of each live route on `luid`.
std::vector<std::string> RouteDestinations(const FakePlatform& fake, uint64_t luid) {
  std::vector<std::string> texts;
  for (const auto& row : fake.ip_fake.routes()) {
    if (row.interface_luid != luid) continue;
    texts.push_back(testing::AddressText(row.destination_prefix.prefix) + "/" +
                    std::to_string(row.destination_prefix.prefix_length));
  }
  return texts;
}

class TunnelRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.SetComponentLossHandler([this](uint64_t number) { lost_.push_back(number); });
  }
  void Start(const Document& document) {
    std::string error;
    ASSERT_TRUE(session_.StartTunnel(document.Text(), kAdministratorCaller, error)) << error;
  }
  // The component dies; the interface the next one gets has another LUID.
  void LoseComponent() {
    fake_.wireguard_fake.LoseComponents();
    fake_.wireguard_fake.adapter_luid = kSecondLuid;
  }
  protocol::StatsReading Read() {
    protocol::StatsReading reading;
    std::string error;
    EXPECT_TRUE(session_.ReadStats(reading, error)) << error;
    return reading;
  }

  FakePlatform fake_;
  core::TunnelSession session_{fake_};
  std::vector<uint64_t> lost_;
};

TEST_F(TunnelRecoveryTest, ARestartedComponentGetsTheSameConfigurationAddressRoutesAndGameMode) {
  Start(Document().ProcessBeta());
  const auto routes_before = RouteDestinations(fake_, kFirstLuid);
  const auto addresses_before = fake_.ip_fake.addresses();
  ASSERT_FALSE(routes_before.empty());
  const auto endpoint_route = fake_.ip_fake.routes().front();  // pinned before the tunnel's own

  fake_.clock_fake.ticks = 10000;
  LoseComponent();
  ASSERT_EQ(lost_, std::vector<uint64_t>{session_.tunnel_number()});
  EXPECT_EQ(RoutesOn(fake_, kFirstLuid), 0);  // they went with the interface
  session_.RestartComponent(lost_.front());

  EXPECT_TRUE(session_.tunnel_up());
  EXPECT_EQ(fake_.wireguard_fake.open_adapters(), 1);
  EXPECT_EQ(fake_.wireguard_fake.adapters_up(), 1);
  EXPECT_EQ(fake_.wireguard_fake.watched_adapters(), 1);
  const auto configurations = fake_.wireguard_fake.configurations();
  ASSERT_EQ(configurations.size(), 2u);
  EXPECT_EQ(configurations[1], configurations[0]);
  EXPECT_EQ(RouteDestinations(fake_, kSecondLuid), routes_before);
  const auto addresses = fake_.ip_fake.addresses();
  ASSERT_EQ(addresses.size(), addresses_before.size());
  EXPECT_EQ(addresses.front().interface_luid, kSecondLuid);
  // The endpoint route on the physical network is the same one, never removed.
  EXPECT_EQ(fake_.ip_fake.deleted_routes().size(), 0u);
  EXPECT_EQ(fake_.ip_fake.routes().front(), endpoint_route);
  // Game mode runs again: its device opened a second time, and open now.
  EXPECT_EQ(fake_.log.count("CreateFileW"), 2);
  EXPECT_EQ(fake_.split_fake.open_devices(), 1);

  fake_.clock_fake.ticks = 10750;
  const auto reading = Read();
  EXPECT_TRUE(reading.accelerating);
  EXPECT_EQ(reading.recovery, (protocol::TunnelRecovery{0, 1, 750}));

  std::string error;
  ASSERT_TRUE(session_.StopTunnel(error)) << error;
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(TunnelRecoveryTest, AGameModeThatCanFollowTheNewAdapterKeepsEverythingWhileItIsAway) {
  fake_.split_fake.FollowAdapters(true);
  fake_.split_fake.SetStatistics(platform::SplitStatistics{2, 0});
  Start(Document().ProcessBeta());
  const int filters = fake_.log.count("FwpmFilterAdd0");
  LoseComponent();
  session_.RestartComponent(lost_.front());
  ASSERT_TRUE(session_.tunnel_up());
  // The device stayed open and its filters in place; only its route moved to the new adapter.
  EXPECT_EQ(fake_.log.count("CreateFileW"), 1);
  EXPECT_EQ(fake_.log.count("FwpmFilterAdd0"), filters);
  EXPECT_EQ(fake_.log.count("FollowAdapter"), 1);
  EXPECT_EQ(fake_.split_fake.open_devices(), 1);
  EXPECT_EQ(Read().game, (protocol::GameTraffic{2, 0}));

  std::string error;
  ASSERT_TRUE(session_.StopTunnel(error)) << error;
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(TunnelRecoveryTest, AFailedRestartTakesEverythingDownAndSaysWhy) {
  struct Case {
    const char* name;
    const char* call;
    uint32_t result;
  };
  const Case cases[] = {
      {"component will not start", "WireGuardCreateAdapter", 2},
      {"configuration refused", "WireGuardSetConfiguration", 31},
      {"routes refused", "CreateIpForwardEntry2", 5},
      {"link will not come up", "WireGuardSetAdapterState(up)", 31},
      {"game mode will not start", "CreateFileW", 2},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    core::TunnelSession session(fake);
    std::vector<uint64_t> lost;
    session.SetComponentLossHandler([&](uint64_t number) { lost.push_back(number); });
    std::string error;
    ASSERT_TRUE(session.StartTunnel(Document().ProcessBeta().Text(), kAdministratorCaller, error))
        << error;
    fake.wireguard_fake.LoseComponents();
    fake.log.FailAt(c.call, c.result);
    ASSERT_EQ(lost.size(), 1u) << c.name;
    session.RestartComponent(lost.front());

    EXPECT_FALSE(session.tunnel_up()) << c.name;
    EXPECT_EQ(fake.Leftovers(), std::vector<std::string>{}) << c.name;
    protocol::StatsReading reading;
    ASSERT_TRUE(session.ReadStats(reading, error)) << c.name;
    EXPECT_FALSE(reading.accelerating) << c.name;
    EXPECT_EQ(reading.ended, "tunnel_component_lost") << c.name;

    // A new start is not refused for the dead tunnel; it clears the reason.
    ASSERT_TRUE(session.StartTunnel(Document().Text(), kAdministratorCaller, error))
        << c.name << ": " << error;
    ASSERT_TRUE(session.StopTunnel(error));
    ASSERT_TRUE(session.ReadStats(reading, error));
    EXPECT_EQ(reading.ended, "") << c.name;
  }
}

TEST_F(TunnelRecoveryTest, ALossReportedForATunnelThatIsNoLongerRunningChangesNothing) {
  Start(Document());
  LoseComponent();
  const uint64_t stale = lost_.front();
  std::string error;
  ASSERT_TRUE(session_.StopTunnel(error));
  Start(Document());
  const int creations = fake_.log.count("WireGuardCreateAdapter");

  session_.RestartComponent(stale);
  EXPECT_EQ(fake_.log.count("WireGuardCreateAdapter"), creations);
  EXPECT_EQ(Read().recovery, protocol::TunnelRecovery{});
  ASSERT_TRUE(session_.StopTunnel(error));
  session_.RestartComponent(session_.tunnel_number());  // none runs: nothing to restart
  EXPECT_FALSE(session_.tunnel_up());
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(TunnelRecoveryTest, AResumePinsTheEndpointRouteAgainAndFollowsANameToItsNewAddress) {
  platform::ForwardRow physical;  // the physical network's default route
  physical.interface_luid = fake_.ip_fake.physical_luid;
  physical.destination_prefix.prefix = Ipv4SocketAddress({0, 0, 0, 0});
  physical.next_hop = fake_.ip_fake.gateway;
  fake_.ip_fake.AddExistingRoute(physical);
  fake_.resolver_fake.AddHost("node.example", {Ipv4SocketAddress({198, 51, 100, 1})});
  Start(Document().Set("endpoint", "node.example:51820"));
  const auto pinned = fake_.ip_fake.created_routes().front();
  EXPECT_EQ(testing::AddressText(pinned.destination_prefix.prefix), "198.51.100.1 port 51820");

  // Same address: the route a sleep lost (no change was seen) is pinned again.
  fake_.ip_fake.DeleteIpForwardEntry2(pinned);
  fake_.clock_fake.ticks = 20000;
  session_.Resume();
  auto routes = fake_.ip_fake.routes();
  EXPECT_EQ(std::count(routes.begin(), routes.end(), pinned), 1);
  EXPECT_EQ(fake_.wireguard_fake.configurations().size(), 1u);  // the peer is left alone

  // The name leads elsewhere now: the peer and the pinned route move to the new address.
  fake_.resolver_fake.AddHost("node.example", {Ipv4SocketAddress({198, 51, 100, 2})});
  fake_.clock_fake.ticks = 30000;
  session_.Resume();
  const auto configurations = fake_.wireguard_fake.configurations();
  ASSERT_EQ(configurations.size(), 2u);
  platform::WireGuardPeer peer;
  std::memcpy(&peer, configurations[1].data() + sizeof(platform::WireGuardInterface), sizeof peer);
  EXPECT_EQ(testing::AddressText(peer.endpoint), "198.51.100.2 port 51820");
  routes = fake_.ip_fake.routes();
  EXPECT_EQ(std::count(routes.begin(), routes.end(), pinned), 0);
  EXPECT_TRUE(std::any_of(routes.begin(), routes.end(), [](const platform::ForwardRow& row) {
    return core::IsMarkedEndpointRoute(row) &&
           testing::AddressText(row.destination_prefix.prefix) == "198.51.100.2 port 51820";
  }));

  // A lookup that fails (the network is not back yet) keeps the tunnel as it is.
  fake_.log.FailAt("GetAddrInfoW", 11001);
  session_.Resume();
  EXPECT_EQ(fake_.wireguard_fake.configurations().size(), 2u);

  fake_.clock_fake.ticks = 30400;
  EXPECT_EQ(Read().recovery, (protocol::TunnelRecovery{3, 0, 400}));
  std::string error;
  ASSERT_TRUE(session_.StopTunnel(error));
  EXPECT_TRUE(fake_.Leftovers().empty());
  session_.Resume();  // nothing runs: nothing to heal
  EXPECT_EQ(fake_.wireguard_fake.configurations().size(), 2u);
  EXPECT_TRUE(fake_.Leftovers().empty());
}

// The control endpoint's thread and the recovery thread both reach the session; the owner
// serializes them. Run under TSan in CI.
TEST(PlatformTunnelRecovery, AStopRacingARecoveryLeavesNothingAndNoReason) {
  auto owned = std::make_unique<FakePlatform>();
  FakePlatform& fake = *owned;
  core::PlatformTunnel tunnel(std::move(owned));
  std::string error;
  protocol::StatsReading reading;

  // Undisturbed, a lost component is restarted by the recovery thread.
  ASSERT_TRUE(tunnel.StartTunnel(Document().Text(), kAdministratorCaller, error)) << error;
  fake.wireguard_fake.LoseComponents();
  ASSERT_TRUE(fake.log.WaitFor([&] { return fake.log.count("WireGuardCreateAdapter") == 2; }));
  ASSERT_TRUE(fake.log.WaitFor([&] {
    return tunnel.ReadStats(reading, error) && reading.recovery.component_restarts == 1;
  }));
  EXPECT_TRUE(reading.accelerating);
  tunnel.SystemResumed();
  ASSERT_TRUE(fake.log.WaitFor(
      [&] { return tunnel.ReadStats(reading, error) && reading.recovery.resumes == 1; }));
  ASSERT_TRUE(tunnel.StopTunnel(error));

  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(tunnel.StartTunnel(Document().ProcessBeta().Text(), kAdministratorCaller, error))
        << error;
    fake.wireguard_fake.LoseComponents();
    tunnel.SystemResumed();
    ASSERT_TRUE(tunnel.StopTunnel(error)) << error;
    ASSERT_TRUE(tunnel.ReadStats(reading, error));
    EXPECT_FALSE(reading.accelerating) << round;
    EXPECT_EQ(reading.ended, "") << round;
  }
  // Whatever the recovery thread still had queued found no tunnel.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(tunnel.ReadStats(reading, error));
  EXPECT_FALSE(reading.accelerating);
  EXPECT_EQ(fake.Leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvane
