// The connected control pipe as the byte stream one exchange reads and writes. What the intake
// has already read of the request is read first. Every call on the pipe is overlapped and waits on
// the stop event too, so a silent controller can neither hold the serving thread nor delay a
// service stop: receiving ends once the receive limit has passed since the connection was
// accepted, sending once the send limit has passed since the first write, and both end at once
// when the service stops.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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
  // `pipe` (opened for overlapped I/O) and `stop_event` must outlive this object; the receive
  // limit runs from `accepted_at` (GetTickCount64), and `received` is what has been read already.
  PipeStream(HANDLE pipe, HANDLE stop_event, ULONGLONG accepted_at, ExchangeLimits limits = {},
             std::vector<uint8_t> received = {});

  std::size_t Read(std::span<uint8_t> buffer) override;
  std::size_t Write(std::span<const uint8_t> data) override;
  // A pipe has no half close: what the controller sent is read away until it closes (having read
  // the answer) or `limit` passes, so that its writes complete and it reaches its read.
  void DrainUnread(std::chrono::milliseconds limit) override;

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
  std::vector<uint8_t> received_;
  std::size_t received_read_ = 0;
};

}  // namespace quorvane::windows_host
