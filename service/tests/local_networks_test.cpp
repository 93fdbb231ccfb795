// The address ranges a document may not name, and the networks this machine keeps for itself.
#include <gtest/gtest.h>

#include "core/address_classes.h"
#include "core/ip_prefix.h"
#include "core/local_networks.h"
#include "fake_platform.h"
#include "platform/win_error.h"

namespace quorvane::testing {
namespace {

using Strings = std::vector<std::string>;

// Expects instead of asserting, since a fatal assertion cannot be used in a function that returns
// a value; after a bad text the test goes on with a default prefix.
platform::IpPrefix Prefix(std::string_view text) {
  const auto prefix = core::ParseIpPrefix(text);
  EXPECT_TRUE(prefix) << text;
  return prefix.value_or(platform::IpPrefix{});
}

TEST(AddressClassesTest, APrefixLiesWithinAnotherByItsLeadingBits) {
  EXPECT_TRUE(core::PrefixWithin(Prefix("192.168.1.128/25"), Prefix("192.168.1.0/24")));
  // Bits beyond the length do not count: both sides begin with the same 24 bits, 192.168.1, and 77
  // and 9 lie after them.
  EXPECT_TRUE(core::PrefixWithin(Prefix("192.168.1.77/24"), Prefix("192.168.1.9/24")));
  EXPECT_TRUE(core::PrefixWithin(Prefix("10.0.0.1/32"), Prefix("0.0.0.0/0")));
  EXPECT_TRUE(core::PrefixWithin(Prefix("172.16.5.0/24"), Prefix("172.16.0.0/12")));
  EXPECT_FALSE(core::PrefixWithin(Prefix("172.32.0.0/16"), Prefix("172.16.0.0/12")));
  EXPECT_FALSE(core::PrefixWithin(Prefix("192.168.0.0/16"), Prefix("192.168.1.0/24")));
  // A length of 0 leaves no bits to compare, so only the address family keeps these two apart.
  EXPECT_FALSE(core::PrefixWithin(Prefix("::/0"), Prefix("0.0.0.0/0")));
  EXPECT_TRUE(core::PrefixWithin(Prefix("2001:db8:50::7/128"), Prefix("2001:db8:50::/64")));
}

TEST(AddressClassesTest, RefusesPrefixesWithinRangesNoTunnelCarries) {
  for (std::string_view refused :
       {"127.0.0.0/8", "127.0.0.1/32", "127.1.0.0/16", "224.0.0.0/4", "239.255.255.250/32",
        "169.254.0.0/16", "169.254.169.254/32", "0.0.0.0/8", "0.0.0.0/32", "255.255.255.255/32",
        "::1/128", "::/128", "fe80::/10", "fe80::1/64", "ff00::/8", "ff02::1/128"}) {
    EXPECT_TRUE(core::IsUnroutablePrefix(Prefix(refused))) << refused;
  }
  for (std::string_view carried :
       {"0.0.0.0/0", "0.0.0.0/1", "128.0.0.0/1", "::/0", "2000::/3", "10.0.0.0/8", "203.0.113.0/24",
        "126.255.255.255/32", "128.0.0.1/32", "169.253.0.0/16", "223.255.255.255/32", "240.0.0.0/4",
        "fec0::/10", "fe00::/9"}) {
    EXPECT_FALSE(core::IsUnroutablePrefix(Prefix(carried))) << carried;
  }
}

TEST(AddressClassesTest, KnowsWhichIpv4AddressesAreNoUnicastHost) {
  for (std::array<uint8_t, 4> refused :
       std::initializer_list<std::array<uint8_t, 4>>{{0, 0, 0, 0},
                                                     {0, 1, 2, 3},
                                                     {127, 0, 0, 1},
                                                     {127, 255, 255, 254},
                                                     {169, 254, 1, 1},
                                                     {224, 0, 0, 1},
                                                     {239, 1, 1, 1},
                                                     {240, 0, 0, 1},
                                                     {255, 255, 255, 255}}) {
    EXPECT_TRUE(core::IsNonUnicastIpv4(refused)) << int(refused[0]) << "." << int(refused[1]);
  }
  for (std::array<uint8_t, 4> unicast :
       std::initializer_list<std::array<uint8_t, 4>>{{1, 0, 0, 0},
                                                     {10, 8, 0, 2},
                                                     {100, 64, 0, 1},
                                                     {126, 1, 1, 1},
                                                     {169, 255, 0, 1},
                                                     {223, 255, 255, 254}}) {
    EXPECT_FALSE(core::IsNonUnicastIpv4(unicast)) << int(unicast[0]) << "." << int(unicast[1]);
  }
}

// An IPv4 route row.
platform::ForwardRow Route(uint64_t luid, std::string_view destination,
                           platform::SocketAddress next_hop) {
  const platform::IpPrefix prefix = Prefix(destination);
  platform::ForwardRow row;
  row.interface_luid = luid;
  row.destination_prefix.prefix.family = prefix.family;
  std::copy_n(prefix.address.begin(), 4, row.destination_prefix.prefix.ipv4_address().begin());
  row.destination_prefix.prefix_length = prefix.prefix_length;
  row.next_hop = next_hop;
  // Set after the assignment above, so a default-made next hop also gets the route's family; the
  // tests pass such a one for an on-link route.
  row.next_hop.family = prefix.family;
  return row;
}

class LocalNetworksTest : public ::testing::Test {
 protected:
  // Returns the prefixes as text in the order ReadLocalNetworks stored them, so a comparison with
  // a list checks the order as well.
  Strings Read() {
    core::LocalNetworks networks;
    EXPECT_EQ(core::ReadLocalNetworks(fake_.ip_fake, networks), 0u);
    Strings texts;
    for (const auto& prefix : networks.prefixes) texts.push_back(PrefixText(prefix));
    return texts;
  }

