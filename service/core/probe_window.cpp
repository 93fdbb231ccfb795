#include "core/probe_window.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvane::core {
namespace {

double Median(std::vector<double> values) {
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + middle);
  return (lower + upper) / 2;
}

}  // namespace

uint64_t ProbeWindow::Sent(uint64_t sent_ms) {
  // What left the longest window, with its deadline, can no longer count.
  while (!echoes_.empty() && echoes_.front().sent_ms + kLongWindowMs + kEchoDeadlineMs < sent_ms) {
    echoes_.pop_front();
  }
  echoes_.push_back({next_number_, sent_ms, std::nullopt});
  ++sent_;
  return next_number_++;
}

void ProbeWindow::Answered(uint64_t number, uint32_t round_trip_us, uint64_t answered_ms) {
  if (round_trip_us > kEchoDeadlineMs * 1000) return;
  const auto echo = std::find_if(echoes_.begin(), echoes_.end(),
                                 [number](const Echo& e) { return e.number == number; });
  if (echo == echoes_.end() || echo->round_trip_ms) return;
  echo->round_trip_ms = round_trip_us / 1000.0;
  ++answered_;
  // The latest answer is the one to the latest echo: a late answer to an older echo is no news.
  if (!last_answered_sent_ms_ || echo->sent_ms >= *last_answered_sent_ms_) {
    last_round_trip_ms_ = echo->round_trip_ms;
    last_answer_ms_ = answered_ms;
    last_answered_sent_ms_ = echo->sent_ms;
  }
}

ProbeWindow::Tally ProbeWindow::Loss(uint64_t now_ms, uint64_t length_ms,
                                     std::optional<uint64_t> after_sent_ms) const {
  Tally share;
  for (const Echo& echo : echoes_) {
    if (!InWindow(echo, now_ms, length_ms)) continue;
    if (after_sent_ms && echo.sent_ms <= *after_sent_ms) continue;
    if (echo.round_trip_ms) {
      ++share.decided;
    } else if (now_ms >= echo.sent_ms + kEchoDeadlineMs) {
      ++share.decided;
      ++share.lost;
    }
  }
  return share;
}

std::vector<double> ProbeWindow::RoundTrips(uint64_t now_ms, uint64_t length_ms) const {
  std::vector<double> round_trips;
  for (const Echo& echo : echoes_) {
    if (InWindow(echo, now_ms, length_ms) && echo.round_trip_ms) {
      round_trips.push_back(*echo.round_trip_ms);
    }
  }
  return round_trips;
}

protocol::ProbeFigures ProbeWindow::ProbeFigures(uint64_t now_ms) const {
  protocol::ProbeFigures figures;
  figures.sent = sent_;
  figures.answered = answered_;
  figures.rtt_ms = last_round_trip_ms_;
  if (last_answer_ms_) {
    figures.last_answer_age_ms = now_ms > *last_answer_ms_ ? now_ms - *last_answer_ms_ : 0;
  }

  std::vector<double> round_trips = RoundTrips(now_ms, kShortWindowMs);
  if (!round_trips.empty()) {
    // Consecutive answers, in the order their echoes went out, as RTP takes its transit times.
    double differences = 0;
    for (std::size_t i = 1; i < round_trips.size(); ++i) {
      differences += std::abs(round_trips[i] - round_trips[i - 1]);
    }
    if (round_trips.size() >= 2) figures.jitter_ms = differences / (round_trips.size() - 1);
    figures.rtt_p50_ms = Median(std::move(round_trips));
  }

  const bool silent = last_answer_ms_ && now_ms >= *last_answer_ms_ + kSilenceMs;
  figures.loss_10s =
      Loss(now_ms, kShortWindowMs, silent ? last_answered_sent_ms_ : std::nullopt).LostShare();
  figures.loss_60s = Loss(now_ms, kLongWindowMs, std::nullopt).LostShare();
  return figures;
}

std::optional<protocol::PathFigures> ProbeWindow::PathFigures(uint64_t now_ms) const {
  const Tally share = Loss(now_ms, kLongWindowMs, std::nullopt);
  if (share.decided == 0) return std::nullopt;
  std::vector<double> round_trips = RoundTrips(now_ms, kLongWindowMs);
  protocol::PathFigures figures;
  figures.samples = share.decided;
  figures.loss = share.LostShare();
  if (!round_trips.empty()) figures.rtt_ms = Median(std::move(round_trips));
  return figures;
}

}  // namespace quorvane::core
