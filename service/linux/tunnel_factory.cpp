/*
 * Wraps the Linux platform in the core's PlatformTunnel and hands the caller sole ownership.
 */
#include "tunnel_factory.h"

#include "core/platform_tunnel.h"
#include "linux/seam/linux_platform.h"

namespace quorvane::linux_host {

std::unique_ptr<core::TunnelControl> MakeTunnelControl() {
  return std::make_unique<core::PlatformTunnel>(linux_seam::MakeLinuxPlatform());
}

}  // namespace quorvane::linux_host
