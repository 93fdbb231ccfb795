/*
 * Keeps the flag in an eventfd counter that is written but not read here, so once raised it stays
 * readable.
 */
#include "stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace quorvane::linux_host {

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

StopSignal::~StopSignal() {
  close(fd_);
}

void StopSignal::Raise() {
  const uint64_t one = 1;
  // Cannot block (non-blocking counter far from overflow); async-signal-safe.
  [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

bool StopSignal::IsRaised() const {
  pollfd p{fd_, POLLIN, 0};
  // A zero timeout answers at once; a failed poll (-1) counts as not raised.
  return poll(&p, 1, 0) > 0;
}

}  // namespace quorvane::linux_host
