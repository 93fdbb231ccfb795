// A tunnel session together with the platform it calls, which must outlive it: what each host
// hands its control endpoint.
#pragma once

#include <memory>

#include "core/tunnel_control.h"
#include "core/tunnel_session.h"
#include "platform/platform.h"

namespace quorvane::core {

class PlatformTunnel final : public TunnelControl {
 public:
  // What a predecessor that died without a stop left behind goes at once.
  explicit PlatformTunnel(std::unique_ptr<platform::Platform> platform)
      : platform_(std::move(platform)), session_(*platform_) {
    RemoveStaleEndpointRoutes(platform_->ip_helper());
  }

  bool StartTunnel(std::string_view configuration, const platform::CallerIdentity& caller,
                   std::string& error) override {
    return session_.StartTunnel(configuration, caller, error);
  }
  bool StopTunnel(std::string& error) override { return session_.StopTunnel(error); }
  bool ReadStats(std::optional<protocol::TunnelStats>& stats, std::string& error) override {
    return session_.ReadStats(stats, error);
  }
  void InterruptWaits() override { session_.InterruptWaits(); }

 private:
  std::unique_ptr<platform::Platform> platform_;  // declared first: destroyed after the session
  TunnelSession session_;
};

}  // namespace quorvane::core
