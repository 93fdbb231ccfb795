// The longest stall of the running thread's event loop: a 1 ms timer ticks while the loop runs,
// and the longest gap between two ticks is the longest pause a user could have felt.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

class EventLoopGap {
 public:
  EventLoopGap() {
    tick_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
  }
  // From now on, ticks are watched.
  void start() {
    clock_.start();
    last_ = longest_ = 0;
    tick_.start(1);
  }
  double longestMs() const { return double(longest_) / 1e6; }

 private:
  QTimer tick_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};
