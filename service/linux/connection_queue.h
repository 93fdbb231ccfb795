// Connections accepted while another is served, oldest first, each with the moment it was
// accepted. Two threads wait for arrivals on the listening socket; the kernel wakes one of them
// per arrival. The one woken serves the connection itself when nobody is serving, so a lone
// controller is served by the thread that accepted it; otherwise the connection waits here. So
// while one thread serves, the other takes arrivals as they come and every controller's time
// limit runs from its own arrival: silent controllers queued together run out together instead
// of one after another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace quorvane::linux_host {

class ConnectionQueue {
 public:
  using Clock = std::chrono::steady_clock;
  struct Accepted {
    int fd;
    Clock::time_point accepted_at;
  };

  explicit ConnectionQueue(std::size_t capacity) : capacity_(capacity) {}
  // Closes whatever is still queued.
  ~ConnectionQueue() { Close(); }
  ConnectionQueue(const ConnectionQueue&) = delete;
  ConnectionQueue& operator=(const ConnectionQueue&) = delete;

  // Takes `connection` just accepted: true when the caller is to serve it now (nobody serves);
  // false when it was queued for the serving thread (or closed, the queue being closed).
  bool Arrived(Accepted connection);
  // Waits until there is room for another arrival; false once the queue is closed.
  bool WaitForRoom();
  // Called by the serving thread when it has served one: the oldest queued connection to serve
  // next, or nullopt, and then nobody serves any more.
  std::optional<Accepted> NextOrIdle();
  // Ends every wait and closes the queued connections unanswered. Idempotent.
  void Close();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Accepted> queued_;
  bool serving_ = false;
  bool closed_ = false;
};

}  // namespace quorvane::linux_host
