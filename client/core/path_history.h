// The last minutes of the running tunnel's measured path, one sample a second, for the history
// graph: the probe's round trip in that second (none when it went unanswered) and the share of
// probes lost over the service's last 10 s. A fixed ring, so a reading costs one slot write and
// a full window of memory is all it ever holds.
#pragma once

#include <QtGlobal>
#include <array>
#include <optional>

struct PathSample {
  // The in-tunnel round trip of that second; none: no answer came in it, or no reading.
  std::optional<float> rttMs;
  // Share of probes lost over the 10 s up to that second, 0..1; none: no reading that second.
  std::optional<float> loss;

  bool measured() const { return loss.has_value(); }
  friend bool operator==(const PathSample&, const PathSample&) = default;
};

class PathHistory {
 public:
  static constexpr int kSeconds = 5 * 60;

  // The sample taken at `nowMs` (a monotonic clock). Seconds count from the first sample, to the
  // nearest, so readings a second apart that each come a little late or early still fill one
  // second each. A second skipped (a late reading) stays unmeasured; the same second again
  // replaces its sample; an earlier one (a clock that went back) is dropped.
  void record(qint64 nowMs, const PathSample& sample);
  void clear() { *this = PathHistory(); }

  // Seconds covered, oldest first, at most kSeconds: sample(0) is the oldest, sample(size() - 1)
  // the latest.
  int size() const { return count_; }
  bool isEmpty() const { return count_ == 0; }
  const PathSample& sample(int index) const;
  // The highest round trip in the window; none when no second has one.
  std::optional<float> highestRttMs() const;

 private:
  void push(const PathSample& sample);

  std::array<PathSample, kSeconds> ring_{};
  int first_ = 0;  // the oldest slot
  int count_ = 0;
  std::optional<qint64> originMs_;  // the first sample's time
  qint64 lastSecond_ = 0;           // of the latest sample, counted from the origin
};
