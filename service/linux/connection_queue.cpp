#include "connection_queue.h"

#include <unistd.h>

namespace quorvane::host {

bool ConnectionQueue::WaitForRoom() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || queued_.size() < capacity_; });
  return !closed_;
}

void ConnectionQueue::Push(Accepted connection) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      queued_.push_back(connection);
      changed_.notify_all();
      return;
    }
  }
  close(connection.fd);
}

std::optional<ConnectionQueue::Accepted> ConnectionQueue::Pop() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || !queued_.empty(); });
  if (closed_) return std::nullopt;
  const Accepted oldest = queued_.front();
  queued_.pop_front();
  changed_.notify_all();
  return oldest;
}

void ConnectionQueue::Close() {
  std::deque<Accepted> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queued_);
    changed_.notify_all();
  }
  for (const Accepted& connection : dropped) close(connection.fd);
}

}  // namespace quorvane::host
