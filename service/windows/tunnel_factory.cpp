/*
 * Wraps the result of MakeWindowsPlatform in a new PlatformTunnel on each call; the caller owns it
 * as a TunnelControl.
 */
#include "tunnel_factory.h"

#include "core/platform_tunnel.h"
#include "windows/seam/windows_platform.h"

namespace quorvane::windows_host {

std::unique_ptr<core::TunnelControl> MakeTunnelControl() {
  return std::make_unique<core::PlatformTunnel>(windows_seam::MakeWindowsPlatform());
}

}  // namespace quorvane::windows_host
