#include "tunnel_factory.h"

#include "protocol/error_codes.h"

namespace quorvane::host {
namespace {

// The Linux service has no tunnel binding yet: every start fails honestly, and a stop succeeds
// because no tunnel can be up.
class NoTunnelBinding final : public core::TunnelControl {
 public:
  bool StartTunnel(std::string_view, std::string& error) override {
    error = protocol::error_code::kEmbeddedTunnelComponentMissing;
    return false;
  }
  bool StopTunnel(std::string&) override { return true; }
};

}  // namespace

std::unique_ptr<core::TunnelControl> MakeTunnelControl() { return std::make_unique<NoTunnelBinding>(); }

}  // namespace quorvane::host
