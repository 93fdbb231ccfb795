// path_graph_gap [SECONDS]: how long the GUI thread's event loop goes without running while the
// path's history graph (a full five minutes) takes a new sample and repaints every second, against
// the same loop with the graph shown and left alone for as long. A 1 ms timer ticks through each
// phase; the longest gap between ticks is the longest stall a user could have felt. The mean time
// of one repaint is printed beside it.
// Prints: "path graph gap: idle X ms, repainting every second Y ms over N s, repaint P ms,
// ratio R" (scripts/bench)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "event_loop_gap.h"
#include "path_history.h"
#include "path_history_graph.h"
#include "style_sheet.h"

namespace {

PathSample sampleAt(int second) {
  const bool lossy = second % 40 < 4;
  PathSample sample;
  sample.loss = lossy ? 0.3f : 0.0f;
  if (!(lossy && second % 2 == 0)) sample.rttMs = 20.0f + 4.0f * float(std::sin(second / 9.0));
  return sample;
}

struct Phase {
  double longestGapMs = 0;
  double repaintMs = 0;  // mean of the repaints made
};

// Runs the event loop for `seconds` with a 1 ms timer ticking; with `repaint`, the graph records a
// sample and repaints once a second.
Phase run(PathHistoryGraph& graph, PathHistory& history, int& second, int seconds, bool repaint) {
  QEventLoop loop;
  EventLoopGap gap;
  qint64 painted = 0;
  int repaints = 0;
  QTimer everySecond;
  everySecond.setTimerType(Qt::PreciseTimer);
  QObject::connect(&everySecond, &QTimer::timeout, [&] {
    history.record(qint64(second) * 1000, sampleAt(second));
    ++second;
    QElapsedTimer paint;
    paint.start();
    graph.setHistory(history);
    graph.repaint();  // now, so that the cost lands inside the measured loop
    painted += paint.nsecsElapsed();
    ++repaints;
  });
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  gap.start();
  if (repaint) everySecond.start(1000);
  loop.exec();
  return {gap.longestMs(), repaints ? double(painted) / repaints / 1e6 : 0};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  PathHistoryGraph graph;
  graph.setStyleSheet(mainWindowStyleSheet());
  graph.resize(300, 96);
  PathHistory history;
  int second = 0;
  for (; second < PathHistory::kSeconds; ++second)
    history.record(qint64(second) * 1000, sampleAt(second));
  graph.setHistory(history);
  graph.show();
  QApplication::processEvents();

  const Phase repainting = run(graph, history, second, seconds, true);
  const Phase idle = run(graph, history, second, seconds, false);
  std::printf(
      "path graph gap: idle %.2f ms, repainting every second %.2f ms over %d s, repaint %.3f ms, "
      "ratio %.2f\n",
      idle.longestGapMs, repainting.longestGapMs, seconds, repainting.repaintMs,
      idle.longestGapMs > 0 ? repainting.longestGapMs / idle.longestGapMs : 0.0);
  return 0;
}
