#include "tunnel_health.h"

#include <QCoreApplication>

void TunnelHealth::begin(qint64 nowMs) {
  *this = TunnelHealth();
  startMs_ = nowMs;
}

void TunnelHealth::record(std::optional<qint64> handshakeAgeMs, quint64 rxBytes, quint64 txBytes,
                          qint64 nowMs) {
  uploadRate_.reset();
  downloadRate_.reset();
  // Counters that went backwards belong to a tunnel brought up anew: no rate from them.
  const bool comparable = lastAtMs_ && rxBytes >= lastRx_ && txBytes >= lastTx_;
  if (comparable && nowMs > *lastAtMs_) {
    const double seconds = double(nowMs - *lastAtMs_) / 1000.0;
    uploadRate_ = double(txBytes - lastTx_) / seconds;
    downloadRate_ = double(rxBytes - lastRx_) / seconds;
  }
  if (!comparable || rxBytes > lastRx_)
    unansweredSinceMs_.reset();
  else if (txBytes > lastTx_ && !unansweredSinceMs_)
    unansweredSinceMs_ = nowMs;
  const bool unanswered = unansweredSinceMs_ && nowMs - *unansweredSinceMs_ >= kUnansweredLimitMs;
  lastAtMs_ = nowMs;
  lastRx_ = rxBytes;
  lastTx_ = txBytes;
  handshakeAgeMs_ = handshakeAgeMs;

  if (unanswered)
    verdict_ = Verdict::Silent;
  else if (handshakeAgeMs)
    verdict_ = *handshakeAgeMs > kHandshakeStaleMs ? Verdict::Silent : Verdict::Answering;
  else
    verdict_ = nowMs - startMs_ >= kFirstHandshakeLimitMs ? Verdict::Silent : Verdict::Waiting;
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
  const auto age = health.handshakeAgeMs();
  if (!age) {
    return health.verdict() == TunnelHealth::Verdict::Silent
               ? QCoreApplication::translate("TunnelHealth", "握手超时")
               : QCoreApplication::translate("TunnelHealth", "等待握手");
  }
  const qint64 seconds = *age / 1000;
  if (seconds < 120)
    return QCoreApplication::translate("TunnelHealth", "握手 %1 秒前").arg(seconds);
  return QCoreApplication::translate("TunnelHealth", "握手 %1 分钟前").arg(seconds / 60);
}

}  // namespace

QString tunnelTrafficText(const TunnelHealth& health) {
  if (!health.hasReading()) return {};
  const QString handshake = handshakeText(health);
  if (!health.uploadRate() || !health.downloadRate()) return handshake;
  return QCoreApplication::translate("TunnelHealth", "↑ %1 ↓ %2 · %3")
      .arg(formatRate(*health.uploadRate()), formatRate(*health.downloadRate()), handshake);
}
