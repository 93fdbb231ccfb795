/*
 * Gathers the Windows implementation of each facility into one object behind the portable Platform
 * interface. The accessors return references to members, so what they give out lives as long as
 * the platform object and no longer.
 */
#include "windows_platform.h"

#include "win32_headers.h"

#include "windows_filter_engine.h"
#include "windows_icmp_echo.h"
#include "windows_ip_helper.h"
#include "windows_process_snapshot.h"
#include "windows_resolver.h"
#include "windows_split_device.h"
#include "windows_text.h"
#include "windows_threads.h"
#include "windows_wireguard_module.h"

namespace quorvane::windows_seam {
namespace {

class WindowsClock final : public platform::Clock {
 public:
  uint64_t GetSystemTimeAsFileTime() override {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    // FILETIME comes in two 32-bit halves. The high one is widened before the shift, as shifting a
    // 32-bit value by 32 is undefined; high 1 and low 5 give 4294967301.
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  }
  // The leading :: reaches the Win32 function; without it the method would call itself.
  uint64_t GetTickCount64() override { return ::GetTickCount64(); }
};

class WindowsPlatform final : public platform::Platform {
 public:
  platform::WireGuardModule& wireguard() override { return wireguard_; }
  platform::IpHelper& ip_helper() override { return ip_helper_; }
  platform::FilterEngine& filter_engine() override { return filter_engine_; }
  platform::SplitDevice& split_device() override { return split_device_; }
  platform::ProcessSnapshot& process_snapshot() override { return process_snapshot_; }
  platform::Resolver& resolver() override { return resolver_; }
  platform::Text& text() override { return text_; }
  platform::Threads& threads() override { return threads_; }
  platform::Clock& clock() override { return clock_; }
  platform::IcmpEcho& icmp_echo() override { return icmp_echo_; }

 private:
  WindowsWireGuardModule wireguard_;
  WindowsIpHelper ip_helper_;
  WindowsFilterEngine filter_engine_;
  WindowsSplitDevice split_device_;
  WindowsProcessSnapshot process_snapshot_;
  WindowsResolver resolver_;
  WindowsText text_;
  WindowsThreads threads_;
  WindowsClock clock_;
  WindowsIcmpEcho icmp_echo_;
};

}  // namespace

// The caller owns the result, and each call builds a separate set of facilities.
std::unique_ptr<platform::Platform> MakeWindowsPlatform() {
  return std::make_unique<WindowsPlatform>();
}

}  // namespace quorvane::windows_seam
