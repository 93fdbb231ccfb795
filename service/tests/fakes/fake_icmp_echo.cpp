/*
 * Answers echo requests from a table that tests fill, keyed by an optional source and a
 * destination, and keeps each echo sent on an open handle for later inspection. A handle must come
 * from IcmpCreateFile before an echo goes out on it, and it counts as open until it is closed. One
 * mutex guards all of this state; calls are logged before it is taken, so the log's lock is not
 * nested inside it.
 */
#include "fake_icmp_echo.h"

#include <gtest/gtest.h>

#include "platform/win_error.h"

namespace quorvane::testing {

std::string DottedText(const platform::Ipv4Address& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

void FakeIcmpEcho::Answer(const platform::Ipv4Address& destination, uint32_t round_trip_us,
                          uint32_t result) {
  std::lock_guard lock(mutex_);
  available_ = true;
  outcomes_[{std::nullopt, destination}] = {round_trip_us, result};
}

void FakeIcmpEcho::AnswerFrom(const platform::Ipv4Address& source,
                              const platform::Ipv4Address& destination, uint32_t round_trip_us,
                              uint32_t result) {
  std::lock_guard lock(mutex_);
  available_ = true;
  outcomes_[{source, destination}] = {round_trip_us, result};
}

std::vector<FakeIcmpEcho::Echo> FakeIcmpEcho::echoes() const {
  std::lock_guard lock(mutex_);
  return echoes_;
}

int FakeIcmpEcho::open_handles() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(open_.size());
}

void FakeIcmpEcho::HoldEchoes(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
  released_.notify_all();
}

int FakeIcmpEcho::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

platform::IcmpHandle FakeIcmpEcho::IcmpCreateFile(uint32_t& last_error) {
  const auto failure = log_.Record("IcmpCreateFile");
  std::lock_guard lock(mutex_);
  if (failure || !available_) {
    // An injected failure keeps its own code; without one the cause is that no answer was set yet,
    // reported as file not found.
    last_error = failure.value_or(platform::kErrorFileNotFound);
    return platform::IcmpHandle::kInvalid;
  }
  const uintptr_t handle = next_handle_++;
  open_.insert(handle);
  return static_cast<platform::IcmpHandle>(handle);
}

uint32_t FakeIcmpEcho::IcmpSendEcho2Ex(platform::IcmpHandle handle,
                                       const platform::Ipv4Address& source,
                                       const platform::Ipv4Address& destination,
                                       uint32_t timeout_ms, uint32_t& round_trip_us) {
  round_trip_us = 0;
  const auto failure =
      log_.Record("IcmpSendEcho2Ex", DottedText(source) + " -> " + DottedText(destination));
  std::unique_lock lock(mutex_);
  if (!open_.count(static_cast<uintptr_t>(handle))) {
    ADD_FAILURE() << "IcmpSendEcho2Ex on a handle that is not open";
    return platform::kErrorInvalidHandle;
  }
  echoes_.push_back({source, destination, timeout_ms});
  if (hold_) {
    ++held_;
    // Waiting gives the mutex up, so HoldEchoes and held() can run meanwhile. An echo caught here
    // times out even if the table has an answer for it or a failure was injected.
    released_.wait(lock, [this] { return !hold_; });
    --held_;
    return platform::kIpReqTimedOut;
  }
  if (failure) return *failure;
  auto found = outcomes_.find({source, destination});
  // An answer set for this exact source wins; the one for any source is the fallback.
  if (found == outcomes_.end()) found = outcomes_.find({std::nullopt, destination});
  if (found == outcomes_.end()) return platform::kIpReqTimedOut;
  if (found->second.result != 0) return found->second.result;
  // The limit is in milliseconds and the answer in microseconds: with a time-out of 50, a round
  // trip of 50000 still arrives and 50001 does not.
  if (found->second.round_trip_us > timeout_ms * 1000) return platform::kIpReqTimedOut;
  round_trip_us = found->second.round_trip_us;
  return platform::kErrorSuccess;
}

bool FakeIcmpEcho::IcmpCloseHandle(platform::IcmpHandle handle) {
  log_.Record("IcmpCloseHandle");
  std::lock_guard lock(mutex_);
  return open_.erase(static_cast<uintptr_t>(handle)) == 1;
}

}  // namespace quorvane::testing
