// What the Windows service control handler does with each control it receives, kept portable so
// that the rule is proven with the recording fakes: a stop or shutdown ends the service, and a
// resume from sleep heals the tunnel through the same recovery the Linux service runs on logind's
// signal. The numbers are the Windows ones (winsvc.h, winuser.h); the Windows host asserts them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "core/tunnel_control.h"

namespace quorvane::core {

inline constexpr uint32_t kServiceControlStop = 0x1;        // SERVICE_CONTROL_STOP
inline constexpr uint32_t kServiceControlShutdown = 0x5;    // SERVICE_CONTROL_SHUTDOWN
inline constexpr uint32_t kServiceControlPowerEvent = 0xD;  // SERVICE_CONTROL_POWEREVENT
inline constexpr uint32_t kServiceAcceptPowerEvent = 0x40;  // SERVICE_ACCEPT_POWEREVENT
// The power event sent on every resume, whether or not a user is present (a resume a user
// caused is followed by PBT_APMRESUMESUSPEND as well: healing once is enough).
inline constexpr uint32_t kPowerResumeAutomatic = 0x12;  // PBT_APMRESUMEAUTOMATIC

class ServiceControls {
 public:
  // `stop` asks the service to end (reports stop pending, signals the stop event).
  explicit ServiceControls(std::function<void()> stop) : stop_(std::move(stop)) {}

  // The tunnel a resume heals while the service runs; null before and after. Once this returns,
  // no handler still reaches the tunnel it replaced, so that tunnel may go.
  void SetTunnel(TunnelControl* tunnel);

  // The handler's work for `control` (with the power event's `event_type`); returns at once.
  // The answer is always NO_ERROR (0): a power query is never refused.
  uint32_t Handle(uint32_t control, uint32_t event_type);

 private:
  std::function<void()> stop_;
  std::mutex tunnel_lock_;  // the handler's thread against the service main routine's
  TunnelControl* tunnel_ = nullptr;
};

}  // namespace quorvane::core
