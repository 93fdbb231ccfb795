#include "split_device_worker.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quorvane::linux_seam {

int SplitDeviceWorker::Start(int event_fd, std::chrono::milliseconds tick, Work on_events,
                             Work on_tick) {
  Stop();
  on_events_ = std::move(on_events);
  on_tick_ = std::move(on_tick);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto fail = [this] {
    const int error = errno != 0 ? errno : EIO;
    Stop();
    return error;
  };
  if (epoll_fd_ < 0 || stop_fd_ < 0) return fail();
  epoll_event wanted{};
  wanted.events = EPOLLIN;
  wanted.data.fd = stop_fd_;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, stop_fd_, &wanted) != 0) return fail();
  if (event_fd >= 0) {
    wanted.data.fd = event_fd;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, event_fd, &wanted) != 0) return fail();
  }
  thread_ = std::thread([this, event_fd, tick] { Run(event_fd, tick); });
  return 0;
}

void SplitDeviceWorker::Run(int event_fd, std::chrono::milliseconds tick) {
  auto next_tick = std::chrono::steady_clock::now() + tick;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        next_tick - std::chrono::steady_clock::now());
    epoll_event ready[2];
    const int count = epoll_wait(epoll_fd_, ready, 2, left.count() > 0 ? int(left.count()) : 0);
    bool events = false;
    for (int i = 0; i < count; ++i) {
      if (ready[i].data.fd == stop_fd_) return;
      events |= ready[i].data.fd == event_fd;
    }
    if (events) on_events_();
    if (std::chrono::steady_clock::now() >= next_tick) {
      on_tick_();
      next_tick = std::chrono::steady_clock::now() + tick;
    }
  }
}

void SplitDeviceWorker::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (epoll_fd_ >= 0) close(epoll_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
  epoll_fd_ = -1;
  stop_fd_ = -1;
  on_events_ = nullptr;
  on_tick_ = nullptr;
}

}  // namespace quorvane::linux_seam
