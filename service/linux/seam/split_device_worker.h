// The split device's own thread: it acts on what the kernel reports between the watch loop's
// passes (a game's socket closed, a candidate on trial), at once, and does what the device does
// by the clock (retrying a move that failed, looking at the moved games again).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quorvane::linux_seam {

class SplitDeviceWorker {
 public:
  using Work = std::function<void()>;

  SplitDeviceWorker() = default;
  ~SplitDeviceWorker() { Stop(); }
  SplitDeviceWorker(const SplitDeviceWorker&) = delete;
  SplitDeviceWorker& operator=(const SplitDeviceWorker&) = delete;

  // Starts the thread: `on_events` runs whenever `event_fd` turns readable (-1: never), and
  // `on_tick` once per `tick`. An errno value on failure.
  int Start(int event_fd, std::chrono::milliseconds tick, Work on_events, Work on_tick);
  // Ends the thread and waits for it; nothing runs after it returns.
  void Stop();

 private:
  void Run(int event_fd, std::chrono::milliseconds tick);

  Work on_events_;
  Work on_tick_;
  int epoll_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd that ends the thread
  std::thread thread_;
};

}  // namespace quorvane::linux_seam
