// Whether the node of a running tunnel answers, how much traffic flows and how the path measures,
// from the service's periodic statistics. Pure bookkeeping: every reading comes with the time it
// was taken (a monotonic clock in milliseconds), so the verdicts do not depend on when they are
// computed.
//
// Where the service probes the tunnel (the reading carries "probe"), the verdict rests on that
// measurement alone: answers mean answering, none for kProbeSilentAfterMs means silent, whatever
// bytes arrive (a node's own handshake initiations count as received bytes) and however old the
// handshake. The handshake and traffic rules hold only for a tunnel the service does not probe.
//
// In game route mode the service counts the game's live flows through the tunnel (where it can:
// Linux). It cannot tell a flow the game had before the start from one it opened since, so a game
// is taken as playing at the start when its flows are live within kPlayingAtStartWithinMs of it:
// too soon for a game launched after the start to have reached its server, and long enough for
// one that was playing to have sent through the tunnel.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "path_history.h"
#include "protocol/stats_body.h"

class TunnelHealth {
 public:
  // A tunnel whose first answer (the probe's, else the first handshake) has not come this long
  // after its start has a node that does not answer.
  static constexpr qint64 kFirstHandshakeLimitMs = 10'000;
  // Without a probe: a last handshake older than this is silent (WireGuard renews a session
  // every two minutes while it is used).
  static constexpr qint64 kHandshakeStaleMs = 180'000;
  // Without a probe: traffic sent with nothing received for this long also means a silent node,
  // whatever the handshake's age: a WireGuard peer that gets a packet answers within ten
  // seconds, with a keepalive of its own if it has nothing else to send.
  static constexpr qint64 kUnansweredLimitMs = 10'000;
  // With a probe (one echo a second): no answer for this long is a silent node.
  static constexpr qint64 kProbeSilentAfterMs = 3'000;
  // After the service healed the tunnel (the system resumed from sleep, or its tunnel component
  // was restarted) the node is "recovering", not silent, for this long, until its first answer
  // after the recovery: a probe's, else a handshake's.
  static constexpr qint64 kRecoveryGraceMs = 15'000;
  // Losing heavily: at least this share of the probes of the last minute lost, and some of the
  // last 10 s too (a path whose loss stopped is not held to the minute's memory of it).
  static constexpr double kHeavyLoss = 0.3;
  // A node silent or losing heavily this long without a break is worth leaving.
  static constexpr qint64 kWorthLeavingAfterMs = 30'000;
  // A second of the history shows the probe's latest round trip when its answer is this fresh
  // (readings come about a second apart, and so do the probes).
  static constexpr qint64 kSampleFreshMs = 1'500;
  // A game whose flows are live this soon after the start was playing before it (see above).
  static constexpr qint64 kPlayingAtStartWithinMs = 3'000;
  // How long the advice to reconnect stands at most: a game server that knows its players by
  // their address drops one whose address changed within seconds (10 s is common), so by then the
  // game has reconnected, or its server kept it on the tunnel's address.
  static constexpr qint64 kReconnectAdviceMs = 60'000;

  enum class Verdict {
    Unknown,     // no reading yet
    Waiting,     // no answer yet, still within the first limit
    Answering,   // the node answers (a probe's recent answer, else a handshake recent enough)
    Recovering,  // healed by the service moments ago; no answer since
    Silent,      // the node does not answer
  };

  // A tunnel started (or found running) at `nowMs`; earlier readings are forgotten.
  void begin(qint64 nowMs);
  // One accelerating reading taken at `nowMs`.
  void record(const quorvane::protocol::StatsReading& reading, qint64 nowMs);

