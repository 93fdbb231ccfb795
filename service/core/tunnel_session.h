// The tunnel session controller: turns a start request into a running tunnel and a stop
// request into none, leaving nothing behind when a start fails halfway; heals a running tunnel
// (its component restarted, a resume from sleep) or takes it down and says why. Not thread-safe:
// its owner runs one operation at a time (PlatformTunnel).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoint_route_keeper.h"
#include "core/smart_split.h"
#include "core/tunnel_blueprint.h"
#include "core/tunnel_control.h"
#include "core/tunnel_measurements.h"
#include "core/wireguard_engine.h"
#include "platform/platform.h"

namespace quorvane::core {

class TunnelSession final : public TunnelControl {
 public:
  explicit TunnelSession(platform::Platform& platform,
                         std::chrono::milliseconds watch_period = kWatchPeriod,
                         MeasurementPace pace = {});
  // Takes down whatever is still up.
  ~TunnelSession() override;
  TunnelSession(const TunnelSession&) = delete;
  TunnelSession& operator=(const TunnelSession&) = delete;

  bool StartTunnel(std::string_view configuration, const platform::CallerIdentity& caller,
                   std::string& error) override;
  bool StopTunnel(std::string& error) override;
  bool ReadStats(protocol::StatsReading& reading, std::string& error) override;
  void InterruptWaits() override { platform_.resolver().CancelAddrInfoLookups(); }

  // Where a component that died under tunnel number N is reported: called on the component
  // watch's thread with N. Set before the first start.
  void SetComponentLossHandler(std::function<void(uint64_t tunnel_number)> handler) {
    loss_handler_ = std::move(handler);
  }
  // The component of tunnel `tunnel_number` died: starts it again and re-applies the same
  // configuration, address, routes and game mode. When that fails, takes the rest of the tunnel
  // down and stays idle with "tunnel_component_lost" as the reason. A loss reported for a tunnel
  // that is no longer the running one (stopped, or restarted already) changes nothing.
  void RestartComponent(uint64_t tunnel_number);
  // The system resumed from sleep: a host-name endpoint is resolved again (the peer and the
  // pinned route follow a new address), the endpoint route is pinned again, the resume counted.
  void Resume();

  bool tunnel_up() const { return adapter_ != platform::AdapterHandle::kNull; }
  uint64_t tunnel_number() const { return tunnel_number_; }

 private:
  // `step_code` names the code of the step in progress, for a failure that throws.
  bool RunStart(std::string_view configuration, const platform::CallerIdentity& caller,
                std::string& error, std::string_view& step_code);
  // Builds adapter, configuration, address, routes and game mode again from `blueprint_`.
  bool RebuildAdapter(std::string& error);
  void WatchComponent();
  // Points the peer and the pinned endpoint route at a new address of the endpoint's name.
  void MoveEndpoint(const platform::SocketAddress& endpoint);
  // Everything of the running tunnel goes; `ended` says why (empty: a stop).
  void TakeDown(std::string_view ended);
  void NoteRecovery() { recovered_at_ms_ = platform_.clock().GetTickCount64(); }

  platform::Platform& platform_;
  LoadedModule wireguard_module_;  // loaded exactly while a tunnel is up
  platform::AdapterHandle adapter_ = platform::AdapterHandle::kNull;  // non-null: a tunnel is up
  uint64_t adapter_luid_ = 0;
  uint64_t tunnel_number_ = 0;  // counts adapters made: names the one a loss report is about
  // What the running tunnel was built from, kept to build it again; exactly while a tunnel is up.
  std::unique_ptr<TunnelBlueprint> blueprint_;
  EndpointRouteKeeper endpoint_route_;  // the host route this service created, kept pinned
  SmartSplit split_tunnel_;
  TunnelMeasurements measurements_;  // stop before the tunnel they measure goes
  std::function<void(uint64_t)> loss_handler_;
  protocol::TunnelRecovery recovery_;  // of the running tunnel; its age filled when read
  uint64_t recovered_at_ms_ = 0;       // monotonic, of the latest recovery
  std::string ended_;                  // why the last tunnel ended by itself, until a start/stop
};

}  // namespace quorvane::core
