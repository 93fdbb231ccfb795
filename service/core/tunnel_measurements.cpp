/*
 * Runs up to two measurements for a tunnel, both sent from its own address: the probe when the
 * blueprint names a target, the game paths in process beta mode. A blueprint with neither starts
 * nothing.
 */
#include "core/tunnel_measurements.h"

#include <algorithm>

namespace quorvane::core {

TunnelMeasurements::TunnelMeasurements(platform::Platform& platform, MeasurementPace pace)
    : probe_(platform, pace.probe), game_paths_(platform, pace.game_round, pace.game_spacing) {}

void TunnelMeasurements::Start(const TunnelBlueprint& blueprint, SmartSplit& split) {
  const platform::Ipv4Address& tunnel_address = blueprint.assigned_ip.address;
  if (blueprint.tunnel_probe_ip) {
    const auto probe = blueprint.tunnel_probe_ip->ipv4_address();
    platform::Ipv4Address target{};
    std::copy(probe.begin(), probe.end(), target.begin());
    probe_.Start(tunnel_address, target);
  }
  if (blueprint.process_beta) {
    // The lambda holds `split` by reference, so each question goes to the live object.
    game_paths_.Start([&split](uint32_t max_count) { return split.BusiestDestinations(max_count); },
                      tunnel_address, blueprint.endpoint);
  }
}

void TunnelMeasurements::Stop() noexcept {
  // Neither is waited for: an echo in flight ends by its deadline, on its own.
  game_paths_.Stop();
  probe_.Stop();
}

// The two parts are read one after the other, not as a single snapshot.
protocol::PathMeasurements TunnelMeasurements::Figures() const {
  protocol::PathMeasurements figures;
  figures.probe = probe_.Figures();
  figures.game_paths = game_paths_.Figures();
  return figures;
}

}  // namespace quorvane::core
