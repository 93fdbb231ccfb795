// Node latency as this computer measures it: a few ICMP echoes to each node's probe address,
// several nodes at once, on worker threads. Results arrive on the prober's own (GUI) thread as
// signals; the interface lets tests put a scripted prober in its place.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <memory>

// One node's measurement: how many echoes went out, how many came back, and the median round
// trip and the jitter of those that came back.
struct NodeMeasurement {
  int sent = 0;
  int received = 0;
  std::chrono::microseconds median{0};
  std::chrono::microseconds jitter{0};

  bool answered() const { return received > 0; }
  int lossPercent() const { return sent == 0 ? 0 : (sent - received) * 100 / sent; }
  // The share of echoes lost, 0 to 1, to three decimals.
  double lossRate() const;
  // The median in whole milliseconds, at least 1: a sub-millisecond answer still reads "1 ms".
  int medianMs() const;
  int jitterMs() const;  // rounded to whole milliseconds
};

// The median of the answered round trips (the mean of the middle two for an even count).
std::chrono::microseconds medianRoundTrip(QList<std::chrono::microseconds> roundTrips);
// The mean absolute difference of consecutive answered round trips, in the order they were sent
// (as RTP measures jitter); 0 with fewer than two.
std::chrono::microseconds meanJitter(const QList<std::chrono::microseconds>& roundTrips);

// A node's measurement as a session request reports it to the back end.
struct NodeProbe {
  QString nodeId;
  NodeMeasurement measurement;
};

struct ProbeTarget {
  QString nodeId;
  QString host;  // an address or a host name
};

class NodeProber : public QObject {
  Q_OBJECT

 public:
  static constexpr int kEchoesPerNode = 3;
  static constexpr int kNodesAtOnce = 8;
  static constexpr std::chrono::milliseconds kEchoTimeout{1000};

  using QObject::QObject;

  // Measures every target; a round under way is given up and its results dropped.
  virtual void probe(const QList<ProbeTarget>& targets) = 0;
  virtual void cancel() = 0;

 signals:
  void measured(const QString& nodeId, const NodeMeasurement& measurement);
  // Every target of the round has been measured (or found unmeasurable).
  void finished();
  // The system does not let this program send echoes; `reason` is the system's word for it.
  void unavailable(const QString& reason);
};

class IcmpNodeProber final : public NodeProber {
 public:
  explicit IcmpNodeProber(QObject* parent = nullptr);
  // Waits for the echoes in flight, at most one timeout: they write into this object's queue.
  ~IcmpNodeProber() override;

  void probe(const QList<ProbeTarget>& targets) override;
  void cancel() override;

 private:
  struct Round;
  void onTargetDone(const std::shared_ptr<Round>& round, const QString& nodeId,
                    const NodeMeasurement& measurement, const QString& refusal);

  QThreadPool pool_;
  std::shared_ptr<Round> round_;
};
