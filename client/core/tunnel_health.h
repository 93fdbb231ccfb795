// Whether the node of a running tunnel answers, and how much traffic flows, from the service's
// periodic statistics. Pure bookkeeping: every reading comes with the time it was taken (a
// monotonic clock in milliseconds), so the verdicts do not depend on when they are computed.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

class TunnelHealth {
 public:
  // A tunnel whose first handshake has not completed this long after its start, or whose last
  // one is older than the second limit, has a node that does not answer (WireGuard renews a
  // session every two minutes while it is used).
  static constexpr qint64 kFirstHandshakeLimitMs = 10'000;
  static constexpr qint64 kHandshakeStaleMs = 180'000;
  // Traffic sent with nothing received for this long also means a silent node, whatever the
  // handshake's age: a WireGuard peer that gets a packet answers within ten seconds, with a
  // keepalive of its own if it has nothing else to send.
  static constexpr qint64 kUnansweredLimitMs = 10'000;
  // After the service healed the tunnel (the system resumed from sleep, or its tunnel component
  // was restarted) the node needs a fresh handshake: that long it is "recovering", not silent.
  static constexpr qint64 kRecoveryGraceMs = 15'000;

  enum class Verdict {
    Unknown,     // no reading yet
    Waiting,     // no handshake yet, still within the first limit
    Answering,   // a handshake recent enough
    Recovering,  // healed by the service moments ago; no handshake since
    Silent,      // the node does not answer
  };

  // A tunnel started (or found running) at `nowMs`; earlier readings are forgotten.
  void begin(qint64 nowMs);
  // One reading taken at `nowMs`; `recoveredAgeMs` is the age of the service's latest recovery
  // of this tunnel, if any.
  void record(std::optional<qint64> handshakeAgeMs, quint64 rxBytes, quint64 txBytes, qint64 nowMs,
              std::optional<qint64> recoveredAgeMs = std::nullopt);

  Verdict verdict() const { return verdict_; }
  bool hasReading() const { return verdict_ != Verdict::Unknown; }
  std::optional<qint64> handshakeAgeMs() const { return handshakeAgeMs_; }
  // How long the node has been silent, as of the last reading; 0 while it is not.
  qint64 silentForMs() const {
    return silentSinceMs_ && lastAtMs_ ? *lastAtMs_ - *silentSinceMs_ : 0;
  }
  // Bytes per second between the last two readings; nullopt before there are two.
  std::optional<double> uploadRate() const { return uploadRate_; }
  std::optional<double> downloadRate() const { return downloadRate_; }

 private:
  qint64 startMs_ = 0;
  Verdict verdict_ = Verdict::Unknown;
  std::optional<qint64> handshakeAgeMs_;
  std::optional<qint64> lastAtMs_;
  quint64 lastRx_ = 0;
  quint64 lastTx_ = 0;
  // The first reading that saw bytes sent and none received since; cleared by a received byte.
  std::optional<qint64> unansweredSinceMs_;
  std::optional<qint64> silentSinceMs_;  // the first reading of the current silence
  std::optional<double> uploadRate_;
  std::optional<double> downloadRate_;
};

// "12.3 KB/s": B/s below 1 KB, then KB/s, MB/s (1 KB = 1024 bytes).
QString formatRate(double bytesPerSecond);
// "↑ 12.3 KB/s ↓ 45.6 KB/s · 握手 3 秒前", "等待握手", "握手超时"; empty before any reading.
QString tunnelTrafficText(const TunnelHealth& health);
// The status and traffic line while a healed tunnel waits for its first handshake.
QString recoveringText();
