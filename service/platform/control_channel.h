// The two facilities one control exchange needs from its host: a connected byte stream and the
// verdict on who is calling. The Windows host implements them on the named pipe, the Linux host
// on a Unix socket; tests use in-memory fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane::platform {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Moves at most buffer.size() bytes and returns how many moved. 0 means the exchange is over:
  // the peer closed, the call failed, the time limit passed or the host is stopping.
  virtual std::size_t Read(std::span<uint8_t> buffer) = 0;
  virtual std::size_t Write(std::span<const uint8_t> data) = 0;
};

class CallerCheck {
 public:
  virtual ~CallerCheck() = default;
  // True when the connected controller may use the service.
  virtual bool IsCallerAccepted() = 0;
};

}  // namespace quorvane::platform
