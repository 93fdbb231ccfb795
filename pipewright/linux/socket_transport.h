// pipewright's connection to the Linux service's control socket. Errors are reported as the Windows
// numbers the pipe gives.
#pragma once

#include <optional>
#include <string>

#include "pipewright.h"

namespace quorvane::pipewright {

class SocketTransport final : public PipeTransport {
 public:
  explicit SocketTransport(std::string path) : path_(std::move(path)) {}
  ~SocketTransport() override { Close(); }

  uint32_t Open() override;
  // The service's socket lies in a directory only root may write to; no server check is made.
  std::optional<std::string> ServerRefusal() override { return std::nullopt; }
  std::size_t Read(std::span<uint8_t> buffer, std::chrono::milliseconds wait) override;
  std::size_t Write(std::span<const uint8_t> data, std::chrono::milliseconds wait) override;
  bool TimedOut() const override { return timed_out_; }
  void Close() override;

 private:
  // True once `fd_` is ready for `events` within `wait`; notes a wait that ran out.
  bool ReadyWithin(short events, std::chrono::milliseconds wait);

  std::string path_;
  int fd_ = -1;
  bool timed_out_ = false;
};

// connect() errno to the Windows error the named pipe reports in the same situation.
uint32_t WindowsErrorForConnect(int error_number);

}  // namespace quorvane::pipewright
