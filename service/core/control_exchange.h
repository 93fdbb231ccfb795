// One exchange of one connection: caller check, request header, payload, dispatch, response.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/tunnel_control.h"
#include "core/tunnel_operations.h"
#include "platform/control_channel.h"
#include "protocol/control_frame.h"

namespace quorvane::core {

// Loops until the whole buffer has moved; false as soon as a call moves nothing.
bool ReadExact(platform::ByteStream& stream, std::span<uint8_t> buffer);
bool WriteExact(platform::ByteStream& stream, std::span<const uint8_t> data);

// How long an answer given before the whole request was read waits for the controller to read it
// and close (platform::ByteStream::DrainUnread).
inline constexpr std::chrono::milliseconds kUnreadDrainLimit{250};

// How many bytes of a connection an exchange reads before it answers, once the request header
// is in: the header and its payload, or only the header when the header is answered at once
// (not a request, another version). A host that reads requests ahead of the serving thread reads
// exactly this much.
std::size_t RequestLength(const protocol::RequestHeader& header);

// The whole answer to a caller turned away before anything was read (status 3, request id 0):
// the access-denied body for a refused caller, or another error body such as
// "too_many_connections".
std::string RefusalAnswer(std::string_view body);

// Serves the control endpoint's connections: reads and checks a request, then hands it to the
// handler the operations table names for it (core::TunnelOperations for all of today's).
class ControlEndpoint {
 public:
  explicit ControlEndpoint(TunnelControl& control) : tunnel_(control) {}

  // Serves one connection. Every failure ends this connection only; nothing is thrown, not even
  // when memory runs out (a start or stop then fails with "out_of_memory").
  void HandleConnection(platform::ByteStream& stream, platform::CallerCheck& caller);

  bool accelerating() const { return tunnel_.accelerating(); }

 private:
  void Exchange(platform::ByteStream& stream, platform::CallerCheck& caller);

  TunnelOperations tunnel_;
};

}  // namespace quorvane::core
