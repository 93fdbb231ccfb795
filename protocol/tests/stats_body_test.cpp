/*
 * Checks the stats body from both sides: exact text for what is written, and acceptance or refusal
 * for what is read. Several tests feed the writer's output straight to ParseStatsBody, so the two
 * halves cannot drift apart unnoticed. The exact strings also fix the order of members and the
 * number of decimals, which a round trip alone would not show. Optional groups are tested both
 * present and absent, because a body without them must keep its shorter form.
 */
#include "protocol/stats_body.h"

#include <gtest/gtest.h>

#include "protocol/control_frame.h"

namespace quorvane::protocol {
namespace {

// An unknown handshake age is written as null and not omitted, since the reader requires the key.
TEST(StatsBody, AcceleratingBodyIsByteExact) {
  EXPECT_EQ(MakeStatsBody({1234, 56, 78}),
            R"({"state":"accelerating","handshake_age_ms":1234,"rx_bytes":56,"tx_bytes":78})");
  EXPECT_EQ(MakeStatsBody({std::nullopt, 0, 148}),
            R"({"state":"accelerating","handshake_age_ms":null,"rx_bytes":0,"tx_bytes":148})");
  // Ties the stats operation to its number on the wire.
  EXPECT_EQ(static_cast<uint16_t>(ControlOp::Stats), 4);
}

TEST(StatsBody, ReadsWhatTheServiceWrites) {
  // The cases cover no handshake, an age of 0, which must stay distinct from none, and counters at
  // the top of 64 bits. Passing 18446744073709551615 through a double would round it, so an exact
  // match shows that it is read as an integer.
  const TunnelStats cases[] = {
      {std::nullopt, 0, 0},
      {0, 1, 2},
      {179999, 18446744073709551615ull, 18446744073709551614ull},
  };
  for (const TunnelStats& stats : cases) {
    const auto reading = ParseStatsBody(MakeStatsBody(stats));
    // Stops before the reading is dereferenced, and prints the body that was refused.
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

// Recovery members follow the traffic figures, and an end code is added to the idle body alone.
TEST(StatsBody, RecoveriesAndTheEndOfATunnelAreAdditive) {
  const TunnelRecovery healed{.resumes = 1, .component_restarts = 2, .recovered_age_ms = 900};
  const std::string body = MakeStatsBody({40, 1, 2}, healed);
  EXPECT_EQ(body, R"({"state":"accelerating","handshake_age_ms":40,"rx_bytes":1,"tx_bytes":2,)"
                  R"("resumes":1,"component_restarts":2,"recovered_age_ms":900})");
  const auto reading = ParseStatsBody(body);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->stats, (TunnelStats{40, 1, 2}));
  // Compares the whole struct, so a count stored in the wrong field would show.
  EXPECT_EQ(reading->recovery, healed);

  // An empty reason must give exactly the fixed idle body, without an empty "ended" member.
  EXPECT_EQ(MakeIdleStatsBody(""), body::kIdle);
  EXPECT_EQ(MakeIdleStatsBody("tunnel_component_lost"),
            R"({"state":"idle","ended":"tunnel_component_lost"})");
  // Only a code travels: anything that would need escaping is dropped, not written raw.
  EXPECT_EQ(MakeIdleStatsBody("x\"}"), body::kIdle);
  // Sends the code through writer and reader, so both must agree on what counts as a code.
  const auto ended = ParseStatsBody(MakeIdleStatsBody("tunnel_component_lost"));
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->accelerating);
  EXPECT_EQ(ended->ended, "tunnel_component_lost");
}

TEST(StatsBody, TheGamesTrafficIsAdditiveAndComesWhole) {
  // resumes is 0 on purpose: one restart is enough for all three recovery members to be written,
  // zero included.
  const TunnelRecovery healed{.resumes = 0, .component_restarts = 1, .recovered_age_ms = 5};
  // The empty third argument stands for no measurements, so the game members directly follow the
  // recovery ones.
  const std::string body = MakeStatsBody({40, 1, 2}, healed, {}, GameTraffic{3, 1});
  EXPECT_EQ(body, R"({"state":"accelerating","handshake_age_ms":40,"rx_bytes":1,"tx_bytes":2,)"
                  R"("resumes":0,"component_restarts":1,"recovered_age_ms":5,)"
                  R"("game_flows":3,"game_moves_failed":1})");
  const auto reading = ParseStatsBody(body);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->game, (GameTraffic{3, 1}));
  EXPECT_EQ(reading->recovery, healed);
  // With no game members the optional must stay empty, which differs from a present GameTraffic
  // holding zeros.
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
  // The text is printed on failure, which tells the cases of the loop apart.
  for (const char* text : refused) EXPECT_FALSE(ParseStatsBody(text)) << text;
}

// Order and spacing must not matter, and keys the reader does not know must not make it refuse the
// body.
TEST(StatsBody, ToleratesOrderSpacesAndNewKeys) {
  // The unknown "peer" value holds an escaped quote, so skipping it must not stop at that quote
  // and lose its place in the body.
  const auto reading = ParseStatsBody(
      R"( { "tx_bytes" : 3, "peer":"x\"y", "rx_bytes":2,"up":true,
            "handshake_age_ms":null, "state":"accelerating" } )");
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->stats, (TunnelStats{std::nullopt, 2, 3}));
  // A later service's values of any shape, nested or fractional, are skipped whole.
  const auto later = ParseStatsBody(
      R"({"state":"accelerating","nested":{"a":[1,{"b":null}],"c":-2.5e3},"handshake_age_ms":7,)"
      R"("rx_bytes":1,"tx_bytes":2,"probe":{"target":"10.77.0.1","sent":1,"answered":0,)"
      R"("loss_10s":0.000,"loss_60s":0.000,"window":{"s":10}},"share":0.25})");
  ASSERT_TRUE(later);
  // Known members on both sides of the skipped values arrive intact, which shows that skipping
  // consumed each value exactly.
  EXPECT_EQ(later->stats, (TunnelStats{7, 1, 2}));
  ASSERT_TRUE(later->measurements.probe);
  // The unknown "window" object inside the probe is skipped as well, so nested objects are as
  // tolerant as the outer one.
  EXPECT_EQ(later->measurements.probe->sent, 1u);
}