  FakePlatform fake_;
};

TEST_F(LocalNetworksTest, TakesEachAddressWithItsOnLinkNetwork) {
  EXPECT_EQ(Read(), (Strings{"127.0.0.1/32", "127.0.0.1/8", "0:0:0:0:0:0:0:1/128", "192.0.2.50/32",
                             "192.0.2.50/24", "fe80:0:0:0:0:0:0:50/128", "fe80:0:0:0:0:0:0:50/64",
                             "2001:db8:50:0:0:0:0:50/128", "2001:db8:50:0:0:0:0:50/64"}));
  EXPECT_EQ(fake_.log.names(), (Strings{"GetUnicastIpAddressTable", "GetIpForwardTable2"}));
}

// The uplink 0x77 has the default route; 0x99 is another tunnel with on-link halves of the
// address space and 0xAA a link with only a static on-link route.
TEST_F(LocalNetworksTest, TakesGatewaysAndTheUplinksOnLinkRoutesButNoOtherTunnelsRoutes) {
  // Without the fake's own addresses, what Read returns comes from the routes alone.
  fake_.ip_fake.host_addresses.clear();
  const platform::SocketAddress on_link{};
  for (const platform::ForwardRow& row :
       {Route(0x77, "0.0.0.0/0", Ipv4SocketAddress({192, 0, 2, 1})),
        Route(0x77, "192.0.2.0/24", on_link), Route(0x77, "198.18.0.0/15", on_link),
        Route(0x77, "224.0.0.0/4", on_link), Route(0x77, "255.255.255.255/32", on_link),
        Route(0x77, "10.50.0.0/16", Ipv4SocketAddress({192, 0, 2, 254})),
        Route(0x99, "0.0.0.0/1", on_link), Route(0x99, "128.0.0.0/1", on_link),
        Route(0xAA, "172.31.0.0/16", on_link)}) {
    fake_.ip_fake.AddExistingRoute(row);
  }
  EXPECT_EQ(Read(), (Strings{"192.0.2.1/32", "192.0.2.254/32", "192.0.2.0/24", "198.18.0.0/15"}));
}

TEST_F(LocalNetworksTest, ContainsWhatLiesWithinAnyOfThem) {
  core::LocalNetworks networks;
  ASSERT_EQ(core::ReadLocalNetworks(fake_.ip_fake, networks), 0u);
  EXPECT_TRUE(networks.Contains(Prefix("192.0.2.1/32")));
  EXPECT_TRUE(networks.Contains(Prefix("192.0.2.128/25")));
  EXPECT_TRUE(networks.Contains(Prefix("2001:db8:50::/64")));
  EXPECT_FALSE(networks.Contains(Prefix("192.0.0.0/16")));
  EXPECT_FALSE(networks.Contains(Prefix("0.0.0.0/0")));
  EXPECT_FALSE(networks.Contains(Prefix("198.51.100.0/24")));
}

TEST_F(LocalNetworksTest, ReportsATableThatCannotBeRead) {
  core::LocalNetworks networks;
  fake_.log.FailAt("GetUnicastIpAddressTable", platform::kErrorNotEnoughMemory);
  EXPECT_EQ(core::ReadLocalNetworks(fake_.ip_fake, networks), platform::kErrorNotEnoughMemory);
  // The result 50 shows that the address table was read this time and the route table failed after
  // it. The object must still hold no prefixes, so a half-finished read leaves nothing in it.
  fake_.log.FailAt("GetIpForwardTable2", 50);
  EXPECT_EQ(core::ReadLocalNetworks(fake_.ip_fake, networks), 50u);
  EXPECT_TRUE(networks.prefixes.empty());
}

}  // namespace
}  // namespace quorvane::testing
