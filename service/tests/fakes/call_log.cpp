/*
 * Records calls and hands out planned failures, both under one mutex, so fakes on several threads
 * can share a log. Record and Tally meet in Note, which raises a version number and wakes WaitFor.
 */
#include "call_log.h"

#include <algorithm>

namespace quorvane::testing {

void CallLog::FailAt(std::string name, uint32_t result, int occurrence) {
  std::lock_guard lock(mutex_);
  failures_.push_back(Failure{std::move(name), result, occurrence});
}

std::optional<uint32_t> CallLog::Record(std::string name, std::string detail) {
  return Note(std::move(name), std::move(detail), true);
}

std::optional<uint32_t> CallLog::Tally(std::string name) {
  return Note(std::move(name), {}, false);
}

// Only the first failure listed for a name counts down. With occurrence 2 and then 1 queued for
// the same name, call 2 gets the first and call 3 the second.
std::optional<uint32_t> CallLog::Note(std::string&& name, std::string&& detail, bool keep) {
  std::optional<uint32_t> injected;
  {
    std::lock_guard lock(mutex_);
    for (auto failure = failures_.begin(); failure != failures_.end(); ++failure) {
      if (failure->name != name) continue;
      if (--failure->remaining == 0) {
        injected = failure->result;
        failures_.erase(failure);
      }
      // Leaving the loop here is required: the erase above invalidates the iterator.
      break;
    }
    // Counted before the name is moved into the record below.
    ++counts_[name];
    if (keep) calls_.push_back(Call{std::move(name), std::move(detail)});
    ++version_;
  }
  changed_.notify_all();
  return injected;
}

std::vector<Call> CallLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> CallLog::names(std::vector<std::string_view> prefixes) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const Call& call : calls_) {
    const bool wanted =
        prefixes.empty() || std::any_of(prefixes.begin(), prefixes.end(), [&](auto prefix) {
          return std::string_view(call.name).starts_with(prefix);
        });
    if (wanted) result.push_back(call.name);
  }
  return result;
}

int CallLog::count(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(name);
  return found == counts_.end() ? 0 : found->second;
}

bool CallLog::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  while (true) {
    // Read before the condition runs, so a call recorded during the test ends the wait at once.
    const uint64_t seen = version_;
    // The condition usually reads this log, and those methods take the same mutex.
    lock.unlock();
    if (condition()) return true;
    lock.lock();
    // Woken by every call; the short slice also catches state that changes after its call
    // was recorded.
    const auto slice =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    changed_.wait_until(lock, slice, [&] { return version_ != seen; });
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      // One last test, for a state reached just as time ran out.
      return condition();
    }
  }
}

}  // namespace quorvane::testing
