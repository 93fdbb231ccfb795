// node_probe_gap HOST...: how long the GUI thread's event loop goes without running while the
// client's prober measures the hosts (at most eight at once, three echoes each, on its worker
// threads), against the same loop left idle for as long. A 1 ms timer ticks through each phase;
// the longest gap between ticks is the longest stall a user could have felt.
// Prints: "node probe gap: idle X ms, probing N nodes Y ms in Z ms, ratio R"
// (scripts/bench-node-probe)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "event_loop_gap.h"
#include "node_prober.h"

namespace {

// Runs the event loop until `done` fires (or `limitMs` passes) with a 1 ms timer ticking, and
// returns the longest gap between ticks in milliseconds.
template <typename Start>
double longestGapMs(Start start, const QObject* sender, void (NodeProber::*done)(), int limitMs) {
  QEventLoop loop;
  EventLoopGap gap;
  if (sender)
    QObject::connect(static_cast<const NodeProber*>(sender), done, &loop, &QEventLoop::quit);
  QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
  gap.start();
  start();
  loop.exec();
  return gap.longestMs();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList hosts = app.arguments().mid(1);
  if (hosts.isEmpty()) {
    std::fputs("usage: node_probe_gap HOST...\n", stderr);
    return 2;
  }
  QList<ProbeTarget> targets;
  for (const QString& host : hosts) targets.append({host, host});

  IcmpNodeProber prober;
  bool refused = false;
  QObject::connect(&prober, &NodeProber::unavailable, [&] { refused = true; });
  QElapsedTimer round;
  const double probing = longestGapMs(
      [&] {
        round.start();
        prober.probe(targets);
      },
      &prober, &NodeProber::finished, 10'000);
  const qint64 roundMs = round.elapsed();
  if (refused) {
    std::fputs("node_probe_gap: echoes are not permitted here\n", stderr);
    return 3;
  }
  const double idle = longestGapMs([] {}, nullptr, nullptr, static_cast<int>(roundMs));
  std::printf("node probe gap: idle %.2f ms, probing %lld nodes %.2f ms in %lld ms, ratio %.2f\n",
              idle, static_cast<long long>(hosts.size()), probing, static_cast<long long>(roundMs),
              idle > 0 ? probing / idle : 0.0);
  return 0;
}
