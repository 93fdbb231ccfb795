#include "protocol/stats_body.h"

#include <gtest/gtest.h>

#include "protocol/control_frame.h"

namespace quorvane::protocol {
namespace {

TEST(StatsBody, AcceleratingBodyIsByteExact) {
  EXPECT_EQ(MakeStatsBody({1234, 56, 78}),
            R"({"state":"accelerating","handshake_age_ms":1234,"rx_bytes":56,"tx_bytes":78})");
  EXPECT_EQ(MakeStatsBody({std::nullopt, 0, 148}),
            R"({"state":"accelerating","handshake_age_ms":null,"rx_bytes":0,"tx_bytes":148})");
  EXPECT_EQ(static_cast<uint16_t>(ControlOp::Stats), 4);
}

TEST(StatsBody, ReadsWhatTheServiceWrites) {
  const TunnelStats cases[] = {
      {std::nullopt, 0, 0},
      {0, 1, 2},
      {179999, 18446744073709551615ull, 18446744073709551614ull},
  };
  for (const TunnelStats& stats : cases) {
    const auto reading = ParseStatsBody(MakeStatsBody(stats));
    ASSERT_TRUE(reading) << MakeStatsBody(stats);
    EXPECT_TRUE(reading->accelerating);
    EXPECT_EQ(reading->stats, stats);
  }
  const auto idle = ParseStatsBody(body::kIdle);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->accelerating);
  EXPECT_EQ(idle->stats, TunnelStats{});
  EXPECT_EQ(idle->ended, "");
}

TEST(StatsBody, RecoveriesAndTheEndOfATunnelAreAdditive) {
  const TunnelRecovery healed{.resumes = 1, .component_restarts = 2, .recovered_age_ms = 900};
  const std::string body = MakeStatsBody({40, 1, 2}, healed);
  EXPECT_EQ(body, R"({"state":"accelerating","handshake_age_ms":40,"rx_bytes":1,"tx_bytes":2,)"
                  R"("resumes":1,"component_restarts":2,"recovered_age_ms":900})");
  const auto reading = ParseStatsBody(body);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->stats, (TunnelStats{40, 1, 2}));
  EXPECT_EQ(reading->recovery, healed);

  EXPECT_EQ(MakeIdleStatsBody(""), body::kIdle);
  EXPECT_EQ(MakeIdleStatsBody("tunnel_component_lost"),
            R"({"state":"idle","ended":"tunnel_component_lost"})");
  // Only a code travels: anything that would need escaping is dropped, not written raw.
  EXPECT_EQ(MakeIdleStatsBody("x\"}"), body::kIdle);
  const auto ended = ParseStatsBody(MakeIdleStatsBody("tunnel_component_lost"));
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->accelerating);
  EXPECT_EQ(ended->ended, "tunnel_component_lost");
}

TEST(StatsBody, TheGamesTrafficIsAdditiveAndComesWhole) {
  const TunnelRecovery healed{.resumes = 0, .component_restarts = 1, .recovered_age_ms = 5};
  const std::string body = MakeStatsBody({40, 1, 2}, healed, GameTraffic{3, 1});
  EXPECT_EQ(body, R"({"state":"accelerating","handshake_age_ms":40,"rx_bytes":1,"tx_bytes":2,)"
                  R"("resumes":0,"component_restarts":1,"recovered_age_ms":5,)"
                  R"("game_flows":3,"game_moves_failed":1})");
  const auto reading = ParseStatsBody(body);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->game, (GameTraffic{3, 1}));
  EXPECT_EQ(reading->recovery, healed);
  const auto without = ParseStatsBody(MakeStatsBody({40, 1, 2}));
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->game.has_value());

  const char* refused[] = {
      // one of the pair alone, a duplicate, a figure of the wrong type, figures while idle
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":1,"tx_bytes":1,"game_flows":2})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":1,"tx_bytes":1,"game_flows":2,)"
      R"("game_moves_failed":0,"game_flows":2})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":1,"tx_bytes":1,"game_flows":"2",)"
      R"("game_moves_failed":0})",
      R"({"state":"idle","game_flows":0,"game_moves_failed":0})",
  };
  for (const char* text : refused) EXPECT_FALSE(ParseStatsBody(text)) << text;
}

TEST(StatsBody, ToleratesOrderSpacesAndNewKeys) {
  const auto reading = ParseStatsBody(
      R"( { "tx_bytes" : 3, "peer":"x\"y", "rx_bytes":2,"up":true,
            "handshake_age_ms":null, "state":"accelerating" } )");
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->stats, (TunnelStats{std::nullopt, 2, 3}));
}

TEST(StatsBody, RefusesEverythingElse) {
  const char* const bodies[] = {
      "",
      "{}",
      R"({"error":"unknown_operation"})",
      R"({"state":"accelerating"})",  // an old service's status answer: no figures
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2})",
      R"({"state":"accelerating","handshake_age_ms":-1,"rx_bytes":2,"tx_bytes":3})",
      R"({"state":"accelerating","handshake_age_ms":1.5,"rx_bytes":2,"tx_bytes":3})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":"2","tx_bytes":3})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":02,"tx_bytes":3})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":18446744073709551616,"tx_bytes":3})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"tx_bytes":4})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3}x)",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3)",
      R"({"state":"idle","rx_bytes":0})",
      R"({"state":"stopping"})",
      R"({"state":"idle","nested":{}})",
      "{\"state\":\"id\nle\"}",
      R"({"state":"idle","resumes":1})",
      R"({"state":"idle","ended":"Bad Code"})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"ended":"x"})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"resumes":0,"resumes":1})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"resumes":-1})",
  };
  for (const char* body : bodies) EXPECT_FALSE(ParseStatsBody(body)) << body;
}

}  // namespace
}  // namespace quorvane::protocol
