/*
 * Runs the endpoint host route and the tunnel's address and route setup against a recording fake
 * platform. The fake keeps both the resulting state (addresses, routes) and an ordered log of
 * calls, and the tests compare the two, so a call that should not happen is caught as well as a
 * wrong result. FailAt makes a named call fail with a chosen Windows error number, which must then
 * end the text in error_. Googletest builds the fixture anew for each test, so no routes or
 * failures carry over.
 */
#include <gtest/gtest.h>

#include "core/addresses_routes.h"
#include "core/ip_prefix.h"
#include "fake_platform.h"
#include "platform/win_error.h"

namespace quorvane::testing {
namespace {

using core::AddEndpointHostRoute;
using core::ConfigureAddressAndRoutes;
using core::EndpointHostRoute;

constexpr uint64_t kTunnelLuid = 0x42;

class EndpointHostRouteTest : public ::testing::Test {
 protected:
  FakePlatform fake_;
  // Refers into fake_, so it must stay declared after it: members are initialised in declaration
  // order.
  FakeIpHelper& ip_ = fake_.ip_fake;
  std::string error_;
  const platform::SocketAddress endpoint_ = Ipv4SocketAddress({203, 0, 113, 7}, 443);
};

TEST_F(EndpointHostRouteTest, PinsTheEndpointToTheCurrentGatewayAndRemovesItWhenReleased) {
  {
    EndpointHostRoute route(ip_);
    ASSERT_TRUE(AddEndpointHostRoute(ip_, endpoint_, route, error_));
    ASSERT_EQ(ip_.routes().size(), 1u);
    EXPECT_EQ(RouteText(ip_.routes()[0]),
              "luid=0x77 dst=203.0.113.7 port 443/32 nh=192.0.2.1 site=32 metric=3571 proto=3");
    EXPECT_EQ(fake_.log.calls()[0].detail, "no-luid 0 203.0.113.7 port 443 sort=0");
  }
  // Nothing called Release, so leaving the scope is what deleted the route, and it did so once.
  EXPECT_TRUE(ip_.routes().empty());
  EXPECT_EQ(ip_.deleted_routes().size(), 1u);
}

TEST_F(EndpointHostRouteTest, UsesAHostLengthOf128ForIpv6) {
  platform::SocketAddress v6;
  v6.family = platform::kAfInet6;
  v6.ipv6_address()[15] = 7;
  EndpointHostRoute route(ip_);
  ASSERT_TRUE(AddEndpointHostRoute(ip_, v6, route, error_));
  // The host length follows the address family: 128 here, 32 for the IPv4 endpoint above.
  EXPECT_EQ(ip_.routes()[0].destination_prefix.prefix_length, 128);
  EXPECT_EQ(ip_.routes()[0].site_prefix_length, 128);
}

TEST_F(EndpointHostRouteTest, LeavesARouteThatExistedAlone) {
  // Same interface, destination and length as the route the add would create, so the two collide.
  platform::ForwardRow existing;
  existing.interface_luid = ip_.physical_luid;
  existing.destination_prefix.prefix = endpoint_;
  existing.destination_prefix.prefix_length = 32;
  ip_.AddExistingRoute(existing);
  {
    EndpointHostRoute route(ip_);
    ASSERT_TRUE(AddEndpointHostRoute(ip_, endpoint_, route, error_));
    // False because the add succeeded without taking ownership: a route somebody else made must
    // outlive this object.
    EXPECT_FALSE(route.Release());
  }
  // Checked after the scope ends, so it covers the destructor as well as the explicit Release.
  EXPECT_EQ(fake_.log.count("DeleteIpForwardEntry2"), 0);
  EXPECT_EQ(ip_.routes().size(), 1u);
}

TEST_F(EndpointHostRouteTest, ReportsLookupAndCreationFailuresWithTheirNumbers) {
  EndpointHostRoute route(ip_);
  fake_.log.FailAt("GetBestRoute2", platform::kErrorNetworkUnreachable);
  EXPECT_FALSE(AddEndpointHostRoute(ip_, endpoint_, route, error_));
  EXPECT_EQ(error_, "resolve_endpoint_route_failed_1231");
  EXPECT_EQ(fake_.log.count("CreateIpForwardEntry2"), 0);

  // This second add gets past the lookup, so the failure set above applied to one call only.
  fake_.log.FailAt("CreateIpForwardEntry2", platform::kErrorAccessDenied);
  EXPECT_FALSE(AddEndpointHostRoute(ip_, endpoint_, route, error_));
  EXPECT_EQ(error_, "create_endpoint_route_failed_5");
  // A failed creation leaves the object owning nothing to delete.
  EXPECT_FALSE(route.Release());
}

class ConfigureAddressAndRoutesTest : public ::testing::Test {
 protected:
  // Route texts are dereferenced unchecked, so tests must pass valid prefixes. The address check
  // is an EXPECT because googletest's ASSERT macros need a function returning void; a bad address
  // is reported and a default one used.
  bool Configure(std::string_view assigned_ip, std::vector<std::string_view> routes = {}) {
    std::vector<platform::IpPrefix> prefixes;
    for (auto text : routes) prefixes.push_back(*core::ParseIpPrefix(text));
    const auto assigned = core::ParseAssignedAddress(assigned_ip);
    EXPECT_TRUE(assigned) << assigned_ip;
    return ConfigureAddressAndRoutes(fake_.ip_fake, kTunnelLuid,
                                     assigned.value_or(core::AssignedAddress{}), prefixes, error_);
  }
  std::vector<std::string> CreatedRoutes() {
    std::vector<std::string> texts;
    for (const auto& row : fake_.ip_fake.created_routes()) texts.push_back(RouteText(row));
    return texts;
  }

