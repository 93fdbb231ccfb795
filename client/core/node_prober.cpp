/*
 * Measures round trips to nodes on a thread pool, one job per target, and hands the results back
 * on the prober's own thread. probe() creates a Round shared with its jobs; a job sends its echoes
 * one after another, reduces them to a NodeMeasurement and posts that to onTargetDone(), which
 * emits the signals and counts down to finished(). cancel() flags the round and lets go of round_,
 * so a result already posted is later recognised as stale.
 */
#include "node_prober.h"

#include <QDebug>
#include <QHostAddress>
#include <QHostInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>

#include "icmp_echo.h"

namespace {

Q_LOGGING_CATEGORY(lcProbe, "velmorante.probe")

// The address to send echoes to: the host itself when it is an address, else its first address
// from the resolver (IPv4 first: the tunnel's endpoints are).
QHostAddress resolve(const QString& host) {
  // QHostAddress parses literal addresses without a lookup and stays null for a host name.
  const QHostAddress literal(host);
  if (!literal.isNull()) return literal;
  // Blocks until the resolver answers, so this belongs on a worker thread.
  const QHostInfo info = QHostInfo::fromName(host);
  QHostAddress chosen;
  for (const QHostAddress& address : info.addresses()) {
    if (address.protocol() == QHostAddress::IPv4Protocol) return address;
    if (chosen.isNull()) chosen = address;
  }
  return chosen;
}

}  // namespace

int NodeMeasurement::medianMs() const {
  // Adding 500 before the division rounds to the nearest: 1499 µs gives 1, 1500 µs gives 2. 200 µs
  // would give 0 and is raised to 1, and so is the zero median of a node that never answered, so
  // check answered() first.
  return std::max<int>(1, static_cast<int>((median.count() + 500) / 1000));
}

int NodeMeasurement::jitterMs() const {
  return static_cast<int>((jitter.count() + 500) / 1000);
}

double NodeMeasurement::lossRate() const {
  if (sent == 0) return 0;
  // One echo lost of three: 333.33 rounds to 333, giving 0.333.
  return std::round(1000.0 * (sent - received) / sent) / 1000.0;
}

std::chrono::microseconds meanJitter(const QList<std::chrono::microseconds>& roundTrips) {
  if (roundTrips.size() < 2) return {};
  std::chrono::microseconds sum{0};
  for (qsizetype i = 1; i < roundTrips.size(); ++i)
    sum += roundTrips[i] > roundTrips[i - 1] ? roundTrips[i] - roundTrips[i - 1]
                                             : roundTrips[i - 1] - roundTrips[i];
  // Round trips of 10, 14 and 11 ms differ by 4 and 3, so the result is 3.5 ms. The early return
  // above also keeps this divisor from being zero.
  return sum / (roundTrips.size() - 1);
}

// Takes its own copy because it sorts: the caller's list must keep the order of sending for
// meanJitter().
std::chrono::microseconds medianRoundTrip(QList<std::chrono::microseconds> roundTrips) {
  if (roundTrips.isEmpty()) return {};
  std::sort(roundTrips.begin(), roundTrips.end());
  const qsizetype middle = roundTrips.size() / 2;
  if (roundTrips.size() % 2 == 1) return roundTrips[middle];
  return (roundTrips[middle - 1] + roundTrips[middle]) / 2;
}

struct IcmpNodeProber::Round {
  // Written by cancel() on the prober's thread while workers read it, hence atomic.
  std::atomic<bool> cancelled{false};
  int pending = 0;  // GUI thread only
};

IcmpNodeProber::IcmpNodeProber(QObject* parent) : NodeProber(parent) {
  pool_.setMaxThreadCount(kNodesAtOnce);
  pool_.setObjectName(QStringLiteral("node-prober"));
}

IcmpNodeProber::~IcmpNodeProber() {
  // Cancelling first drops the queued jobs and makes running ones stop before their next echo. The
  // wait is still needed because running jobs use `this`.
  cancel();
  pool_.waitForDone();
}

void IcmpNodeProber::cancel() {
  if (round_) round_->cancelled = true;
  round_.reset();
  // Removes jobs not yet started; those already running see the flag through their own pointer to
  // the round.
  pool_.clear();
}

void IcmpNodeProber::probe(const QList<ProbeTarget>& targets) {
  cancel();
  auto round = std::make_shared<Round>();
  round_ = round;
  round->pending = static_cast<int>(targets.size());
  // Without targets no job would ever bring `pending` to zero, so the round ends here, inside the
  // call.
  if (targets.isEmpty()) {
    emit finished();
    return;
  }
  for (const ProbeTarget& target : targets) {
    pool_.start([this, round, target] {
      NodeMeasurement measurement;
      QList<std::chrono::microseconds> roundTrips;
      QString refusal;
      const QHostAddress address = resolve(target.host);
      for (int echo = 0; !address.isNull() && echo < kEchoesPerNode && !round->cancelled; ++echo) {
        const EchoResult result =
            sendIcmpEcho(address, static_cast<quint16>(echo + 1), kEchoTimeout);
        // A refused echo is not counted as sent; any other unanswered outcome below counts as sent
        // and therefore as lost.
        if (result.outcome == EchoOutcome::NotPermitted) {
          refusal = result.detail;
          break;
        }
        ++measurement.sent;
        if (result.outcome != EchoOutcome::Answered) continue;
        ++measurement.received;
        roundTrips.append(result.roundTrip);
      }
      measurement.median = medianRoundTrip(roundTrips);
      measurement.jitter = meanJitter(roundTrips);
      // Counting the full number as sent with none received makes the node read as 100% lost, not
      // as unmeasured.
      if (address.isNull()) measurement.sent = kEchoesPerNode;  // a name that resolves to nothing
      if (round->cancelled) return;
      QMetaObject::invokeMethod(
          this,
          [this, round, id = target.nodeId, measurement, refusal] {
            onTargetDone(round, id, measurement, refusal);
          },
          Qt::QueuedConnection);
    });
  }
}

void IcmpNodeProber::onTargetDone(const std::shared_ptr<Round>& round, const QString& nodeId,
                                  const NodeMeasurement& measurement, const QString& refusal) {
  // Drops results that were queued before their round was cancelled or replaced. The queued call
  // holds the old Round alive, so a new one cannot reuse its address and match by accident.
  if (round != round_) return;
  if (!refusal.isEmpty()) {
    // The same refusal comes from every worker of the round: told once, and nothing measured.
    cancel();
    qCWarning(lcProbe) << "no latency measurement: ICMP echo is not permitted:" << refusal;
    emit unavailable(refusal);
    return;
  }
  emit measured(nodeId, measurement);
  if (--round->pending == 0) {
    // Released before the signal, so that a slot starting a new round from finished() does not
    // lose it here.
    round_.reset();
    emit finished();
  }
}
