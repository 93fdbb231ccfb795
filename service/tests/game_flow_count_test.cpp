/*
 * Checks how core::CountGameFlows turns the TCP and UDP socket tables, served here by a fake
 * platform, into one number. Each case supplies both tables and the routed destinations: a TCP row
 * counts when a process of the game owns it, it is established and its remote address is routed,
 * while a UDP row counts by its owner alone once something is routed. Two more tests cover the
 * zero that is reached without reading a table and the missing result when a table cannot be read.
 */
#include "core/game_flow_count.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "platform/win_error.h"

namespace quorvane::testing {
namespace {

using Address = std::array<uint8_t, 4>;

constexpr uint32_t kGame = 4100;
constexpr uint32_t kLauncher = 4200;  // another of the game's processes
constexpr uint32_t kBrowser = 5000;
constexpr uint32_t kSynSent = 3;
constexpr uint32_t kCloseWait = 8;
constexpr Address kServer{203, 0, 113, 10};
constexpr Address kDirect{198, 51, 100, 20};

platform::TcpConnectionRow Tcp(uint32_t pid, Address remote,
                               uint32_t state = platform::kMibTcpStateEstablished) {
  return {state, {192, 0, 2, 50}, 50000, remote, 27015, pid};
}
// A UDP row names no remote end, so unlike a TCP row it cannot be matched against a routed
// destination.
platform::UdpEndpointRow Udp(uint32_t pid) {
  return {{0, 0, 0, 0}, 27005, pid};
}

struct Case {
  const char* name;
  std::vector<platform::TcpConnectionRow> connections;
  std::vector<platform::UdpEndpointRow> endpoints;
  std::vector<Address> routed;
  uint64_t flows;
};

TEST(GameFlowCountTest, CountsTheGamesSocketsThatGoThroughTheTunnel) {
  // The last case adds both kinds: two TCP rows of kGame, as kDirect is routed there too, none for
  // kBrowser, and one UDP row, which makes 3.
  const std::vector<Case> cases = {
      {"an established connection to a routed server", {Tcp(kGame, kServer)}, {}, {kServer}, 1},
      {"every process of the game",
       {Tcp(kGame, kServer), Tcp(kLauncher, kServer)},
       {},
       {kServer},
       2},
      {"another program's connection to the same server",
       {Tcp(kBrowser, kServer)},
       {},
       {kServer},
       0},
      {"the game's connection to a destination left direct",
       {Tcp(kGame, kDirect)},
       {},
       {kServer},
       0},
      {"a connect still in progress", {Tcp(kGame, kServer, kSynSent)}, {}, {kServer}, 0},
      {"a connection its server has closed", {Tcp(kGame, kServer, kCloseWait)}, {}, {kServer}, 0},
      {"the game's UDP sockets once a destination is routed",
       {},
       {Udp(kGame), Udp(kLauncher), Udp(kBrowser)},
       {kServer},
       2},
      {"the game's UDP socket while nothing is routed", {}, {Udp(kGame)}, {}, 0},
      {"nothing routed: not even a connection counts", {Tcp(kGame, kServer)}, {}, {}, 0},
      {"connections and UDP sockets together",
       {Tcp(kGame, kServer), Tcp(kGame, kDirect), Tcp(kBrowser, kServer)},
       {Udp(kGame)},
       {kDirect, kServer},
       3},
  };
  for (const Case& c : cases) {
    // A new fake for each case, so that no socket table carries over.
    FakePlatform fake;
    fake.ip_fake.SetSocketTables(c.connections, c.endpoints);
    const std::vector<uint64_t> game{kGame, kLauncher};
    EXPECT_EQ(core::CountGameFlows(fake.ip_fake, game, c.routed), c.flows) << c.name;
  }
}

TEST(GameFlowCountTest, ReadsNoTableWhileNothingGoesThroughTheTunnel) {
  FakePlatform fake;
  const std::vector<uint64_t> game{kGame};
  const std::vector<Address> routed{kServer};
  // A known zero, not nullopt: the empty list already settles the answer.
  EXPECT_EQ(core::CountGameFlows(fake.ip_fake, {}, routed), 0u);  // no game process moved
  EXPECT_EQ(core::CountGameFlows(fake.ip_fake, game, {}), 0u);
  EXPECT_EQ(fake.log.count("GetExtendedTcpTable") + fake.log.count("GetExtendedUdpTable"), 0);
}

TEST(GameFlowCountTest, ATableThatCannotBeReadLeavesTheCountUnknown) {
  const std::vector<uint64_t> game{kGame};
  const std::vector<Address> routed{kServer};
  // One table fails at a time, so a count made from the other table alone would be caught.
  for (const char* table : {"GetExtendedTcpTable", "GetExtendedUdpTable"}) {
    FakePlatform fake;
    fake.log.FailAt(table, platform::kErrorNotEnoughMemory);
    EXPECT_EQ(core::CountGameFlows(fake.ip_fake, game, routed), std::nullopt) << table;
  }
}

}  // namespace
}  // namespace quorvane::testing
