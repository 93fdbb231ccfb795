/*
 * Judges from successive statistics readings whether a tunnel still answers, and words the result
 * for display. begin clears everything and fixes the start time from which the first-answer limit
 * and the reconnect advice are counted, so it comes before the first record. record updates the
 * rates and the unanswered traffic, then lets the probe judge if the reading has one, else the
 * handshake age together with the unanswered bytes. The text functions only read what record left.
 */
#include "tunnel_health.h"

#include <QCoreApplication>
#include <algorithm>
#include <limits>

namespace proto = quorvane::protocol;

namespace {

std::optional<qint64> milliseconds(std::optional<uint64_t> ms) {
  if (!ms) return std::nullopt;
  // Without the bound, a value beyond the signed range would turn negative and pass for a very
  // recent age.
  return qint64(std::min<uint64_t>(*ms, std::numeric_limits<qint64>::max()));
}

}  // namespace

void TunnelHealth::begin(qint64 nowMs) {
  *this = TunnelHealth();
  // Set after the reset, which would otherwise wipe it.
  startMs_ = nowMs;
}

void TunnelHealth::record(const proto::StatsReading& reading, qint64 nowMs) {
  const auto recoveredAgeMs = milliseconds(reading.recovery.recovered_age_ms);
  // Traffic and handshake age are stored before any verdict, because handshakeVerdict reads both.
  recordTraffic(reading.stats.rx_bytes, reading.stats.tx_bytes, nowMs);
  handshakeAgeMs_ = milliseconds(reading.stats.handshake_age_ms);
  probe_ = reading.measurements.probe;
  gamePaths_ = reading.measurements.game_paths;
  recordGame(reading.game, nowMs);

  if (probe_) {
    verdict_ = probeVerdict(*probe_, nowMs - startMs_, recoveredAgeMs);
    // The probe judges: bytes that went unanswered say nothing more.
    unansweredSinceMs_.reset();
    PathSample sample;
    sample.loss = float(std::clamp(probe_->loss_10s, 0.0, 1.0));
    // A round-trip time from an old answer is left out, and the sample then carries only the loss.
    const auto age = milliseconds(probe_->last_answer_age_ms);
    // Bounded, so that whatever a reading carried converts to a float.
    if (probe_->rtt_ms && age && *age < kSampleFreshMs)
      sample.rttMs = float(std::clamp(*probe_->rtt_ms, 0.0, 1e9));
    history_.record(nowMs, sample);
  } else {
    verdict_ = handshakeVerdict(nowMs, recoveredAgeMs);
  }

  // poorSinceMs_ holds the time of the first poor reading in an unbroken run; one good reading
  // clears it. Waiting and Recovering are not poor in themselves, but heavy loss is.
  if (verdict_ != Verdict::Silent && !losingHeavily())
    poorSinceMs_.reset();
  else if (!poorSinceMs_)
    poorSinceMs_ = nowMs;
}

TunnelHealth::Verdict TunnelHealth::probeVerdict(const proto::ProbeFigures& probe,
                                                 qint64 sinceStartMs,
                                                 std::optional<qint64> recoveredAgeMs) {
  const auto answerAge = milliseconds(probe.last_answer_age_ms);
  // Both ages are the service's, read at one moment: an answer no older than the recovery came
  // through the healed tunnel, and ends the grace at once.
  const bool answeredSinceRecovery = recoveredAgeMs && answerAge && *answerAge <= *recoveredAgeMs;
  // With a recovery 4000 ms old, an answer 1000 ms old came after it and skips the grace; one 6000
  // ms old predates it and does not.
  if (recoveredAgeMs && *recoveredAgeMs < kRecoveryGraceMs && !answeredSinceRecovery)
    return Verdict::Recovering;
  if (answeredRecently(probe)) return Verdict::Answering;
  // Waiting is only for a probe that has had no answer at all; once there was one, its going stale
  // means Silent even this early.
  if (!answerAge && sinceStartMs < kFirstHandshakeLimitMs) return Verdict::Waiting;
  return Verdict::Silent;
}

void TunnelHealth::recordTraffic(quint64 rxBytes, quint64 txBytes, qint64 nowMs) {
  uploadRate_.reset();
  downloadRate_.reset();
  // Counters that went backwards belong to a tunnel brought up anew: no rate from them.
  const bool comparable = lastAtMs_ && rxBytes >= lastRx_ && txBytes >= lastTx_;
  // Two readings at the same moment give no rate, which avoids dividing by zero. For example,
  // 20000 bytes received between 1000 ms and 3000 ms make 10000 B/s.
  if (comparable && nowMs > *lastAtMs_) {
    const double seconds = double(nowMs - *lastAtMs_) / 1000.0;
    uploadRate_ = double(txBytes - lastTx_) / seconds;
    downloadRate_ = double(rxBytes - lastRx_) / seconds;
  }
  // Any byte received ends the wait. Otherwise the clock starts at the first reading that shows
  // more sent and nothing received, and later ones leave it running.
  if (!comparable || rxBytes > lastRx_)
    unansweredSinceMs_.reset();
  else if (txBytes > lastTx_ && !unansweredSinceMs_)
    unansweredSinceMs_ = nowMs;
  lastAtMs_ = nowMs;
  lastRx_ = rxBytes;
  lastTx_ = txBytes;
}

