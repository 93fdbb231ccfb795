// The seam on Linux: the tunnel component is wireguard-go (missing: 126, so a start reports
// "embedded_tunnel_component_missing"), routes, addresses and link state go through rtnetlink,
// and the service's own path, name resolution, key decoding, UTF-8 conversion, case folding,
// process snapshots and threads are real. There is no split-tunnel driver or filtering engine
// on Linux: opening the device reports 2, so a "process-beta" start fails and rolls back.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace quorvane::linux_seam {

std::unique_ptr<platform::Platform> MakeLinuxPlatform();

}  // namespace quorvane::linux_seam
