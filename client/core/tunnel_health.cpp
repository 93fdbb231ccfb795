/*
 * Turns successive counter and handshake readings into a verdict and transfer rates, then into
 * display text. begin() clears all state; each record() compares the new reading with the previous
 * one, picks a verdict and tracks since when the silence lasts. The text functions only read that
 * result, so they change nothing however often they are called.
 */
#include "tunnel_health.h"

#include <QCoreApplication>

void TunnelHealth::begin(qint64 nowMs) {
  *this = TunnelHealth();
  // Set after the reset above, which would otherwise clear it; the first-handshake limit counts
  // from here.
  startMs_ = nowMs;
}

void TunnelHealth::record(std::optional<qint64> handshakeAgeMs, quint64 rxBytes, quint64 txBytes,
                          qint64 nowMs, std::optional<qint64> recoveredAgeMs) {
  uploadRate_.reset();
  downloadRate_.reset();
  // Counters that went backwards belong to a tunnel brought up anew: no rate from them.
  const bool comparable = lastAtMs_ && rxBytes >= lastRx_ && txBytes >= lastTx_;
  // Two readings with the same time give no rate, which also avoids dividing by zero. 4096 more
  // bytes over 2000 ms give 2048 B/s.
  if (comparable && nowMs > *lastAtMs_) {
    const double seconds = double(nowMs - *lastAtMs_) / 1000.0;
    uploadRate_ = double(txBytes - lastTx_) / seconds;
    downloadRate_ = double(rxBytes - lastRx_) / seconds;
  }
  // Must run before lastRx_ and lastTx_ are overwritten below. If bytes go out at 2000 ms and none
  // come in, the mark stays at 2000 even through idle readings, and the reading at 12000 ms counts
  // as unanswered.
  if (!comparable || rxBytes > lastRx_)
    unansweredSinceMs_.reset();
  else if (txBytes > lastTx_ && !unansweredSinceMs_)
    unansweredSinceMs_ = nowMs;
  const bool unanswered = unansweredSinceMs_ && nowMs - *unansweredSinceMs_ >= kUnansweredLimitMs;
  lastAtMs_ = nowMs;
  lastRx_ = rxBytes;
  lastTx_ = txBytes;
  handshakeAgeMs_ = handshakeAgeMs;

  // A handshake younger than the recovery completed after it; until one does, the grace holds
  // whatever the older figures say.
  const bool handshakeSinceRecovery =
      recoveredAgeMs && handshakeAgeMs && *handshakeAgeMs < *recoveredAgeMs;
  // With a recovery 5000 ms old, a handshake aged 9000 ms predates it and the verdict is
  // Recovering; one aged 3000 ms came after it and the normal checks apply.
  if (recoveredAgeMs && *recoveredAgeMs < kRecoveryGraceMs && !handshakeSinceRecovery) {
    verdict_ = Verdict::Recovering;
    // Silence during the grace is not held against the node: the ten seconds start again
    // afterwards.
    unansweredSinceMs_.reset();
  } else if (unanswered) {
    verdict_ = Verdict::Silent;
  } else if (handshakeAgeMs) {
    verdict_ = *handshakeAgeMs > kHandshakeStaleMs ? Verdict::Silent : Verdict::Answering;
  } else {
    verdict_ = nowMs - startMs_ >= kFirstHandshakeLimitMs ? Verdict::Silent : Verdict::Waiting;
  }
  // Consecutive Silent readings keep the first one's time: silent at 20000 and still at 24000 ms
  // gives silentForMs() 4000.
  if (verdict_ != Verdict::Silent)
    silentSinceMs_.reset();
  else if (!silentSinceMs_)
    silentSinceMs_ = nowMs;
}

QString formatRate(double bytesPerSecond) {
  if (bytesPerSecond < 1024.0) return QStringLiteral("%1 B/s").arg(qRound(bytesPerSecond));
  const double kb = bytesPerSecond / 1024.0;
  // What would round to "1024.0 KB/s" is shown as megabytes.
  if (kb < 1023.95) return QStringLiteral("%1 KB/s").arg(kb, 0, 'f', 1);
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
  // 119 s is shown in seconds; from 120 s on, whole minutes rounded down, so 179 s reads as 2.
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
  if (!health.uploadRate() || !health.downloadRate()) return handshake;
  return QCoreApplication::translate("TunnelHealth", "↑ %1 ↓ %2 · %3")
      .arg(formatRate(*health.uploadRate()), formatRate(*health.downloadRate()), handshake);
}
