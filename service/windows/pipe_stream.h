// The connected control pipe as the byte stream one exchange reads and writes. Every call is
// overlapped and waits on the stop event too, so a silent controller can neither hold the only
// pipe instance nor delay a service stop: receiving ends once the receive limit has passed since
// the connection was accepted, sending once the send limit has passed since the first write,
// and both end at once when the service stops. The closing flush is bounded the same way.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/control_channel.h"
#include "protocol/control_frame.h"
#include "win_handle.h"

namespace quorvane::windows_host {

struct ExchangeLimits {
  std::chrono::milliseconds receive = protocol::limits::kServiceReceive;
  std::chrono::milliseconds send = protocol::limits::kServiceSend;
};

class PipeStream final : public platform::ByteStream {
 public:
  // Constructed when the connection has been accepted; the receive limit runs from here. `pipe`
  // (opened for overlapped I/O) and `stop_event` must outlive this object.
  PipeStream(HANDLE pipe, HANDLE stop_event, ExchangeLimits limits = {});

  std::size_t Read(std::span<uint8_t> buffer) override;
  std::size_t Write(std::span<const uint8_t> data) override;
  // A pipe has no half close: what the controller sent is read away until it closes (having read
  // the answer) or `limit` passes, so that its writes complete and it reaches its read.
  void DrainUnread(std::chrono::milliseconds limit) override;

  // Waits until the controller has read everything written, but no longer than the send limit
  // allows and not past a stop. Call before disconnecting.
  void Flush();

 private:
  enum class Direction { kRead, kWrite };
  ULONGLONG SendDeadline();
  std::size_t Transfer(Direction direction, void* data, std::size_t size, ULONGLONG deadline);

  HANDLE pipe_;
  HANDLE stop_event_;
  UniqueHandle io_event_;
  ULONGLONG receive_deadline_;
  ULONGLONG send_limit_ms_;
  ULONGLONG send_deadline_ = 0;  // set by the first write
};

}  // namespace quorvane::windows_host
