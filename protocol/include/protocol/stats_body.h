// The answer to a Stats request: {"state":"idle"} while no tunnel is up, otherwise
// {"state":"accelerating","handshake_age_ms":N|null,"rx_bytes":N,"tx_bytes":N}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::protocol {

struct TunnelStats {
  // Age of the last completed handshake; nullopt when none has completed since the start.
  std::optional<uint64_t> handshake_age_ms;
  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;

  friend bool operator==(const TunnelStats&, const TunnelStats&) = default;
};

// What a controller reads from a Stats answer of status 0.
struct StatsReading {
  bool accelerating = false;
  TunnelStats stats;  // all zero and no handshake while idle

  friend bool operator==(const StatsReading&, const StatsReading&) = default;
};

// The accelerating body, byte for byte (no spaces, keys in this order).
std::string MakeStatsBody(const TunnelStats& stats);

// Reads either body. Keys may come in any order and unknown keys are skipped, so a later service
// may add some; nullopt for anything else (not an object, a missing or mistyped key, a number
// beyond 64 bits, trailing bytes).
std::optional<StatsReading> ParseStatsBody(std::string_view body);

}  // namespace quorvane::protocol
