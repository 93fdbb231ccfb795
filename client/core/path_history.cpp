/*
 * Keeps one sample per second in a ring that overwrites its oldest slot once full. record() maps a
 * time to a second counted from the first sample, then replaces, pads or appends through push();
 * readers index from the oldest.
 */
#include "path_history.h"

#include <algorithm>

void PathHistory::record(qint64 nowMs, const PathSample& sample) {
  if (!originMs_) {
    originMs_ = nowMs;
    lastSecond_ = 0;
    push(sample);
    return;
  }
  if (nowMs < *originMs_) return;
  // Readings at 1000, 1980 and 3020 ms after the origin fall in seconds 1, 2 and 3; cutting
  // instead of rounding would give 1, 1 and 3.
  const qint64 second = (nowMs - *originMs_ + 500) / 1000;
  if (second < lastSecond_) return;
  if (second == lastSecond_) {
    ring_[(first_ + count_ - 1) % kSeconds] = sample;
    return;
  }
  // A gap longer than the window leaves nothing of the window measured.
  const qint64 skipped = std::min<qint64>(second - lastSecond_ - 1, kSeconds);
  for (qint64 i = 0; i < skipped; ++i) push(PathSample{});
  push(sample);
  lastSecond_ = second;
}

void PathHistory::push(const PathSample& sample) {
  if (count_ < kSeconds) {
    ring_[(first_ + count_) % kSeconds] = sample;
    ++count_;
    return;
  }
  // When full, the oldest slot takes the new sample and the next one becomes the oldest.
  ring_[first_] = sample;
  first_ = (first_ + 1) % kSeconds;
}

const PathSample& PathHistory::sample(int index) const {
  Q_ASSERT(index >= 0 && index < count_);
  return ring_[(first_ + index) % kSeconds];
}

std::optional<float> PathHistory::highestRttMs() const {
  std::optional<float> highest;
  for (int i = 0; i < count_; ++i) {
    const auto rtt = sample(i).rttMs;
    if (rtt && (!highest || *rtt > *highest)) highest = rtt;
  }
  return highest;
}
