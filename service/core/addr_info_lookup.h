// A host-name lookup run as an abandonable call, shared by the Linux and Windows resolvers: the
// worker fills an AddrInfoLookup, and the wait's outcome becomes the Windows error number the
// seam reports (WSAETIMEDOUT past the limit, WSAECANCELLED on a stop).
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/abandonable_call.h"
#include "platform/resolver.h"
#include "platform/win_error.h"

namespace quorvane::core {

struct AddrInfoLookup {
  uint32_t error = platform::kErrorSuccess;
  std::vector<platform::AddrInfoEntry> entries;
};

template <typename Work>
uint32_t RunAddrInfoLookup(Work work, uint32_t timeout_ms, CancelSwitch& cancel,
                           std::vector<platform::AddrInfoEntry>& results) {
  AddrInfoLookup lookup;
  switch (RunAbandonable(std::move(work), std::chrono::milliseconds(timeout_ms), cancel, lookup)) {
    case CallOutcome::kDone:
      results = std::move(lookup.entries);
      return lookup.error;
    case CallOutcome::kTimedOut:
      return platform::kWsaEtimedout;
    case CallOutcome::kCancelled:
      return platform::kWsaECancelled;
    case CallOutcome::kNoThread:
      break;
  }
  return platform::kErrorNotEnoughMemory;
}

}  // namespace quorvane::core
