// The control operations that reach the tunnel (the rows of protocol/control_operations.h that
// need it): status, start, stop and stats, with the state they share: the flag a status request
// reports and who started the running tunnel. The only part of the control endpoint that holds
// the tunnel controller. Who may do what: any accepted caller may ask status and statistics; a
// start moves only the caller's own processes (an administrator's, any); only the tunnel's starter
// or an administrator may stop it. Everyone else's stop is refused with "access_denied".
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "core/tunnel_control.h"
#include "platform/control_channel.h"
#include "protocol/control_frame.h"

namespace quorvane::core {

// One answer: its status and body, sent as one frame.
struct ControlAnswer {
  protocol::ControlStatus status = protocol::ControlStatus::Ok;
  std::string body;
};

class TunnelOperations {
 public:
  explicit TunnelOperations(TunnelControl& control) : control_(control) {}

  // Answers `op`, one of the operations that need the tunnel. Runs on the serving thread; nothing
  // is thrown when memory runs out during a start or stop (it fails with "out_of_memory").
  ControlAnswer Answer(protocol::ControlOp op, std::string_view payload,
                       platform::CallerCheck& caller);

  bool accelerating() const { return accelerating_.load(); }

 private:
  bool MayStop(const platform::CallerIdentity& caller) const;
  ControlAnswer Start(std::string_view configuration, const platform::CallerIdentity& caller);
  ControlAnswer Stop();
  ControlAnswer Stats(bool read, const protocol::StatsReading& reading, const std::string& error);

  TunnelControl& control_;
  std::atomic<bool> accelerating_{false};
  // Whose the running tunnel is; set with `accelerating_`, touched only by the serving thread.
  std::optional<platform::ProcessOwner> starter_;
};

}  // namespace quorvane::core
