// The tunnel session controller: turns a start request into a running tunnel and a stop
// request into none, leaving nothing behind when a start fails halfway. Runs only on the
// thread that serves control requests (and at service stop after that thread has ended).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/endpoint_route_keeper.h"
#include "core/smart_split.h"
#include "core/tunnel_control.h"
#include "core/wireguard_engine.h"
#include "platform/platform.h"

namespace quorvane::core {

class TunnelSession final : public TunnelControl {
 public:
  explicit TunnelSession(platform::Platform& platform,
                         std::chrono::milliseconds watch_period = kWatchPeriod);
  // Takes down whatever is still up.
  ~TunnelSession() override;
  TunnelSession(const TunnelSession&) = delete;
  TunnelSession& operator=(const TunnelSession&) = delete;

  bool StartTunnel(std::string_view configuration, const platform::CallerIdentity& caller,
                   std::string& error) override;
  bool StopTunnel(std::string& error) override;
  bool ReadStats(std::optional<protocol::TunnelStats>& stats, std::string& error) override;
  void InterruptWaits() override { platform_.resolver().CancelAddrInfoLookups(); }

  bool tunnel_up() const { return adapter_ != platform::AdapterHandle::kNull; }

 private:
  // `step_code` names the code of the step in progress, for a failure that throws.
  bool RunStart(std::string_view configuration, const platform::CallerIdentity& caller,
                std::string& error, std::string_view& step_code);

  platform::Platform& platform_;
  LoadedModule wireguard_module_;  // loaded exactly while a tunnel is up
  platform::AdapterHandle adapter_ = platform::AdapterHandle::kNull;  // non-null: a tunnel is up
  EndpointRouteKeeper endpoint_route_;  // the host route this service created, kept pinned
  SmartSplit split_tunnel_;
};

}  // namespace quorvane::core
