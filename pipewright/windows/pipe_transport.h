// The control pipe as pipewright opens it: synchronous and exclusive. A busy pipe is waited for,
// but not for long; the process serving it must prove to be the service before anything is sent;
// every read and write waits at most as long as it is given.
#pragma once

#include <windows.h>

#include "pipewright.h"

namespace quorvane::pipewright {

class WindowsPipeTransport final : public PipeTransport {
 public:
  WindowsPipeTransport() = default;
  ~WindowsPipeTransport() override { Close(); }

  WindowsPipeTransport(const WindowsPipeTransport&) = delete;
  WindowsPipeTransport& operator=(const WindowsPipeTransport&) = delete;

  uint32_t Open() override;
  std::optional<std::string> ServerRefusal() override;
  std::size_t Read(std::span<uint8_t> buffer, std::chrono::milliseconds wait) override;
  std::size_t Write(std::span<const uint8_t> data, std::chrono::milliseconds wait) override;
  // A transfer abandoned when its wait ran out.
  bool TimedOut() const override { return abandoned_; }
  void Close() override;

 private:
  // Writes `source`, or reads into `destination` when it is not empty.
  std::size_t Transfer(std::span<const uint8_t> source, std::span<uint8_t> destination,
                       std::chrono::milliseconds wait);

  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  // A transfer outlived its wait and still holds the handle: nothing more is done with it, and
  // the process's end closes it.
  bool abandoned_ = false;
};

}  // namespace quorvane::pipewright