  FakePlatform fake_;
  std::string error_;
};

TEST_F(ConfigureAddressAndRoutesTest, AddsThePreferredAddressThenOneOnLinkRoutePerPrefix) {
  ASSERT_TRUE(Configure("10.8.0.2/32", {"203.0.113.0/24", "2001:db8::/32", "10.240.0.1/32"}));
  ASSERT_EQ(fake_.ip_fake.addresses().size(), 1u);
  const auto address = fake_.ip_fake.addresses()[0];
  EXPECT_EQ(address.interface_luid, kTunnelLuid);
  EXPECT_EQ(address.address, Ipv4SocketAddress({10, 8, 0, 2}));
  EXPECT_EQ(address.on_link_prefix_length, 32);
  EXPECT_EQ(address.dad_state, platform::kIpDadStatePreferred);
  EXPECT_EQ(CreatedRoutes(),
            (std::vector<std::string>{
                "luid=0x42 dst=203.0.113.0/24 nh=0.0.0.0 site=24 metric=0 proto=3",
                "luid=0x42 dst=2001:db8:0:0:0:0:0:0/32 nh=0:0:0:0:0:0:0:0 site=32 metric=0 proto=3",
                "luid=0x42 dst=10.240.0.1/32 nh=0.0.0.0 site=32 metric=0 proto=3"}));
}

TEST_F(ConfigureAddressAndRoutesTest, RouteDestinationsKeepOnlyTheirPrefixBits) {
  // Bits past the length are cleared: 77 lies below 128, so /25 leaves 0 in the last byte; /28
  // keeps 12 bits of the second group, turning db8 into db0; /0 clears everything and /32 nothing.
  ASSERT_TRUE(Configure("10.8.0.2/32", {"10.1.2.3/8", "203.0.113.77/25", "198.51.100.9/0",
                                        "2001:db8:1:2:3:4:5:6/28", "192.0.2.1/32"}));
  EXPECT_EQ(CreatedRoutes(),
            (std::vector<std::string>{
                "luid=0x42 dst=10.0.0.0/8 nh=0.0.0.0 site=8 metric=0 proto=3",
                "luid=0x42 dst=203.0.113.0/25 nh=0.0.0.0 site=25 metric=0 proto=3",
                "luid=0x42 dst=0.0.0.0/0 nh=0.0.0.0 site=0 metric=0 proto=3",
                "luid=0x42 dst=2001:db0:0:0:0:0:0:0/28 nh=0:0:0:0:0:0:0:0 site=28 metric=0 proto=3",
                "luid=0x42 dst=192.0.2.1/32 nh=0.0.0.0 site=32 metric=0 proto=3"}));
}

TEST(ParseAssignedAddressTest, TakesAnIpv4AddressWithALengthFromOneToThirtyTwo) {
  // 280 is 24 modulo 256, so it would pass if the length were narrowed to a byte before its range
  // check.
  for (std::string_view bad : {"", "10.8.0.2", "::1/64", "10.8.0/24", "host/24", "10.8.0.2/",
                               "10.8.0.2/x", "10.8.0.2/99999999999", "10.8.0.2/0", "10.8.0.2/33",
                               "10.8.0.2/280", "10.8.0.2/-32", "010.8.0.2/32", " 10.8.0.2/32"}) {
    EXPECT_FALSE(core::ParseAssignedAddress(bad)) << bad;
  }
  EXPECT_EQ(core::ParseAssignedAddress("10.8.0.2/32"), (core::AssignedAddress{{10, 8, 0, 2}, 32}));
  // The shortest length allowed. Unlike a route destination, the address keeps its host bits.
  EXPECT_EQ(core::ParseAssignedAddress("10.8.0.2/1"), (core::AssignedAddress{{10, 8, 0, 2}, 1}));
  // The length converts like the C library's: blanks before it, text after its digits.
  EXPECT_EQ(core::ParseAssignedAddress("10.8.0.2/ 24 x"),
            (core::AssignedAddress{{10, 8, 0, 2}, 24}));
}

TEST_F(ConfigureAddressAndRoutesTest, ReportsAnAddressThePlatformRefuses) {
  fake_.log.FailAt("CreateUnicastIpAddressEntry", platform::kErrorInvalidParameter);
  EXPECT_FALSE(Configure("10.8.0.3/24"));
  EXPECT_EQ(error_, "configure_address_failed_87");
  // The refused address is the last call logged, so setup stops there and no route is tried.
  EXPECT_EQ(fake_.log.calls().back().detail, "luid=0x42 10.8.0.3/24 dad=4");
  EXPECT_EQ(fake_.log.count("CreateIpForwardEntry2"), 0);
}

TEST_F(ConfigureAddressAndRoutesTest, AcceptsAnAddressAndRoutesThatExistAlready) {
  ASSERT_TRUE(Configure("10.8.0.2/32", {"203.0.113.0/24"}));
  // Repeats the setup on the same fake, where the address and route are already present; applying
  // a configuration twice must succeed.
  EXPECT_TRUE(Configure("10.8.0.2/32", {"203.0.113.0/24"}));
}

TEST_F(ConfigureAddressAndRoutesTest, StopsAtTheFirstRefusedRouteKeepingEarlierOnes) {
  // The 3 selects the third creation: two routes are in place by then and stay, and the fourth
  // prefix is never attempted.
  fake_.log.FailAt("CreateIpForwardEntry2", platform::kErrorInvalidParameter, 3);
  EXPECT_FALSE(Configure("10.8.0.2/32", {"1.0.0.0/24", "2.0.0.0/24", "3.0.0.0/24", "4.0.0.0/24"}));
  EXPECT_EQ(error_, "configure_route_failed_87");
  EXPECT_EQ(fake_.ip_fake.routes().size(), 2u);
  EXPECT_EQ(fake_.log.count("CreateIpForwardEntry2"), 3);
}

TEST_F(ConfigureAddressAndRoutesTest, AnEmptyRouteListAddsTheAddressOnly) {
  ASSERT_TRUE(Configure("10.8.0.2/32"));
  EXPECT_EQ(fake_.log.count("CreateIpForwardEntry2"), 0);
}

}  // namespace
}  // namespace quorvane::testing
