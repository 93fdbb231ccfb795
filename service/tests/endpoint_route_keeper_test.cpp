// The endpoint host route across network changes and across a service that died without a stop.
#include "core/endpoint_route_keeper.h"

#include <gtest/gtest.h>

#include "core/platform_tunnel.h"
#include "core/tunnel_session.h"
#include "fake_platform.h"
#include "test_documents.h"

namespace quorvane::testing {
namespace {

using Strings = std::vector<std::string>;
constexpr uint64_t kPhysical = 0x77;
constexpr uint64_t kOtherPhysical = 0x88;
constexpr uint64_t kTunnel = 0x1122334455667788;

platform::ForwardRow Route(uint64_t luid, std::array<uint8_t, 4> destination, uint8_t length,
                           std::array<uint8_t, 4> next_hop, uint32_t metric = 0,
                           uint32_t protocol = 2) {
  platform::ForwardRow row;
  row.interface_luid = luid;
  row.destination_prefix.prefix = Ipv4SocketAddress(destination);
  row.destination_prefix.prefix_length = length;
  row.next_hop = Ipv4SocketAddress(next_hop);
  row.site_prefix_length = length;
  row.metric = metric;
  row.protocol = protocol;
  return row;
}

// Live host routes to the endpoint, as text.
Strings EndpointRoutes(FakeIpHelper& ip) {
  Strings found;
  for (const auto& row : ip.routes()) {
    if (row.destination_prefix.prefix_length == 32 &&
        row.destination_prefix.prefix.ipv4_address()[0] == 203 &&
        row.destination_prefix.prefix.ipv4_address()[3] == 7) {
      found.push_back(RouteText(row));
    }
  }
  return found;
}

const std::string kPinnedViaGateway =
    "luid=0x77 dst=203.0.113.7 port 443/32 nh=192.0.2.1 site=32 metric=3571 proto=3";

class EndpointRouteKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The physical network: a default route, as the best-route lookup reports it.
    fake_.ip_fake.AddExistingRoute(Route(kPhysical, {0, 0, 0, 0}, 0, {192, 0, 2, 1}));
  }
  bool Start() {
    return session_.StartTunnel(Document().SetArray("allowed_ips", {"0.0.0.0/0"}).Text(),
                                kAdministratorCaller, error_);
  }

  FakePlatform fake_;
  core::TunnelSession session_{fake_};
  std::string error_;
};

