#include "core/service_control.h"

namespace quorvane::core {

void ServiceControls::SetTunnel(TunnelControl* tunnel) {
  const std::lock_guard lock(tunnel_lock_);
  tunnel_ = tunnel;
}

uint32_t ServiceControls::Handle(uint32_t control, uint32_t event_type) {
  if (control == kServiceControlStop || control == kServiceControlShutdown) {
    if (stop_) stop_();
  } else if (control == kServiceControlPowerEvent && event_type == kPowerResumeAutomatic) {
    // SystemResumed only posts the recovery, so the handler returns at once.
    const std::lock_guard lock(tunnel_lock_);
    if (tunnel_ != nullptr) tunnel_->SystemResumed();
  }
  return 0;
}

}  // namespace quorvane::core
