#include "tunnel_factory.h"

#include <string>
#include <string_view>

#include "protocol/error_codes.h"

namespace quorvane::windows {
namespace {

// The Windows layer has no tunnel binding yet: a start cannot load the tunnel component, and a
// stop has nothing to take down because no tunnel can ever be up.
class UnboundTunnelControl final : public core::TunnelControl {
 public:
  bool StartTunnel(std::string_view /*configuration*/, std::string& error) override {
    error = protocol::error_code::kEmbeddedTunnelComponentMissing;
    return false;
  }
  bool StopTunnel(std::string& /*error*/) override { return true; }
};

}  // namespace

std::unique_ptr<core::TunnelControl> MakeTunnelControl() {
  return std::make_unique<UnboundTunnelControl>();
}

}  // namespace quorvane::windows