TEST_F(EndpointRouteKeeperTest, ALinkFlapFlushesThePinAndTheKeeperPutsItBack) {
  ASSERT_TRUE(Start()) << error_;
  ASSERT_EQ(EndpointRoutes(fake_.ip_fake), Strings{kPinnedViaGateway});
  EXPECT_TRUE(fake_.ip_fake.watched());

  // The link goes down: its routes, the pin among them, are flushed. No physical route is left
  // (only the tunnel's 0.0.0.0/0), so nothing is pinned through the tunnel.
  fake_.ip_fake.FlushInterface(kPhysical);
  EXPECT_EQ(EndpointRoutes(fake_.ip_fake), Strings{});

  // The link comes back with its default route: the pin is made again, marked as ours.
  fake_.ip_fake.AddExistingRoute(Route(kPhysical, {0, 0, 0, 0}, 0, {192, 0, 2, 1}));
  fake_.ip_fake.NotifyChange();
  EXPECT_EQ(EndpointRoutes(fake_.ip_fake), Strings{kPinnedViaGateway});
  // Changes that leave it in place change nothing.
  const int creations = fake_.log.count("CreateIpForwardEntry2");
  fake_.ip_fake.NotifyChange();
  EXPECT_EQ(fake_.log.count("CreateIpForwardEntry2"), creations);

  ASSERT_TRUE(session_.StopTunnel(error_));
  EXPECT_FALSE(fake_.ip_fake.watched());
  EXPECT_EQ(EndpointRoutes(fake_.ip_fake), Strings{});
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(EndpointRouteKeeperTest, ANewPhysicalRouteMovesThePinAndTheOldOneGoes) {
  ASSERT_TRUE(Start()) << error_;
  // Another network with a better (longer) route to the endpoint appears.
  fake_.ip_fake.AddExistingRoute(Route(kOtherPhysical, {203, 0, 113, 0}, 24, {198, 51, 100, 1}));
  fake_.ip_fake.NotifyChange();
  EXPECT_EQ(EndpointRoutes(fake_.ip_fake),
            Strings{"luid=0x88 dst=203.0.113.7 port 443/32 nh=198.51.100.1 site=32 metric=3571 "
                    "proto=3"});
  ASSERT_TRUE(session_.StopTunnel(error_));
  EXPECT_EQ(EndpointRoutes(fake_.ip_fake), Strings{});
}

TEST_F(EndpointRouteKeeperTest, AMissingNotificationServiceLeavesTheTunnelRunningUnwatched) {
  fake_.log.FailAt("NotifyRouteAndInterfaceChanges", 127);
  ASSERT_TRUE(Start()) << error_;
  EXPECT_FALSE(fake_.ip_fake.watched());
  ASSERT_TRUE(session_.StopTunnel(error_));
  EXPECT_EQ(fake_.log.count("CancelMibChangeNotify2"), 0);
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST(StaleEndpointRoutes, ADeadPredecessorsPinGoesAtServiceStartAndBeforeAStart) {
  auto owned = std::make_unique<FakePlatform>();
  FakePlatform& fake = *owned;
  const platform::ForwardRow leftover =
      Route(kPhysical, {198, 51, 100, 9}, 32, {192, 0, 2, 1}, core::kEndpointRouteMetric, 3);
  const platform::ForwardRow someone_elses = Route(kPhysical, {198, 51, 100, 8}, 32, {192, 0, 2, 1},
                                                   0, 3);  // management-set, but not marked
  fake.ip_fake.AddLeftoverRoute(leftover);
  fake.ip_fake.AddExistingRoute(someone_elses);
  core::PlatformTunnel tunnel(std::move(owned));
  EXPECT_EQ(fake.ip_fake.routes().size(), 1u);
  EXPECT_EQ(RouteText(fake.ip_fake.routes()[0]), RouteText(someone_elses));

  // Another one appears (a second instance that died): the next start removes it first.
  fake.ip_fake.AddLeftoverRoute(leftover);
  std::string error;
  ASSERT_TRUE(tunnel.StartTunnel(Document().Text(), kAdministratorCaller, error)) << error;
  for (const auto& row : fake.ip_fake.routes()) {
    EXPECT_NE(RouteText(row), RouteText(leftover));
  }
  ASSERT_TRUE(tunnel.StopTunnel(error));
}

TEST(PhysicalRoute, IgnoresTheTunnelAndPinsAndPrefersLongerThenCheaperRoutes) {
  const platform::SocketAddress endpoint = Ipv4SocketAddress({203, 0, 113, 7}, 443);
  const std::vector<platform::ForwardRow> rows = {
      Route(kTunnel, {0, 0, 0, 0}, 0, {0, 0, 0, 0}),
      Route(kTunnel, {203, 0, 113, 0}, 24, {0, 0, 0, 0}),
      Route(kPhysical, {203, 0, 113, 7}, 32, {192, 0, 2, 9}),  // a pin: never its own way out
      Route(kPhysical, {0, 0, 0, 0}, 0, {192, 0, 2, 1}, 20),
      Route(kOtherPhysical, {0, 0, 0, 0}, 0, {198, 51, 100, 1}, 10),
      Route(kPhysical, {198, 51, 100, 0}, 24, {192, 0, 2, 1}),  // does not contain it
  };
  const auto best = core::PhysicalRouteTo(rows, endpoint, kTunnel);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->interface_luid, kOtherPhysical);
  auto longer = rows;
  longer.push_back(Route(kPhysical, {203, 0, 0, 0}, 8, {192, 0, 2, 5}, 50));
  EXPECT_EQ(core::PhysicalRouteTo(longer, endpoint, kTunnel)->next_hop,
            Ipv4SocketAddress({192, 0, 2, 5}));
  EXPECT_FALSE(core::PhysicalRouteTo({rows[0], rows[1], rows[2]}, endpoint, kTunnel));
}

}  // namespace
}  // namespace quorvane::testing