void TunnelHealth::recordGame(const std::optional<proto::GameTraffic>& game, qint64 nowMs) {
  game_ = game;
  const qint64 sinceStartMs = nowMs - startMs_;
  // The state only moves forward, so a game that first connects after the opening window gets no
  // advice, and advice that has ended stays ended until begin.
  switch (reconnect_) {
    case Reconnect::Undecided:
      if (gameConnected() && sinceStartMs <= kPlayingAtStartWithinMs)
        reconnect_ = Reconnect::Advised;
      else if (sinceStartMs > kPlayingAtStartWithinMs)
        reconnect_ = Reconnect::Over;
      break;
    case Reconnect::Advised:
      // Its flows ended (the game closed them or quit): what it opens next is accelerated.
      if (!gameConnected() || sinceStartMs >= kReconnectAdviceMs) reconnect_ = Reconnect::Over;
      break;
    case Reconnect::Over:
      break;
  }
}

TunnelHealth::Verdict TunnelHealth::handshakeVerdict(qint64 nowMs,
                                                     std::optional<qint64> recoveredAgeMs) {
  const bool unanswered = unansweredSinceMs_ && nowMs - *unansweredSinceMs_ >= kUnansweredLimitMs;
  // A handshake younger than the recovery completed after it; until one does, the grace holds
  // whatever the older figures say.
  const bool handshakeSinceRecovery =
      recoveredAgeMs && handshakeAgeMs_ && *handshakeAgeMs_ < *recoveredAgeMs;
  if (recoveredAgeMs && *recoveredAgeMs < kRecoveryGraceMs && !handshakeSinceRecovery) {
    // Bytes left unanswered around the recovery are forgotten, so the silence limit is counted
    // afresh once the grace ends.
    unansweredSinceMs_.reset();
    return Verdict::Recovering;
  }
  // Unanswered bytes outweigh a young handshake, since a peer can go quiet well before its last
  // handshake counts as stale.
  if (unanswered) return Verdict::Silent;
  if (handshakeAgeMs_)
    return *handshakeAgeMs_ > kHandshakeStaleMs ? Verdict::Silent : Verdict::Answering;
  return nowMs - startMs_ >= kFirstHandshakeLimitMs ? Verdict::Silent : Verdict::Waiting;
}

bool TunnelHealth::answeredRecently(const proto::ProbeFigures& probe) {
  const auto age = milliseconds(probe.last_answer_age_ms);
  return age && *age < kProbeSilentAfterMs;
}

bool TunnelHealth::losingHeavily() const {
  // Some loss in the short span is required too, so a burst that has passed stops counting before
  // it leaves the longer figure.
  return probe_ && probe_->loss_60s >= kHeavyLoss && probe_->loss_10s > 0;
}

QString formatRate(double bytesPerSecond) {
  if (bytesPerSecond < 1024.0) return QStringLiteral("%1 B/s").arg(qRound(bytesPerSecond));
  const double kb = bytesPerSecond / 1024.0;
  // What would round to "1024.0 KB/s" is shown as megabytes.
  if (kb < 1023.95) return QStringLiteral("%1 KB/s").arg(kb, 0, 'f', 1);
  // For example, 1048570 B/s is about 1023.99 KB/s, past the limit above, and reads "1.0 MB/s".
  return QStringLiteral("%1 MB/s").arg(kb / 1024.0, 0, 'f', 1);
}

namespace {

QString handshakeText(const TunnelHealth& health) {
  if (health.verdict() == TunnelHealth::Verdict::Recovering) return recoveringText();
  const auto age = health.handshakeAgeMs();
  if (!age) {
    return health.verdict() == TunnelHealth::Verdict::Silent
               ? QCoreApplication::translate("TunnelHealth", "握手超时")
               : QCoreApplication::translate("TunnelHealth", "等待握手");
  }
  const qint64 seconds = *age / 1000;
  // Units are cut, not rounded: 119999 ms reads as 119 seconds and 179000 ms as 2 minutes.
  if (seconds < 120)
    return QCoreApplication::translate("TunnelHealth", "握手 %1 秒前").arg(seconds);
  return QCoreApplication::translate("TunnelHealth", "握手 %1 分钟前").arg(seconds / 60);
}

}  // namespace

QString recoveringText() {
  return QCoreApplication::translate("TunnelHealth", "正在恢复加速连接…");
}

QString tunnelTrafficText(const TunnelHealth& health) {
  if (!health.hasReading()) return {};
  const QString handshake = handshakeText(health);
  // Rates are missing after the first reading and after counters that went backwards; the
  // handshake text then stands alone.
  if (!health.uploadRate() || !health.downloadRate()) return handshake;
  return QCoreApplication::translate("TunnelHealth", "↑ %1 ↓ %2 · %3")
      .arg(formatRate(*health.uploadRate()), formatRate(*health.downloadRate()), handshake);
}
