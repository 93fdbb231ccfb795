// The wall clock, in the unit the WireGuard DLL reports handshake times in, and the monotonic one
// that ages the service's own events.
#pragma once

#include <cstdint>

namespace quorvane::platform {

class Clock {
 public:
  virtual ~Clock() = default;

  // GetSystemTimeAsFileTime(): 100-nanosecond intervals since 1601-01-01 UTC.
  virtual uint64_t GetSystemTimeAsFileTime() = 0;
  // GetTickCount64(): milliseconds since an arbitrary start, never set back.
  virtual uint64_t GetTickCount64() = 0;
};

}  // namespace quorvane::platform
