// The one place that decides which tunnel controller the Windows service runs.
#pragma once

#include <memory>

#include "core/tunnel_control.h"

namespace quorvane::windows_host {

std::unique_ptr<core::TunnelControl> MakeTunnelControl();

}  // namespace quorvane::windows_host
