// The seam on Linux, for the Linux service until the Linux tunnel lands. Real: the service's
// own path, name resolution, key decoding, UTF-8 conversion, case folding, process snapshots,
// threads. Not yet available, reported as honest failures: the tunnel component (126, so a
// start reports "embedded_tunnel_component_missing"), routes and addresses, the filtering
// engine, the split-tunnel device (2).
#pragma once

#include <memory>

#include "platform/platform.h"

namespace quorvane::linux_seam {

std::unique_ptr<platform::Platform> MakeLinuxPlatform();

}  // namespace quorvane::linux_seam
