#include <gtest/gtest.h>

#include <cstring>

#include "core/ip_prefix.h"
#include "core/route_plan.h"
#include "core/wireguard_configuration.h"
#include "fake_platform.h"

namespace quorvane::testing {
namespace {

std::vector<platform::IpPrefix> Prefixes(std::vector<std::string_view> texts) {
  std::vector<platform::IpPrefix> prefixes;
  // The result is dereferenced unchecked, so pass only texts that ParseIpPrefix accepts.
  for (auto text : texts) prefixes.push_back(*core::ParseIpPrefix(text));
  return prefixes;
}

std::vector<std::string> Texts(const std::vector<platform::IpPrefix>& prefixes) {
  std::vector<std::string> texts;
  for (const auto& prefix : prefixes) texts.push_back(PrefixText(prefix));
  return texts;
}

using Strings = std::vector<std::string>;

TEST(PlanRoutesTest, GameModeRoutesOnlyLongIpv4NetworksAndAcceptsEverything) {
  const auto plan = core::PlanRoutes(
      true,
      Prefixes({"10.0.0.0/8", "203.0.113.0/24", "2001:db8::/32", "172.16.0.0/16", "100.64.0.0/15"}),
      {});
  EXPECT_EQ(Texts(plan.peer_prefixes), (Strings{"0.0.0.0/0", "10.240.0.1/32"}));
  EXPECT_EQ(Texts(plan.route_prefixes),
            (Strings{"203.0.113.0/24", "172.16.0.0/16", "10.240.0.1/32"}));
}

TEST(PlanRoutesTest, RoutedModeRoutesWhatThePeerAccepts) {
  const auto plan = core::PlanRoutes(false, Prefixes({"0.0.0.0/0", "2001:db8::/32"}), {});
  EXPECT_EQ(Texts(plan.peer_prefixes),
            (Strings{"0.0.0.0/0", "2001:db8:0:0:0:0:0:0/32", "10.240.0.1/32"}));
  EXPECT_EQ(plan.route_prefixes, plan.peer_prefixes);
}

// The machine's LAN 192.168.1.0/24 with its gateway 192.168.1.1, and 10.20.0.7 as an address
// of its own on another link.
TEST(PlanRoutesTest, TheMachinesOwnNetworksNeverEnterTheTunnelWhileWiderNetworksDo) {
  const core::LocalNetworks local{Prefixes({"192.168.1.0/24", "192.168.1.1/32", "10.20.0.7/32"})};
  const auto allowed =
      Prefixes({"0.0.0.0/0", "192.168.0.0/16", "192.168.1.0/24", "192.168.1.128/25",
                "192.168.1.1/32", "10.20.0.7/32", "10.20.0.0/16", "203.0.113.0/24"});
  const auto routed = core::PlanRoutes(false, allowed, local);
  EXPECT_EQ(Texts(routed.peer_prefixes), (Strings{"0.0.0.0/0", "192.168.0.0/16", "10.20.0.0/16",
                                                  "203.0.113.0/24", "10.240.0.1/32"}));
  EXPECT_EQ(routed.route_prefixes, routed.peer_prefixes);

  const auto game = core::PlanRoutes(true, allowed, local);
  EXPECT_EQ(Texts(game.peer_prefixes), (Strings{"0.0.0.0/0", "10.240.0.1/32"}));
  EXPECT_EQ(Texts(game.route_prefixes),
            (Strings{"192.168.0.0/16", "10.20.0.0/16", "203.0.113.0/24", "10.240.0.1/32"}));
}

template <typename T>
T At(const core::ConfigurationBuffer& buffer, std::size_t offset) {
  T value;
  // Copying avoids alignment and aliasing trouble. Nothing checks the bounds, so offset plus
  // sizeof(T) must stay within the buffer.
  std::memcpy(&value, static_cast<const uint8_t*>(buffer.data()) + offset, sizeof(T));
  return value;
}

// Two prefixes take 216 + 2 * 24 = 264 bytes, four take 216 + 4 * 24 = 312.
TEST(BuildConfigurationTest, SizesAreTwoHundredSixteenPlusTwentyFourPerPrefix) {
  EXPECT_EQ(core::BuildConfiguration(Prefixes({"0.0.0.0/0", "10.240.0.1/32"})).size(), 264u);
  EXPECT_EQ(
      core::BuildConfiguration(Prefixes({"10.0.0.0/8", "10.1.0.0/16", "::/0", "10.240.0.1/32"}))
          .size(),
      312u);
}

TEST(BuildConfigurationTest, SetsOnlyTheDocumentedFields) {
  const auto prefixes = Prefixes({"203.0.113.0/24", "2001:db8::/32"});
  const core::ConfigurationBuffer buffer = core::BuildConfiguration(prefixes);
  const auto* bytes = static_cast<const uint8_t*>(buffer.data());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 8, 0u);

  EXPECT_EQ(At<uint32_t>(buffer, 0), 10u);        // interface flags
  EXPECT_EQ(At<uint32_t>(buffer, 72), 1u);        // peers count
  EXPECT_EQ(At<uint32_t>(buffer, 80), 45u);       // peer flags
  // Offsets written as 80 + n count from the start of the peer, so this field is at byte 152 and
  // the allowed IPs count at 208.
  EXPECT_EQ(At<uint16_t>(buffer, 80 + 72), 25u);  // persistent keepalive
  EXPECT_EQ(At<uint32_t>(buffer, 80 + 128), 2u);  // allowed IPs count
  EXPECT_EQ(std::memcmp(bytes + 216, &prefixes[0], 24), 0);
  EXPECT_EQ(std::memcmp(bytes + 240, &prefixes[1], 24), 0);

  // Everything else is zero: listen port, keys, endpoint, counters, padding.
  std::vector<uint8_t> expected(buffer.size(), 0);
  // Only the ranges checked above are copied into the zeroed image, so a stray non-zero byte
  // elsewhere makes the final comparison fail.
  std::memcpy(expected.data() + 0, bytes + 0, 4);
  std::memcpy(expected.data() + 72, bytes + 72, 4);
  std::memcpy(expected.data() + 80, bytes + 80, 4);
  std::memcpy(expected.data() + 152, bytes + 152, 2);
  std::memcpy(expected.data() + 208, bytes + 208, 4);
  // The two prefixes together: 2 * 24 = 48 bytes.
  std::memcpy(expected.data() + 216, bytes + 216, 48);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + buffer.size()), expected);
}

}  // namespace
}  // namespace quorvane::testing
