// Connections accepted but not yet served, oldest first, each with the moment it was accepted.
// One thread accepts as connections arrive and the serving thread takes them in order, so every
// controller's time limit runs from its own arrival: silent controllers queued together run out
// together instead of one after another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace quorvane::host {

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

  // Waits until there is room; false once the queue is closed.
  bool WaitForRoom();
  // Takes ownership of `connection`; closes it at once when the queue is closed.
  void Push(Accepted connection);
  // The oldest connection, waiting for one; nullopt once the queue is closed.
  std::optional<Accepted> Pop();
  // Ends every wait and closes the queued connections unanswered. Idempotent.
  void Close();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Accepted> queued_;
  bool closed_ = false;
};

}  // namespace quorvane::host
