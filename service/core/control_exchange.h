// One exchange of one connection: caller check, request header, payload, dispatch, response.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "core/tunnel_control.h"
#include "platform/control_channel.h"

namespace quorvane::core {

// Loops until the whole buffer has moved; false as soon as a call moves nothing.
bool ReadExact(platform::ByteStream& stream, std::span<uint8_t> buffer);
bool WriteExact(platform::ByteStream& stream, std::span<const uint8_t> data);

// The state every exchange shares: the controller and the flag a status request reports.
class ControlEndpoint {
 public:
  explicit ControlEndpoint(TunnelControl& control) : control_(control) {}

  // Serves one connection. Every failure ends this connection only; nothing is thrown, not even
  // when memory runs out (a start or stop then fails with "out_of_memory").
  void HandleConnection(platform::ByteStream& stream, platform::CallerCheck& caller);

  bool accelerating() const { return accelerating_.load(); }

 private:
  void Exchange(platform::ByteStream& stream, platform::CallerCheck& caller);

  TunnelControl& control_;
  std::atomic<bool> accelerating_{false};
};

}  // namespace quorvane::core
