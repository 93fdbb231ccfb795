// platform::ByteStream on an accepted Unix socket. What the intake has already read of the
// request is read first; reads from the socket end at a deadline fixed when the connection was
// accepted, so a controller that sends too slowly cannot hold the endpoint; every wait also ends
// at once when the service stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/control_channel.h"
#include "stop_signal.h"

namespace quorvane::linux_host {

class SocketStream final : public platform::ByteStream {
 public:
  using Clock = std::chrono::steady_clock;

  SocketStream(int fd, const StopSignal& stop, Clock::time_point receive_deadline,
               std::chrono::milliseconds send_limit, std::vector<uint8_t> received = {})
      : fd_(fd),
        stop_(stop),
        receive_deadline_(receive_deadline),
        send_limit_(send_limit),
        received_(std::move(received)) {}

  std::size_t Read(std::span<uint8_t> buffer) override;
  std::size_t Write(std::span<const uint8_t> data) override;
  void DrainUnread(std::chrono::milliseconds limit) override;

 private:
  // True when `events` became ready on the socket before the deadline and before a stop.
  bool WaitFor(short events, Clock::time_point deadline) const;

  int fd_;
  const StopSignal& stop_;
  Clock::time_point receive_deadline_;
  std::chrono::milliseconds send_limit_;
  std::vector<uint8_t> received_;
  std::size_t received_read_ = 0;
};

}  // namespace quorvane::linux_host
