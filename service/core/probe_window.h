// The rolling window of echoes sent over one path: what came back and how fast, what did not,
// over the last 10 s and the last minute. Times are the platform's monotonic milliseconds, given
// by the caller, so the figures can be checked against any clock. Not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "protocol/stats_body.h"

namespace quorvane::core {

// An echo not answered this long after it went out is lost.
inline constexpr uint64_t kEchoDeadlineMs = 1000;
inline constexpr uint64_t kShortWindowMs = 10'000;
inline constexpr uint64_t kLongWindowMs = 60'000;
// No answer for this long (more than two probe periods) is silence rather than loss: the short
// window's loss is then taken over the probes sent since the last answer, all of them lost, so
// a dead path reads 1.0 within 3 s instead of climbing for 10 s.
inline constexpr uint64_t kSilenceMs = 2500;

class ProbeWindow {
 public:
  // An echo went out at `sent_ms`; returns its number for Answered.
  uint64_t Sent(uint64_t sent_ms);
  // Echo `number` was answered after `round_trip_us`. An answer beyond the deadline, or for an
  // echo no longer in the window, changes nothing: that echo stays lost.
  void Answered(uint64_t number, uint32_t round_trip_us, uint64_t answered_ms);

  // The in-tunnel probe's figures at `now_ms` (the target is the caller's to fill).
  protocol::ProbeFigures ProbeFigures(uint64_t now_ms) const;
  // One game path's figures over the last minute: median round trip, loss and samples (echoes
  // answered or past their deadline); nullopt before the first sample.
  std::optional<protocol::PathFigures> PathFigures(uint64_t now_ms) const;

 private:
  struct Echo {
    uint64_t number = 0;
    uint64_t sent_ms = 0;
    std::optional<double> round_trip_ms;
  };
  struct Tally {
    uint64_t decided = 0;
    uint64_t lost = 0;
    double LostShare() const { return decided == 0 ? 0.0 : static_cast<double>(lost) / decided; }
  };

  // Sent within the `length_ms` up to `now_ms`.
  static bool InWindow(const Echo& echo, uint64_t now_ms, uint64_t length_ms) {
    return echo.sent_ms <= now_ms && echo.sent_ms + length_ms > now_ms;
  }
  // Over the window's echoes (only those sent after `after_sent_ms`, when given).
  Tally Loss(uint64_t now_ms, uint64_t length_ms, std::optional<uint64_t> after_sent_ms) const;
  std::vector<double> RoundTrips(uint64_t now_ms, uint64_t length_ms) const;

  std::deque<Echo> echoes_;  // in the order sent: the last minute's, plus those in flight
  uint64_t next_number_ = 1;
  uint64_t sent_ = 0;
  uint64_t answered_ = 0;
  std::optional<double> last_round_trip_ms_;
  std::optional<uint64_t> last_answer_ms_;         // when it came
  std::optional<uint64_t> last_answered_sent_ms_;  // when the echo it answered went out
};

}  // namespace quorvane::core
