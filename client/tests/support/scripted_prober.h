// A NodeProber whose answers the test gives: it records every round it is asked for and
// reports measurements, the end of a round or a refusal only when told.
#pragma once

#include <QList>

#include "node_prober.h"

class ScriptedProber : public NodeProber {
 public:
  using NodeProber::NodeProber;

  void probe(const QList<ProbeTarget>& targets) override {
    rounds.append(targets);
    active = true;
  }
  void cancel() override { active = false; }

  // Reports one node's echoes: `roundTripsMs` answered, the rest of `sent` lost.
  void answer(const QString& nodeId, QList<int> roundTripsMs, int sent = kEchoesPerNode) {
    NodeMeasurement m;
    m.sent = sent;
    m.received = static_cast<int>(roundTripsMs.size());
    QList<std::chrono::microseconds> trips;
    for (int ms : roundTripsMs) trips.append(std::chrono::milliseconds(ms));
    m.median = medianRoundTrip(trips);
    m.jitter = meanJitter(trips);
    emit measured(nodeId, m);
  }
  void finish() {
    active = false;
    emit finished();
  }
  void refuse(const QString& reason) {
    active = false;
    emit unavailable(reason);
  }

  QList<QList<ProbeTarget>> rounds;  // every round asked for, in order
  bool active = false;               // a round is asked for and neither finished nor cancelled
};
