// Builds the tunnel controller the Linux service dispatches start, stop and stats requests to.
#pragma once

#include <memory>

#include "core/tunnel_control.h"

namespace quorvane::linux_host {

std::unique_ptr<core::TunnelControl> MakeTunnelControl();

}  // namespace quorvane::linux_host
