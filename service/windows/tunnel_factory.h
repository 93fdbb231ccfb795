// The one place that decides which tunnel controller the Windows service runs.
#pragma once

#include <memory>

#include "core/tunnel_control.h"

namespace quorvane::windows {

std::unique_ptr<core::TunnelControl> MakeTunnelControl();

}  // namespace quorvane::windows
