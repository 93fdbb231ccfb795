// The seam on Linux: the tunnel component is wireguard-go (missing: 126, so a start reports
// "embedded_tunnel_component_missing"), routes, addresses and link state go through rtnetlink,
// and the service's own path, name resolution, key decoding, UTF-8 conversion, case folding,
// process snapshots and threads are real. The game route mode uses the kernel's per-process
// facilities in place of the driver and the filtering engine: a cgroup v2 group, policy routing
// and a socket-creation hook (linux_split_device.h) and an nftables table (linux_filter_engine.h).
#pragma once

#include <memory>

#include "platform/platform.h"

namespace quorvane::linux_seam {

std::unique_ptr<platform::Platform> MakeLinuxPlatform();

}  // namespace quorvane::linux_seam
