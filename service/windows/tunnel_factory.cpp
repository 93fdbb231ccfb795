#include "tunnel_factory.h"

#include "core/tunnel_session.h"
#include "windows/seam/windows_platform.h"

namespace quorvane::windows {
namespace {

// The tunnel session together with the platform it calls, which must outlive it.
class WindowsTunnel final : public core::TunnelControl {
 public:
  WindowsTunnel() : platform_(windows_seam::MakeWindowsPlatform()), session_(*platform_) {}

  bool StartTunnel(std::string_view configuration, std::string& error) override {
    return session_.StartTunnel(configuration, error);
  }
  bool StopTunnel(std::string& error) override { return session_.StopTunnel(error); }

 private:
  std::unique_ptr<platform::Platform> platform_;
  core::TunnelSession session_;
};

}  // namespace

std::unique_ptr<core::TunnelControl> MakeTunnelControl() {
  return std::make_unique<WindowsTunnel>();
}

}  // namespace quorvane::windows
