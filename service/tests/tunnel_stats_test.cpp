// Reading the running tunnel's figures: the DLL's buffer-size protocol, the handshake age, and
// what a failed or odd answer gives.
#include "core/tunnel_stats.h"

#include <gtest/gtest.h>

#include "core/tunnel_session.h"
#include "fake_platform.h"
#include "platform/win_error.h"
#include "test_documents.h"

namespace quorvane::testing {
namespace {

using Strings = std::vector<std::string>;
// Clock and handshake stamps count 100 ns ticks, so 10,000 ticks make one millisecond.
constexpr uint64_t kTicksPerSecond = 10000000;

// Starts each test with a tunnel already up on a fake of its own, so a test only arranges the
// figures and reads them.
class TunnelStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.StartTunnel(Document().Text(), kAdministratorCaller, error_)) << error_;
  }

  // Gives no value both when the read fails and when it succeeds with nothing accelerating. A test
  // that cares which one happened must also look at `read_ok_`.
  std::optional<protocol::TunnelStats> Read() {
    protocol::StatsReading reading;
    read_ok_ = session_.ReadStats(reading, error_);
    if (!read_ok_ || !reading.accelerating) return std::nullopt;
    return reading.stats;
  }
  // The byte counts of each WireGuardGetConfiguration call, in order.
  Strings GetConfigurationCalls() {
    Strings sizes;
    for (const Call& call : fake_.log.calls()) {
      if (call.name == "WireGuardGetConfiguration") sizes.push_back(call.detail);
    }
    return sizes;
  }

  FakePlatform fake_;
  // Built from `fake_`, so it is declared after it: members are destroyed in reverse order, and
  // the session goes while the fake still exists.
  core::TunnelSession session_{fake_};
  std::string error_;
  bool read_ok_ = false;
};

TEST_F(TunnelStatsTest, ReportsTheCountersAndTheHandshakeAge) {
  fake_.wireguard_fake.figures.rx_bytes = 92;
  fake_.wireguard_fake.figures.tx_bytes = 148;
  EXPECT_EQ(Read(), (protocol::TunnelStats{std::nullopt, 92, 148}));  // no handshake yet
  EXPECT_TRUE(read_ok_);

  // 3 s and 1234 ticks are 30,001,234 ticks, or 3000.1234 ms. The age is cut to whole
  // milliseconds, so 3000 is expected.
  fake_.wireguard_fake.figures.last_handshake = fake_.clock_fake.now - 3 * kTicksPerSecond - 1234;
  EXPECT_EQ(Read()->handshake_age_ms, 3000u);
  // A wall clock set back below the handshake: no age wraps round.
  fake_.clock_fake.now = fake_.wireguard_fake.figures.last_handshake - kTicksPerSecond;
  EXPECT_EQ(Read()->handshake_age_ms, 0u);
  // The usual case takes one call with the first buffer.
  EXPECT_EQ(GetConfigurationCalls().front(), std::to_string(core::kStatsFirstBufferBytes));
}

TEST_F(TunnelStatsTest, FollowsTheBufferSizeProtocol) {
  // 40 allowed IPs do not fit the first buffer: the size answer is followed by one more call.
  fake_.wireguard_fake.figures.allowed_ips = 40;
  fake_.wireguard_fake.figures.rx_bytes = 7;
  EXPECT_EQ(Read(), (protocol::TunnelStats{std::nullopt, 7, 0}));
  // The second call uses the size from the first answer: 216 fixed bytes plus 24 for each of the
  // 40 allowed IPs, 1176 in all.
  EXPECT_EQ(GetConfigurationCalls(),
            (Strings{std::to_string(core::kStatsFirstBufferBytes), std::to_string(216 + 40 * 24)}));
}

