// A blocking call that cannot be interrupted (a name lookup), run on a detached worker thread and
// waited for with a deadline and a cancel switch. When the wait ends first, the worker finishes
// on its own later and its result is dropped: it owns nothing but what it shares with the waiter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvane::core {

// Once thrown, every wait on it (present and future) ends at once.
class CancelSwitch {
 public:
  void Cancel() {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->changed.notify_all();
  }

 private:
  template <typename Result, typename Work>
  friend struct AbandonableCall;
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

enum class CallOutcome { kDone, kTimedOut, kCancelled, kNoThread };

template <typename Result, typename Work>
struct AbandonableCall {
  // Runs `work()` (copied to the worker) and waits for at most `limit`.
  static CallOutcome Run(Work work, std::chrono::milliseconds limit, CancelSwitch& cancel,
                         Result& result) {
    struct Shared {
      std::shared_ptr<CancelSwitch::State> state;
      std::optional<Result> result;  // guarded by state->mutex
    };
    auto shared = std::make_shared<Shared>();
    shared->state = cancel.state_;
    {
      std::lock_guard lock(shared->state->mutex);
      if (shared->state->cancelled) return CallOutcome::kCancelled;
    }
    try {
      std::thread([shared, work = std::move(work)]() mutable {
        Result done = work();
        std::lock_guard lock(shared->state->mutex);
        shared->result = std::move(done);
        shared->state->changed.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return CallOutcome::kNoThread;
    }
    std::unique_lock lock(shared->state->mutex);
    const bool ended = shared->state->changed.wait_for(
        lock, limit, [&] { return shared->result.has_value() || shared->state->cancelled; });
    if (shared->result) {
      result = std::move(*shared->result);
      return CallOutcome::kDone;
    }
    return ended ? CallOutcome::kCancelled : CallOutcome::kTimedOut;
  }
};

// RunAbandonable<Result>(work, limit, cancel, result).
template <typename Result, typename Work>
CallOutcome RunAbandonable(Work work, std::chrono::milliseconds limit, CancelSwitch& cancel,
                           Result& result) {
  return AbandonableCall<Result, Work>::Run(std::move(work), limit, cancel, result);
}

}  // namespace quorvane::core