  Verdict verdict() const { return verdict_; }
  bool hasReading() const { return verdict_ != Verdict::Unknown; }
  std::optional<qint64> handshakeAgeMs() const { return handshakeAgeMs_; }
  // The probe of the last reading; none when the service knows no probe address (then the
  // handshake rules judge).
  const std::optional<quorvane::protocol::ProbeFigures>& probe() const { return probe_; }
  // The game's busiest destinations through the tunnel and direct (game route mode only).
  const std::vector<quorvane::protocol::GamePathFigures>& gamePaths() const { return gamePaths_; }
  // The probe's last minutes, one sample a second.
  const PathHistory& history() const { return history_; }
  // The probe answered within kProbeSilentAfterMs of the last reading.
  bool probeAnswering() const { return probe_ && answeredRecently(*probe_); }
  // `probe` had an answer within kProbeSilentAfterMs of its reading.
  static bool answeredRecently(const quorvane::protocol::ProbeFigures& probe);
  // The probe loses heavily (kHeavyLoss) as of the last reading.
  bool losingHeavily() const;
  // The switch to another node is worth offering: silent or losing heavily for
  // kWorthLeavingAfterMs without a break.
  bool worthLeaving() const { return spanSince(poorSinceMs_) >= kWorthLeavingAfterMs; }
  // How long the tunnel has run, as of the last reading.
  qint64 runningForMs() const { return lastAtMs_ ? *lastAtMs_ - startMs_ : 0; }
  // Bytes per second between the last two readings; nullopt before there are two.
  std::optional<double> uploadRate() const { return uploadRate_; }
  std::optional<double> downloadRate() const { return downloadRate_; }
  // The game's traffic of the last reading: game route mode, where the service counts it.
  const std::optional<quorvane::protocol::GameTraffic>& game() const { return game_; }
  // The game's own flows ride the tunnel as of the last reading: a stop would cut it off.
  bool gameConnected() const { return game_ && game_->flows > 0; }
  // The game was playing when the tunnel started: its server knows it by the direct path's
  // address, so it must reconnect to be accelerated. Stands until the game's flows end (whatever
  // it opens next takes the tunnel from its first packet) or kReconnectAdviceMs have passed.
  bool reconnectAdvised() const { return reconnect_ == Reconnect::Advised; }

  // The verdict a probe gives on its own; nullopt when the probe leaves it to the recovery
  // grace's end. `sinceStartMs` is the tunnel's age, `recoveredAgeMs` the service's last healing.
  static Verdict probeVerdict(const quorvane::protocol::ProbeFigures& probe, qint64 sinceStartMs,
                              std::optional<qint64> recoveredAgeMs);

 private:
  qint64 spanSince(const std::optional<qint64>& sinceMs) const {
    return sinceMs && lastAtMs_ ? *lastAtMs_ - *sinceMs : 0;
  }
  void recordTraffic(quint64 rxBytes, quint64 txBytes, qint64 nowMs);
  void recordGame(const std::optional<quorvane::protocol::GameTraffic>& game, qint64 nowMs);
  Verdict handshakeVerdict(qint64 nowMs, std::optional<qint64> recoveredAgeMs);

  qint64 startMs_ = 0;
  Verdict verdict_ = Verdict::Unknown;
  std::optional<qint64> handshakeAgeMs_;
  std::optional<qint64> lastAtMs_;
  quint64 lastRx_ = 0;
  quint64 lastTx_ = 0;
  // The first reading that saw bytes sent and none received since; cleared by a received byte.
  std::optional<qint64> unansweredSinceMs_;
  std::optional<qint64> poorSinceMs_;  // the first reading of the current silence or heavy loss
  std::optional<double> uploadRate_;
  std::optional<double> downloadRate_;
  std::optional<quorvane::protocol::ProbeFigures> probe_;
  std::vector<quorvane::protocol::GamePathFigures> gamePaths_;
  PathHistory history_;
  std::optional<quorvane::protocol::GameTraffic> game_;
  // Decided once per tunnel: advised from a reading within kPlayingAtStartWithinMs that shows the
  // game's flows live; over when it ends, or when that time passed without one.
  enum class Reconnect { Undecided, Advised, Over };
  Reconnect reconnect_ = Reconnect::Undecided;
};

// "12.3 KB/s": B/s below 1 KB, then KB/s, MB/s (1 KB = 1024 bytes).
QString formatRate(double bytesPerSecond);
// "↑ 12.3 KB/s ↓ 45.6 KB/s · 握手 3 秒前", "等待握手", "握手超时"; empty before any reading.
QString tunnelTrafficText(const TunnelHealth& health);
// The status and traffic line while a healed tunnel waits for its first answer.
QString recoveringText();
