// The running tunnel's measurements against the recording fakes: the in-tunnel probe (after the
// tunnel is up, gone before it goes, going on through a component restart, absent without a probe
// address, refused when the address is not one) and, in game mode, the game's destinations
// measured through the tunnel and on the physical path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/tunnel_session.h"
#include "fake_platform.h"
#include "platform/win_error.h"
#include "test_documents.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr platform::Ipv4Address kTunnelAddress = {10, 8, 0, 2};      // the test document's
constexpr platform::Ipv4Address kPhysicalAddress = {192, 0, 2, 50};  // the fake's best source
constexpr platform::Ipv4Address kNode = {198, 51, 100, 9};
constexpr platform::Ipv4Address kGameServer = {203, 0, 113, 10};
constexpr platform::Ipv4Address kSilentServer = {203, 0, 113, 11};

// Position of the first call named `name` at or after `from`, or the log's size.
std::size_t IndexOf(const std::vector<Call>& calls, std::string_view name, std::size_t from = 0) {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].name == name) return i;
  }
  return calls.size();
}

class PathMeasurementTest : public ::testing::Test {
 protected:
  bool Start(const Document& document) {
    return session_.StartTunnel(document.Text(), kAdministratorCaller, error_);
  }
  protocol::StatsReading Read() {
    protocol::StatsReading reading;
    std::string error;
    EXPECT_TRUE(session_.ReadStats(reading, error)) << error;
    return reading;
  }
  int Echoes() { return fake_.log.count("IcmpSendEcho2Ex"); }
  // A stop does not wait for the measuring threads; they end after their echo in flight.
  bool WaitForMeasuringThreadsToEnd() {
    return fake_.log.WaitFor([&] { return fake_.icmp_fake.open_handles() == 0; });
  }
  bool WaitForEchoes(int count) {
    return fake_.log.WaitFor([&] { return Echoes() >= count; });
  }
  static Document Probed() { return Document().Set("tunnel_probe_ip", "198.51.100.9"); }

  FakePlatform fake_;
  core::TunnelSession session_{
      fake_, core::kWatchPeriod,
      core::MeasurementPace{.probe = 2ms, .game_round = 2ms, .game_spacing = 0ms}};
  std::string error_;
};

