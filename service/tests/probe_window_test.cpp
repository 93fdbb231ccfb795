/*
 * Checks the window's loss, round-trip, median, jitter and answer-age figures against hand-worked
 * numbers. Each scenario is a list of echoes replayed into a fresh window, which is then asked for
 * its figures at a chosen moment. Every time is passed in as a number on one made-up millisecond
 * scale, so nothing sleeps and deadlines can be hit to the millisecond. Sending hands back a
 * number, and an answer must quote it to be matched to its echo.
 */
#include "core/probe_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::core {
namespace {

// One echo: when it went out and, when it came back, its round trip in milliseconds.
struct Echo {
  uint64_t sent_ms;
  // Empty means no answer is ever delivered. A value past the deadline is still delivered, and the
  // window itself must count it as lost.
  std::optional<double> round_trip_ms;
};

// Echoes at 1 s, 2 s, ... `count` s, each answered after `round_trip_ms` unless its second is
// listed in `lost`.
std::vector<Echo> EverySecond(int count, double round_trip_ms, std::vector<int> lost = {}) {
  std::vector<Echo> echoes;
  for (int second = 1; second <= count; ++second) {
    const bool is_lost = std::find(lost.begin(), lost.end(), second) != lost.end();
    // Seconds count from 1, so a 10 in `lost` is the echo sent at 10000 ms.
    echoes.push_back({static_cast<uint64_t>(second) * 1000,
                      is_lost ? std::nullopt : std::optional<double>(round_trip_ms)});
  }
  return echoes;
}

// Each answer is delivered before the next echo is sent, even if its arrival time is later.
// Unanswered echoes get no further call; only the time given when reading the figures turns them
// into losses.
ProbeWindow Fill(const std::vector<Echo>& echoes) {
  ProbeWindow window;
  for (const Echo& echo : echoes) {
    const uint64_t number = window.Sent(echo.sent_ms);
    if (echo.round_trip_ms) {
      // The window takes the round trip in microseconds but the arrival in whole milliseconds:
      // 12.5 ms sent at 1000 becomes 12500 and 1012, hence the age of 488 at 1500.
      window.Answered(number, static_cast<uint32_t>(*echo.round_trip_ms * 1000),
                      echo.sent_ms + static_cast<uint64_t>(*echo.round_trip_ms));
    }
  }
  return window;
}

struct Expected {
  std::optional<double> rtt_ms;
  std::optional<double> rtt_p50_ms;
  std::optional<double> jitter_ms;
  // Losses are fractions of the echoes already decided, answered or past their deadline, and 0
  // when there are none.
  double loss_10s;
  double loss_60s;
  std::optional<uint64_t> last_answer_age_ms;
};

struct Case {
  std::string name;
  std::vector<Echo> echoes;
  uint64_t now_ms;
  Expected expected;
};

TEST(ProbeWindow, FiguresOverTheLastTenSecondsAndTheLastMinute) {
  // Worked example: at 12400 the echo of second 11 is lost and that of 12 still in flight. The
  // short window holds seconds 3 to 11, so 1/9; the minute holds 1 to 11, so 1/11. At 12600 the
  // last answer, at 10020, is 2580 ms old, so the short figure counts only second 11: 1/1.
  const Case cases[] = {
      {"nothing sent", {}, 5000, {std::nullopt, std::nullopt, std::nullopt, 0, 0, std::nullopt}},
      {"steady answers: the latest, the median, RTP-style jitter",
       {{1000, 20}, {2000, 22}, {3000, 20}, {4000, 22}, {5000, 20}},
       5500,
       {20, 20, 2, 0, 0, 480}},
      {"an even count's median is the mean of the middle two",
       {{1000, 10}, {2000, 30}},
       2500,
       {30, 20, 20, 0, 0, 470}},
      {"one answer: a median but no jitter",
       {{1000, 12.5}},
       1500,
       {12.5, 12.5, std::nullopt, 0, 0, 488}},
      {"an echo in flight is not lost yet",
       {{1000, 20}, {2000, std::nullopt}},
       2999,
       {20, 20, std::nullopt, 0, 0, 1979}},
      {"its deadline passed: lost",
       {{1000, 20}, {2000, std::nullopt}},
       3000,
       {20, 20, std::nullopt, 0.5, 0.5, 1980}},
      {"a loss within ten seconds counts in both windows, older ones only in the minute",
       EverySecond(60, 20, {10, 20, 30, 55}),
       60500,
       {20, 20, 0, 0.1, 4.0 / 60, 480}},
      {"losses leave the short window as it moves on",
       EverySecond(25, 20, {3, 15}),
       26000,
       {20, 20, 0, 0, 2.0 / 25, 980}},
      {"a minute and more ago counts no more",
       EverySecond(75, 20, {5, 10}),
       75500,
       {20, 20, 0, 0, 0, 480}},
      {"answers only beyond ten seconds: round trip and age, no median or jitter",
       EverySecond(5, 20),
       // Silent since 5 s, and nothing sent since: no echo decided after the last answer.
       16000,
       {20, std::nullopt, std::nullopt, 0, 0, 10980}},
      {"not answering for less than 2.5 s: loss over the window",
       EverySecond(12, 20, {11, 12}),
       12400,
       {20, 20, 0, 1.0 / 9, 1.0 / 11, 2380}},
      {"silent for 2.5 s: the short window's loss is over the echoes since the last answer",
       EverySecond(12, 20, {11, 12}),
       12600,
       {20, 20, 0, 1.0, 1.0 / 11, 2580}},
      {"never answered",
       EverySecond(3, 20, {1, 2, 3}),
       3500,
       {std::nullopt, std::nullopt, std::nullopt, 1.0, 1.0, std::nullopt}},
      {"an answer beyond the deadline is a loss",
       {{1000, 20}, {2000, 1200}},
       3500,
       {20, 20, std::nullopt, 0.5, 0.5, 2480}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const protocol::ProbeFigures figures = Fill(test.echoes).ProbeFigures(test.now_ms);
    // The sent count covers the window's whole life: the 75-echo case expects 75, though its
    // losses older than a minute no longer count.
    EXPECT_EQ(figures.sent, test.echoes.size());
    EXPECT_EQ(figures.rtt_ms, test.expected.rtt_ms);
    EXPECT_EQ(figures.rtt_p50_ms, test.expected.rtt_p50_ms);
    EXPECT_EQ(figures.jitter_ms, test.expected.jitter_ms);
    // Fractions such as 4.0 / 60 have no exact binary form, so the losses are compared with a
    // small tolerance.
    EXPECT_DOUBLE_EQ(figures.loss_10s, test.expected.loss_10s);
    EXPECT_DOUBLE_EQ(figures.loss_60s, test.expected.loss_60s);
    EXPECT_EQ(figures.last_answer_age_ms, test.expected.last_answer_age_ms);
  }
}

TEST(ProbeWindow, JitterFollowsTheOrderEchoesWentOut) {
  // 10, 30, 20: |30-10| + |20-30| over two differences; sorted they would give 10.
  const auto figures = Fill({{1000, 10}, {2000, 30}, {3000, 20}}).ProbeFigures(3100);
  EXPECT_EQ(figures.jitter_ms, 15.0);
  EXPECT_EQ(figures.answered, 3u);
}

TEST(ProbeWindow, AnAnswerCountsOnceAndOnlyForAnEchoStillKnown) {
  ProbeWindow window;
  const uint64_t first = window.Sent(1000);
  // The three answers carry different round trips, so a later one wrongly accepted would show in
  // `rtt_ms` as well as in the count.
  window.Answered(first, 20'000, 1020);
  window.Answered(first, 30'000, 1030);      // a duplicate
  window.Answered(first + 7, 10'000, 1040);  // never sent
  const auto figures = window.ProbeFigures(1500);
  EXPECT_EQ(figures.answered, 1u);
  EXPECT_EQ(figures.rtt_ms, 20.0);
}

TEST(ProbeWindow, PathFiguresOverTheLastMinute) {
  EXPECT_FALSE(Fill({}).PathFigures(1000));
  // In flight only: no sample yet.
  EXPECT_FALSE(Fill({{1000, std::nullopt}}).PathFigures(1500));

  // Lost echoes are samples too: 18 answered and 2 lost give 20 samples and a loss of 2/20.
  const auto measured = Fill(EverySecond(20, 80, {4, 9})).PathFigures(21000);
  ASSERT_TRUE(measured);
  EXPECT_EQ(measured->samples, 20u);
  EXPECT_DOUBLE_EQ(measured->loss, 0.1);
  EXPECT_EQ(measured->rtt_ms, 80.0);

  // Answered never: all lost, no round trip (never a made-up one).
  const auto silent = Fill(EverySecond(5, 80, {1, 2, 3, 4, 5})).PathFigures(6500);
  // At 6500 the last echo, sent at 5000, is past its deadline, so all five are decided.
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->samples, 5u);
  EXPECT_DOUBLE_EQ(silent->loss, 1.0);
  EXPECT_FALSE(silent->rtt_ms);
}

}  // namespace
}  // namespace quorvane::core
