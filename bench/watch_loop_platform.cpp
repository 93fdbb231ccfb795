/*
 * Answers the split driver's calls from memory, keeping just the size of the latest process list
 * and how many were sent, and supplies the rules to match.
 */
#include "watch_loop_platform.h"

#include <algorithm>
#include <cstring>

namespace quorvane::bench {

platform::DeviceHandle IdleSplitDevice::CreateFileW(std::u16string_view, uint32_t, uint32_t,
                                                    uint32_t, uint32_t, uint32_t& last_error) {
  last_error = 0;
  return static_cast<platform::DeviceHandle>(0x900);
}

bool IdleSplitDevice::DeviceIoControl(platform::DeviceHandle, uint32_t code, const void* input,
                                      uint32_t input_bytes, void*, uint32_t,
                                      uint32_t& bytes_returned) {
  bytes_returned = 0;
  switch (code) {
    case platform::kIoctlSplitSetProcesses: {
      platform::SplitProcessList list;
      std::memcpy(&list, input, std::min<std::size_t>(input_bytes, sizeof(list)));
      // Stored before the counter rises, so a thread that sees the new total also sees this list's
      // count.
      last_process_count_.store(list.count);
      process_lists_sent_.fetch_add(1);
      return true;
    }
    case platform::kIoctlSplitNextRouteRequest:
      // Runs on the polling thread before the call returns, so set the callback before the loop
      // starts.
      if (on_route_poll) on_route_poll();
      return false;  // nothing queued
    default:
      return true;
  }
}

bool IdleSplitDevice::CloseHandle(platform::DeviceHandle) {
  return true;
}

// Case varies on purpose: Tideborne_BE.exe has to match a process listed as TIDEBORNE_BE.exe for
// the pass benchmark to reach its expected three.
std::vector<std::string> GameProcessRules() {
  return {
      "EmberfallClient.exe", "emberfall-launcher.exe", "Skyreach.exe",     "SkyreachCrashPad.exe",
      "tideborne.exe",       "Tideborne_BE.exe",       "IronVale64.exe",   "ironvale-anticheat.exe",
      "NorthgateGame.exe",   "northgate_helper.exe",   "Quillstorm.exe",   "QuillstormLauncher.exe",
      "ASHEN-PEAK.EXE",      "ashenpeak_service.exe",  "Lanternfield.exe", "lanternfield-web.exe",
  };
}

}  // namespace quorvane::bench