TEST_F(TunnelStatsTest, AConfigurationThatKeepsGrowingEndsTheRead) {
  fake_.wireguard_fake.figures.allowed_ips = 40;
  // Every size answer is out of date by the next call, so only the cap on attempts ends the loop.
  // The last ERROR_MORE_DATA (234) then becomes the suffix of the error.
  fake_.wireguard_fake.growth_after_size_answer = 1;
  EXPECT_FALSE(Read());
  EXPECT_FALSE(read_ok_);
  EXPECT_EQ(error_, "read_tunnel_stats_failed_234");
  EXPECT_EQ(GetConfigurationCalls().size(), static_cast<std::size_t>(core::kStatsReadAttempts));
}

TEST_F(TunnelStatsTest, FailuresAndOddAnswersAreErrorsNotFigures) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    std::string error;
  };
  // A code from the failed call is passed on (1460), and a missing entry point gives 127. Where
  // the call succeeds but its answer cannot be used, the code is 13, ERROR_INVALID_DATA. The 200
  // bytes of the last case fall short of the 216 that an interface with one peer takes.
  const Case cases[] = {
      {"the call fails", [](FakePlatform& f) { f.log.FailAt("WireGuardGetConfiguration", 1460); },
       "read_tunnel_stats_failed_1460"},
      {"the DLL lacks the entry point",
       [](FakePlatform& f) {
         f.wireguard_fake.missing_entry_points.insert("WireGuardGetConfiguration");
       },
       "read_tunnel_stats_failed_127"},
      {"no peer", [](FakePlatform& f) { f.wireguard_fake.figures.peers = 0; },
       "read_tunnel_stats_failed_13"},
      {"a size beyond the buffer on success",
       [](FakePlatform& f) { f.wireguard_fake.reported_bytes_on_success = 100000; },
       "read_tunnel_stats_failed_13"},
      {"shorter than one peer",
       [](FakePlatform& f) { f.wireguard_fake.reported_bytes_on_success = 200; },
       "read_tunnel_stats_failed_13"},
  };
  for (const Case& c : cases) {
    // A new fake for each case keeps one arranged fault from reaching the next.
    FakePlatform fake;
    core::TunnelSession session(fake);
    std::string error;
    ASSERT_TRUE(session.StartTunnel(Document().Text(), kAdministratorCaller, error)) << error;
    // Arranged after the start, so that the fault meets the read and not the start.
    c.arrange(fake);
    protocol::StatsReading reading;
    EXPECT_FALSE(session.ReadStats(reading, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_FALSE(reading.accelerating) << c.name;
    // The tunnel is untouched by a failed read.
    EXPECT_TRUE(session.tunnel_up()) << c.name;
    EXPECT_EQ(fake.wireguard_fake.open_adapters(), 1) << c.name;
  }
}

TEST_F(TunnelStatsTest, NoTunnelMeansNoFiguresAndNoCall) {
  // With the tunnel down, a read is a success without figures, not an error, and the DLL is not
  // asked.
  ASSERT_TRUE(session_.StopTunnel(error_));
  EXPECT_EQ(Read(), std::nullopt);
  EXPECT_TRUE(read_ok_);
  EXPECT_TRUE(GetConfigurationCalls().empty());
}

TEST(HandshakeAge, CountsWholeMilliseconds) {
  // A stamp of zero means no handshake has taken place, which differs from an age of 0 ms.
  EXPECT_EQ(core::HandshakeAgeMs(0, 5), std::nullopt);
  EXPECT_EQ(core::HandshakeAgeMs(10, 10), 0u);
  EXPECT_EQ(core::HandshakeAgeMs(10, 10 + 9999), 0u);
  EXPECT_EQ(core::HandshakeAgeMs(10, 10 + 10000), 1u);
  // The widest span must survive the conversion, so nothing may be multiplied before the division.
  EXPECT_EQ(core::HandshakeAgeMs(1, UINT64_MAX), (UINT64_MAX - 1) / 10000);
}

}  // namespace
}  // namespace quorvane::testing
