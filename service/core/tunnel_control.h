// The operations a control exchange dispatches start, stop and stats requests to. All of them run
// only on the thread that serves the control endpoint (and at service stop, after it has ended). On
// false `error` holds exactly one error code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/control_channel.h"
#include "protocol/stats_body.h"

namespace quorvane::core {

class TunnelControl {
 public:
  virtual ~TunnelControl() = default;
  // `caller` decides whose processes game mode may move.
  virtual bool StartTunnel(std::string_view configuration, const platform::CallerIdentity& caller,
                           std::string& error) = 0;
  virtual bool StopTunnel(std::string& error) = 0;
  // The running tunnel's figures, or nullopt in `stats` while none is up. Never waits.
  virtual bool ReadStats(std::optional<protocol::TunnelStats>& stats, std::string& error) = 0;
  // Called from another thread when the service stops: a start waiting on something slow (a name
  // lookup) ends at once, and later ones no longer wait. Nothing to do for a controller that
  // never waits.
  virtual void InterruptWaits() {}
};

}  // namespace quorvane::core
