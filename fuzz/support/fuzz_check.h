// What the fuzz targets share: a check that stops the run with a reason (libFuzzer then saves
// the input), a reader for the option bytes that lead an input, and the request header an input
// starts with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/control_frame.h"

namespace quorvane::fuzzing {

// Aborts with `what` when `condition` is false; an abort is what libFuzzer reports as a crash.
inline void Check(bool condition, std::string_view what, std::string_view detail = {}) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %.*s %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Option bytes first, then the rest of the input as data. A missing option byte reads as 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, std::size_t size) : bytes_(data, size) {}

  uint8_t Byte() {
    if (bytes_.empty()) return 0;
    const uint8_t value = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return value;
  }
  std::string_view Rest() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

 private:
  std::span<const uint8_t> bytes_;
};

inline protocol::RequestHeader DecodeRequest(std::string_view bytes) {
  protocol::RequestHeaderBytes raw{};
  std::memcpy(raw.data(), bytes.data(), raw.size());
  return protocol::DecodeRequestHeader(raw);
}

}  // namespace quorvane::fuzzing
