// The running tunnel's measurements: the in-tunnel probe (from the tunnel's address, when the
// document named a target) and, in game mode, the game's paths. Started once the tunnel is up and
// stopped before it goes (without waiting for an echo in flight); a component restart keeps them
// running, since their unanswered echoes are the outage and the first answers the heal.
#pragma once

#include <chrono>

#include "core/game_paths.h"
#include "core/smart_split.h"
#include "core/tunnel_blueprint.h"
#include "core/tunnel_probe.h"
#include "platform/platform.h"
#include "protocol/stats_body.h"

namespace quorvane::core {

// How often the running tunnel's paths are measured (tests shorten it).
struct MeasurementPace {
  std::chrono::milliseconds probe = kProbePeriod;
  std::chrono::milliseconds game_round = kGamePathPeriod;
  std::chrono::milliseconds game_spacing = kGamePathSpacing;
};

class TunnelMeasurements {
 public:
  TunnelMeasurements(platform::Platform& platform, MeasurementPace pace);

  // `split` is asked for the game's busiest destinations; it outlives the measurements' run.
  void Start(const TunnelBlueprint& blueprint, SmartSplit& split);
  void Stop() noexcept;
  protocol::PathMeasurements Figures() const;

 private:
  TunnelProbe probe_;
  GamePaths game_paths_;
};

}  // namespace quorvane::core
