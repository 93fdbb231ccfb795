// The two facilities one control exchange needs from its host: a connected byte stream and the
// verdict on who is calling. The Windows host implements them on the named pipe, the Linux host
// on a Unix socket; tests use in-memory fakes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/process_snapshot.h"

namespace quorvane::platform {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Moves at most buffer.size() bytes and returns how many moved. 0 means the exchange is over:
  // the peer closed, the call failed, the time limit passed or the host is stopping.
  virtual std::size_t Read(std::span<uint8_t> buffer) = 0;
  virtual std::size_t Write(std::span<const uint8_t> data) = 0;
  // After an answer that left part of the request unread (a refused caller, a bad header): ends
  // the sending side and discards what the controller still sends, until it closes or `limit`
  // passes. Closing a connection with unread input destroys an answer the controller has not read
  // yet (a reset on a socket, a discarded buffer on a pipe).
  virtual void DrainUnread(std::chrono::milliseconds limit) = 0;
};

// Who an accepted controller is, as the endpoint's rules need it.
struct CallerIdentity {
  ProcessOwner owner;  // whose processes its game mode may move; whose tunnel it may stop
  // Root (or the service's own user) on Linux; a token with the local Administrators group
  // enabled on Windows. May stop any tunnel; its game mode may move any user's processes.
  bool administrator = false;
};

class CallerCheck {
 public:
  virtual ~CallerCheck() = default;
  // True when the connected controller may use the service.
  virtual bool IsCallerAccepted() = 0;
  // Who the accepted controller is; nullopt when that cannot be told (its start or stop is then
  // refused). Asked only once the request has been read: a pipe client can be impersonated only
  // after something was read from it.
  virtual std::optional<CallerIdentity> IdentifyCaller() = 0;
};

}  // namespace quorvane::platform
