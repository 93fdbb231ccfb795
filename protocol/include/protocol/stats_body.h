// The answer to a Stats request: {"state":"idle"} while no tunnel is up, otherwise
// {"state":"accelerating","handshake_age_ms":N|null,"rx_bytes":N,"tx_bytes":N}.
// A tunnel that has healed since its start (the system resumed from sleep, or its tunnel component
// was restarted) adds ,"resumes":N,"component_restarts":N,"recovered_age_ms":N after tx_bytes, so
// a controller can tell a tunnel re-handshaking after a recovery from a node that went silent.
// While a probe address is known, ,"probe":{...} follows (the in-tunnel round trip, jitter and
// loss); in game route mode ,"game_paths":[...] follows that (the game's busiest destinations,
// measured through the tunnel and on the physical path). A tunnel with neither answers as before.
// In game route mode, where the service can count them (Linux: the connection tracker's entries;
// Windows: the game's sockets in IP Helper's socket tables), ,"game_flows":N,
// "game_moves_failed":N come last: the game's flows through the tunnel that are live, and the game
// processes found whose move into the tunnel keeps failing (Windows: found, not held by the
// driver).
// An idle service whose last tunnel ended by itself says why: {"state":"idle","ended":"<code>"}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::protocol {

struct TunnelStats {
  // Age of the last completed handshake; nullopt when none has completed since the start.
  std::optional<uint64_t> handshake_age_ms;
  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;

  friend bool operator==(const TunnelStats&, const TunnelStats&) = default;
};

// How a running tunnel healed since its start.
struct TunnelRecovery {
  uint64_t resumes = 0;                      // resumes of the system from sleep
  uint64_t component_restarts = 0;           // restarts of a tunnel component that had died
  std::optional<uint64_t> recovered_age_ms;  // age of the latest of either; nullopt: none yet

  bool happened() const { return resumes != 0 || component_restarts != 0; }
  friend bool operator==(const TunnelRecovery&, const TunnelRecovery&) = default;
};

// The in-tunnel probe: one echo a second to the node's address inside the tunnel, each with an
// answer deadline of 1 s. Written as
// "probe":{"target":"10.77.0.1","sent":N,"answered":N,"rtt_ms":20.4,"rtt_p50_ms":20.1,
// "jitter_ms":1.2,"loss_10s":0.000,"loss_60s":0.050,"last_answer_age_ms":340}: milliseconds
// with one decimal, shares with three.
struct ProbeFigures {
  std::string target;  // dotted IPv4
  uint64_t sent = 0;
  uint64_t answered = 0;
  std::optional<double> rtt_ms;      // the latest answer's; none while nothing was ever answered
  std::optional<double> rtt_p50_ms;  // median of the answers sent in the last 10 s; none without
  std::optional<double> jitter_ms;   // mean |difference| of consecutive ones; needs two
  double loss_10s = 0;  // share of the probes of the last 10 s whose deadline passed unanswered
  double loss_60s = 0;
  std::optional<uint64_t> last_answer_age_ms;

  friend bool operator==(const ProbeFigures&, const ProbeFigures&) = default;
};

// One path to a game destination: "rtt_ms" (median of its answers; absent without any), "loss"
// (share unanswered within the deadline, 1.000 when none answered) and "samples" (echoes sent
// whose outcome is known) over the last minute.
struct PathFigures {
  std::optional<double> rtt_ms;
  double loss = 0;
  uint64_t samples = 0;

  friend bool operator==(const PathFigures&, const PathFigures&) = default;
};

// A destination the game talks to, measured through the tunnel and on the physical path; a side
// without samples yet is absent.
struct GamePathFigures {
  std::string destination;  // dotted IPv4
  std::optional<PathFigures> tunnel;
  std::optional<PathFigures> direct;

  friend bool operator==(const GamePathFigures&, const GamePathFigures&) = default;
};

// What the service measured over the running tunnel.
struct PathMeasurements {
  std::optional<ProbeFigures> probe;        // absent when no probe address is known
  std::vector<GamePathFigures> game_paths;  // the busiest first; empty outside game mode

  friend bool operator==(const PathMeasurements&, const PathMeasurements&) = default;
};

// The game's traffic in game route mode.
struct GameTraffic {
  uint64_t flows = 0;         // the game's flows through the tunnel that are live
  uint64_t moves_failed = 0;  // game processes found whose move keeps failing (still retried)

  friend bool operator==(const GameTraffic&, const GameTraffic&) = default;
};

// What a controller reads from a Stats answer of status 0.
struct StatsReading {
  bool accelerating = false;
  TunnelStats stats;  // all zero and no handshake while idle
  TunnelRecovery recovery;
  PathMeasurements measurements;    // empty while idle
  std::optional<GameTraffic> game;  // in game route mode, where the service counts it
  // While idle: the error code of why the last tunnel ended by itself (empty: it was stopped, or
  // none ran). Consists of lower-case letters, digits and underscores.
  std::string ended;

  friend bool operator==(const StatsReading&, const StatsReading&) = default;
};

// The accelerating body, byte for byte (no spaces, keys in this order; the recovery keys only once
// a recovery happened, so a tunnel that never healed answers as before).
// The measurements follow the recovery keys; empty ones add nothing. The game's keys come last,
// only with `game`.
std::string MakeStatsBody(const TunnelStats& stats, const TunnelRecovery& recovery = {},
                          const PathMeasurements& measurements = {},
                          const std::optional<GameTraffic>& game = std::nullopt);

// The idle body; `ended` as in StatsReading (empty gives body::kIdle). An `ended` that is not a
// code (see above) is left out rather than written into the JSON.
std::string MakeIdleStatsBody(std::string_view ended);

// Reads either body. Keys may come in any order and unknown keys (of any JSON value) are skipped,
// so a later service may add some; nullopt for anything else (not an object, a missing or
// mistyped key, a number beyond 64 bits, trailing bytes, nesting deeper than a few levels).
std::optional<StatsReading> ParseStatsBody(std::string_view body);

}  // namespace quorvane::protocol