TEST_F(PathMeasurementTest, WithoutAProbeAddressNothingIsSentAndNothingReported) {
  fake_.icmp_fake.Answer(kNode, 20'000);
  ASSERT_TRUE(Start(Document())) << error_;
  EXPECT_FALSE(Read().measurements.probe);
  ASSERT_TRUE(session_.StopTunnel(error_));
  EXPECT_EQ(fake_.log.count("IcmpCreateFile"), 0);
  EXPECT_EQ(Echoes(), 0);
}

TEST_F(PathMeasurementTest, TheProbeStartsOnceTheTunnelIsUpAndGoesBeforeIt) {
  fake_.icmp_fake.Answer(kNode, 20'400);
  ASSERT_TRUE(Start(Probed())) << error_;
  ASSERT_TRUE(WaitForEchoes(3));

  const auto calls = fake_.log.calls();
  EXPECT_LT(IndexOf(calls, "WireGuardSetAdapterState(up)"), IndexOf(calls, "IcmpCreateFile"));
  const auto echoes = fake_.icmp_fake.echoes();
  ASSERT_FALSE(echoes.empty());
  // From the tunnel's own address, with the deadline the window counts by.
  EXPECT_EQ(DottedText(echoes[0].source), "10.8.0.2");
  EXPECT_EQ(DottedText(echoes[0].destination), "198.51.100.9");
  EXPECT_EQ(echoes[0].timeout_ms, core::kEchoDeadlineMs);

  const auto probe = Read().measurements.probe;
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->target, "198.51.100.9");
  EXPECT_GE(probe->sent, 3u);
  EXPECT_EQ(probe->rtt_ms, 20.4);
  EXPECT_EQ(probe->last_answer_age_ms, 0u);  // the fake clock stands still

  ASSERT_TRUE(session_.StopTunnel(error_));
  EXPECT_FALSE(session_.tunnel_up());
  ASSERT_TRUE(WaitForMeasuringThreadsToEnd());
  // At most the echo that was under way when the stop began went out after it.
  const auto stopped = fake_.log.calls();
  const std::size_t down = IndexOf(stopped, "WireGuardSetAdapterState(down)");
  const auto late =
      std::count_if(stopped.begin() + static_cast<std::ptrdiff_t>(down), stopped.end(),
                    [](const Call& call) { return call.name == "IcmpSendEcho2Ex"; });
  EXPECT_LE(late, 1);
  const int after_stop = Echoes();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Echoes(), after_stop);
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(PathMeasurementTest, TheProbeTargetRidesTheTunnelInBothRouteModes) {
  auto routes = [&] {
    Strings texts;
    for (const auto& row : fake_.ip_fake.created_routes()) {
      if (row.interface_luid == fake_.wireguard_fake.adapter_luid) {
        texts.push_back(AddressText(row.destination_prefix.prefix) + "/" +
                        std::to_string(row.destination_prefix.prefix_length));
      }
    }
    return texts;
  };
  ASSERT_TRUE(Start(Probed())) << error_;
  EXPECT_EQ(routes(),
            (Strings{"10.0.0.0/8", "203.0.113.0/24", "10.240.0.1/32", "198.51.100.9/32"}));
  ASSERT_TRUE(session_.StopTunnel(error_));

  // Covered already by 10.0.0.0/8: nothing added.
  ASSERT_TRUE(Start(Document().Set("tunnel_probe_ip", "10.77.0.1"))) << error_;
  const Strings second = routes();
  ASSERT_EQ(second.size(), 7u);
  EXPECT_EQ(Strings(second.begin() + 4, second.end()),
            (Strings{"10.0.0.0/8", "203.0.113.0/24", "10.240.0.1/32"}));
  ASSERT_TRUE(session_.StopTunnel(error_));

  // Game mode: the peer accepts everything already; the target gets its route.
  ASSERT_TRUE(Start(Probed().ProcessBeta())) << error_;
  const Strings third = routes();
  EXPECT_EQ(Strings(third.begin() + 7, third.end()),
            (Strings{"203.0.113.0/24", "10.240.0.1/32", "198.51.100.9/32"}));
  ASSERT_TRUE(session_.StopTunnel(error_));
}

TEST_F(PathMeasurementTest, TheProbeGoesOnThroughAComponentRestart) {
  fake_.icmp_fake.Answer(kNode, 20'000);
  ASSERT_TRUE(Start(Probed())) << error_;
  ASSERT_TRUE(WaitForEchoes(2));
  const uint64_t sent_before = Read().measurements.probe->sent;

  fake_.wireguard_fake.LoseComponents();
  session_.RestartComponent(session_.tunnel_number());
  ASSERT_TRUE(session_.tunnel_up());
  const int echoes_after_restart = Echoes();
  ASSERT_TRUE(WaitForEchoes(echoes_after_restart + 2));
  const auto probe = Read().measurements.probe;
  ASSERT_TRUE(probe);
  // The same window: the echoes of before still count.
  EXPECT_GT(probe->sent, sent_before + 1);
  EXPECT_EQ(Read().recovery.component_restarts, 1u);
  ASSERT_TRUE(session_.StopTunnel(error_));
  ASSERT_TRUE(WaitForMeasuringThreadsToEnd());
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(PathMeasurementTest, AProbeThatCannotSendReportsNothing) {
  fake_.icmp_fake.Answer(kNode, 20'000);
  fake_.log.FailAt("IcmpCreateFile", platform::kErrorNotEnoughMemory);
  ASSERT_TRUE(Start(Probed())) << error_;
  ASSERT_TRUE(fake_.log.WaitFor([&] { return fake_.log.count("IcmpCreateFile") == 1; }));
  ASSERT_TRUE(fake_.log.WaitFor([&] { return !Read().measurements.probe; }));
  ASSERT_TRUE(session_.StopTunnel(error_));
}

TEST_F(PathMeasurementTest, AProbeAddressThatIsNotOneRefusesTheStartBeforeAnything) {
  for (const char* address :
       {"", "10.8.0.2", "127.0.0.1", "0.0.0.0", "0.1.2.3", "224.0.0.1", "255.255.255.255",
        "240.0.0.1", "169.254.1.1", "10.77.0.01", "10.77.0", "fe80::1", "node.test"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(Start(Document().Set("tunnel_probe_ip", address)));
    EXPECT_EQ(error_, "invalid_tunnel_probe_ip");
  }
  EXPECT_EQ(fake_.log.count("LoadLibraryExW"), 0);
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(PathMeasurementTest, GameModeMeasuresTheBusiestDestinationThroughTheTunnelAndDirect) {
  fake_.split_fake.SetGameDestinations({{kGameServer, 900, 90000, 1}, {kSilentServer, 10, 800, 1}});
  fake_.icmp_fake.AnswerFrom(kTunnelAddress, kGameServer, 61'000);
  fake_.icmp_fake.AnswerFrom(kPhysicalAddress, kGameServer, 148'200);
  ASSERT_TRUE(Start(Document().ProcessBeta())) << error_;
  ASSERT_TRUE(fake_.log.WaitFor([&] {
    const auto echoes = fake_.icmp_fake.echoes();
    return std::count_if(echoes.begin(), echoes.end(), [](const auto& echo) {
             return echo.destination == kSilentServer && echo.source == kPhysicalAddress;
           }) >= 2;
  }));
  // The silent server's echoes pass their deadline.
  fake_.clock_fake.ticks += 2000;

  const auto paths = Read().measurements.game_paths;
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].destination, "203.0.113.10");
  ASSERT_TRUE(paths[0].tunnel && paths[0].direct);
  EXPECT_EQ(paths[0].tunnel->rtt_ms, 61.0);
  EXPECT_EQ(paths[0].direct->rtt_ms, 148.2);
  EXPECT_DOUBLE_EQ(paths[0].tunnel->loss, 0.0);
  EXPECT_GT(paths[0].direct->samples, 0u);
  // Answering neither way: all lost, no round trip.
  EXPECT_EQ(paths[1].destination, "203.0.113.11");
  ASSERT_TRUE(paths[1].tunnel && paths[1].direct);
  EXPECT_DOUBLE_EQ(paths[1].tunnel->loss, 1.0);
  EXPECT_DOUBLE_EQ(paths[1].direct->loss, 1.0);
  EXPECT_FALSE(paths[1].tunnel->rtt_ms);
  EXPECT_FALSE(paths[1].direct->rtt_ms);

  // Stopped with the tunnel: no figures, and no further round once its thread has ended.
  ASSERT_TRUE(session_.StopTunnel(error_));
  ASSERT_TRUE(WaitForMeasuringThreadsToEnd());
  const int rounds = fake_.log.count("QueryGameDestinations");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fake_.log.count("QueryGameDestinations"), rounds);
  EXPECT_TRUE(fake_.Leftovers().empty());
}

TEST_F(PathMeasurementTest, AStopIsNotHeldUpByAnEchoInFlight) {
  fake_.icmp_fake.Answer(kNode, 20'000);
  ASSERT_TRUE(Start(Probed())) << error_;
  ASSERT_TRUE(WaitForEchoes(1));
  // The next echo gets no answer until the test lets it go: a stop that waited for it would
  // never return.
  fake_.icmp_fake.HoldEchoes(true);
  ASSERT_TRUE(fake_.log.WaitFor([&] { return fake_.icmp_fake.held() == 1; }));
  ASSERT_TRUE(session_.StopTunnel(error_));
  EXPECT_FALSE(session_.tunnel_up());
  fake_.icmp_fake.HoldEchoes(false);
  ASSERT_TRUE(WaitForMeasuringThreadsToEnd());
}

TEST_F(PathMeasurementTest, WhereTheDeviceCountsNothingTheRoutedDestinationsAreMeasured) {
  fake_.split_fake.SetGameDestinations({}, platform::kErrorNotSupported);
  platform::SplitRouteRequest request;
  request.family = platform::kAfInet;
  request.kind = platform::kSplitRouteRequestKindRoute;
  request.address = kGameServer;
  fake_.split_fake.QueueRouteRequest(request);
  fake_.icmp_fake.Answer(kGameServer, 30'000);
  ASSERT_TRUE(Start(Document().ProcessBeta())) << error_;
  ASSERT_TRUE(fake_.log.WaitFor([&] { return !Read().measurements.game_paths.empty(); }));
  EXPECT_EQ(Read().measurements.game_paths[0].destination, "203.0.113.10");
  ASSERT_TRUE(session_.StopTunnel(error_));
}

TEST_F(PathMeasurementTest, WithoutAPhysicalIpv4AddressTheDirectSideGoesUnmeasured) {
  fake_.split_fake.SetGameDestinations({{kGameServer, 1, 1, 1}});
  fake_.icmp_fake.Answer(kGameServer, 30'000);
  fake_.ip_fake.best_source.family = platform::kAfInet6;
  ASSERT_TRUE(Start(Document().ProcessBeta())) << error_;
  ASSERT_TRUE(WaitForEchoes(3));
  const auto paths = Read().measurements.game_paths;
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_TRUE(paths[0].tunnel);
  EXPECT_FALSE(paths[0].direct);  // never guessed
  for (const auto& echo : fake_.icmp_fake.echoes()) EXPECT_EQ(echo.source, kTunnelAddress);
  ASSERT_TRUE(session_.StopTunnel(error_));
}

}  // namespace
}  // namespace quorvane::testing
