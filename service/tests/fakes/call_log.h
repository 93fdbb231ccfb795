// The record every fake of the seam writes to: each call with its arguments as text, in order,
// and failures to inject at a chosen call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

struct Call {
  std::string name;
  std::string detail;
};

class CallLog {
 public:
  // The `occurrence`-th call named `name` made from now on fails with `result` (for calls that
  // report failure by a bool or handle, `result` is the GetLastError value).
  void FailAt(std::string name, uint32_t result, int occurrence = 1);

  // Records a call; returns the failure to inject, if one is due.
  std::optional<uint32_t> Record(std::string name, std::string detail = {});
  // Counts a call without keeping its arguments (per-character and per-entry calls).
  std::optional<uint32_t> Tally(std::string name);

  std::vector<Call> calls() const;
  // Names of the recorded calls, in order, optionally only those whose name starts with
  // one of `prefixes`.
  std::vector<std::string> names(std::vector<std::string_view> prefixes = {}) const;
  // Recorded and tallied calls of that name.
  int count(std::string_view name) const;

  // Waits until `condition` holds, re-testing after every call; false when `timeout` passes.
  bool WaitFor(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::optional<uint32_t> Note(std::string&& name, std::string&& detail, bool keep);

  struct Failure {
    std::string name;
    uint32_t result;
    int remaining;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t version_ = 0;
  std::vector<Call> calls_;
  std::map<std::string, int, std::less<>> counts_;
  std::vector<Failure> failures_;
};

}  // namespace quorvane::testing
