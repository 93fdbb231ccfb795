// The wall clock, in the unit the WireGuard DLL reports handshake times in.
#pragma once

#include <cstdint>

namespace quorvane::platform {

class Clock {
 public:
  virtual ~Clock() = default;

  // GetSystemTimeAsFileTime(): 100-nanosecond intervals since 1601-01-01 UTC.
  virtual uint64_t GetSystemTimeAsFileTime() = 0;
};

}  // namespace quorvane::platform
