/*
 * Shares accepted connections between server threads: Arrived either makes its caller the serving
 * thread or queues the connection, and the serving thread calls NextOrIdle until it gets nullopt.
 */
#include "connection_queue.h"

#include <unistd.h>

namespace quorvane::linux_host {

bool ConnectionQueue::Arrived(Accepted connection) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      // Nothing waits while nobody serves: the last one served took everything queued.
      if (!serving_) {
        serving_ = true;
        return true;
      }
      queued_.push_back(connection);
      return false;
    }
  }
  close(connection.fd);
  return false;
}

bool ConnectionQueue::WaitForRoom() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return closed_ || queued_.size() < capacity_; });
  return !closed_;
}

std::optional<ConnectionQueue::Accepted> ConnectionQueue::NextOrIdle() {
  std::lock_guard lock(mutex_);
  if (closed_ || queued_.empty()) {
    // Cleared under the same lock as the emptiness test, so a connection arriving meanwhile is
    // never left queued with nobody serving.
    serving_ = false;
    return std::nullopt;
  }
  const Accepted oldest = queued_.front();
  queued_.pop_front();
  room_.notify_all();
  return oldest;
}

void ConnectionQueue::Close() {
  std::deque<Accepted> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Swapped out so the descriptors are closed without holding the lock.
    dropped.swap(queued_);
    room_.notify_all();
  }
  for (const Accepted& connection : dropped) close(connection.fd);
}

}  // namespace quorvane::linux_host