// Covers the writer's rounding and omissions with fixed figures, then a probe that was never
// answered.
TEST(StatsBody, MeasurementsAreAdditiveAndByteExact) {
  PathMeasurements measured;
  // Several figures have more digits than are written: 20.44 becomes 20.4, 1.24 becomes 1.2 and
  // 0.0834 becomes 0.083.
  measured.probe = ProbeFigures{.target = "10.77.0.1",
                                .sent = 12,
                                .answered = 11,
                                .rtt_ms = 20.44,
                                .rtt_p50_ms = 20.1,
                                .jitter_ms = 1.24,
                                .loss_10s = 0,
                                .loss_60s = 0.0834,
                                .last_answer_age_ms = 340};
  // Three paths go in and two come out: one answered both ways, one with losses only, and one with
  // neither side, which the writer drops.
  measured.game_paths = {
      {.destination = "203.0.113.10",
       .tunnel = PathFigures{.rtt_ms = 61.0, .loss = 0, .samples = 40},
       .direct = PathFigures{.rtt_ms = 148.24, .loss = 0.05, .samples = 40}},
      // Answered neither way: only losses, no round trip.
      {.destination = "198.51.100.7",
       .tunnel = PathFigures{.rtt_ms = std::nullopt, .loss = 1, .samples = 20},
       .direct = PathFigures{.rtt_ms = std::nullopt, .loss = 1, .samples = 20}},
      // Nothing measured yet: left out.
      {.destination = "198.51.100.8", .tunnel = std::nullopt, .direct = std::nullopt},
  };
  const std::string body = MakeStatsBody({40, 1, 2}, {}, measured);
  EXPECT_EQ(body, R"({"state":"accelerating","handshake_age_ms":40,"rx_bytes":1,"tx_bytes":2,)"
                  R"("probe":{"target":"10.77.0.1","sent":12,"answered":11,"rtt_ms":20.4,)"
                  R"("rtt_p50_ms":20.1,"jitter_ms":1.2,"loss_10s":0.000,"loss_60s":0.083,)"
                  R"("last_answer_age_ms":340},"game_paths":[{"destination":"203.0.113.10",)"
                  R"("tunnel":{"rtt_ms":61.0,"loss":0.000,"samples":40},)"
                  R"("direct":{"rtt_ms":148.2,"loss":0.050,"samples":40}},)"
                  R"({"destination":"198.51.100.7","tunnel":{"loss":1.000,"samples":20},)"
                  R"("direct":{"loss":1.000,"samples":20}}]})");
  const auto reading = ParseStatsBody(body);
  ASSERT_TRUE(reading);
  // Compares bodies, not structs: rounding turned 20.44 into 20.4 and the third path is gone, so
  // the structs differ. Writing the rounded figures again must give the same text.
  EXPECT_EQ(MakeStatsBody(reading->stats, reading->recovery, reading->measurements), body);
  ASSERT_EQ(reading->measurements.game_paths.size(), 2u);
  // The missing rtt_ms comes back as an empty optional, not as a round trip of 0.
  EXPECT_FALSE(reading->measurements.game_paths[1].direct->rtt_ms);

  // A probe never answered: no round trip, jitter or age; loss as measured.
  ProbeFigures silent;
  // Only the target, the sent count and the losses are set; answered keeps its default, which the
  // expected body shows as 0.
  silent.target = "10.77.0.1";
  silent.sent = 3;
  silent.loss_10s = 1;
  silent.loss_60s = 1;
  EXPECT_EQ(MakeStatsBody({std::nullopt, 0, 148}, {}, {.probe = silent, .game_paths = {}}),
            R"({"state":"accelerating","handshake_age_ms":null,"rx_bytes":0,"tx_bytes":148,)"
            R"("probe":{"target":"10.77.0.1","sent":3,"answered":0,"loss_10s":1.000,)"
            R"("loss_60s":1.000}})");
  // Without measurements the body is what it always was.
  EXPECT_EQ(MakeStatsBody({1234, 56, 78}, {}, {}),
            R"({"state":"accelerating","handshake_age_ms":1234,"rx_bytes":56,"tx_bytes":78})");
}

