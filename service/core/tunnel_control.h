// The operations a control exchange dispatches start, stop and stats requests to. The thread that
// serves the control endpoint calls them (and at service stop, after it has ended, the main
// thread). On false `error` holds exactly one error code.
#pragma once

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
  // The running tunnel's figures and how it healed (`accelerating` set), or, while none is up,
  // why the last one ended by itself (`ended`, empty after a stop). Never waits for the network.
  virtual bool ReadStats(protocol::StatsReading& reading, std::string& error) = 0;
  // Called from another thread when the service stops: a start waiting on something slow (a name
  // lookup) ends at once, and later ones no longer wait. Nothing to do for a controller that
  // never waits.
  virtual void InterruptWaits() {}
  // Called from any thread when the system resumed from sleep; returns at once. Nothing to do
  // for a controller without a tunnel to heal.
  virtual void SystemResumed() {}
};

}  // namespace quorvane::core