// One loop over bodies that must each give nullopt, from malformed JSON to well-formed objects
// whose members do not fit together.
TEST(StatsBody, RefusesEverythingElse) {
  // Some cases sit right at a limit: 18446744073709551616 is one more than 64 bits hold, and 02
  // fails for its leading zero. The deeply nested array is valid JSON under an unknown key, so
  // being skippable does not excuse a value from the reader's nesting limit.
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
      // An idle answer carries no measurements either.
      R"({"state":"idle","probe":{"target":"10.77.0.1","sent":0,"answered":0,"loss_10s":0.000,"loss_60s":0.000}})",
      "{\"state\":\"id\nle\"}",
      R"({"state":"idle","resumes":1})",
      R"({"state":"idle","ended":"Bad Code"})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"ended":"x"})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"resumes":0,"resumes":1})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"resumes":-1})",
      // Measurements that are not what the service writes.
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"probe":{}})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"probe":{"target":"10.77.0.1","sent":1,"answered":2,"loss_10s":0,"loss_60s":0}})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"probe":{"target":"10.77.0.1","sent":1,"answered":0,"loss_10s":1.5,"loss_60s":0}})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"probe":{"target":"x\"y","sent":1,"answered":0,"loss_10s":0,"loss_60s":0}})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"game_paths":[{"tunnel":{"loss":0,"samples":1}}]})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"game_paths":[{"destination":"203.0.113.10","direct":{"rtt_ms":1.0}}]})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"game_paths":{}})",
      R"({"state":"accelerating","handshake_age_ms":1,"rx_bytes":2,"tx_bytes":3,"deep":[[[[[[[[[[1]]]]]]]]]]})",
  };
  for (const char* body : bodies) EXPECT_FALSE(ParseStatsBody(body)) << body;
}

}  // namespace
}  // namespace quorvane::protocol
