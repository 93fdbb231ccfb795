#include "linux_platform.h"

#include <time.h>

#include "linux_filter_engine.h"
#include "linux_icmp_echo.h"
#include "linux_network_control.h"
#include "linux_process_snapshot.h"
#include "linux_resolver.h"
#include "linux_split_device.h"
#include "linux_text.h"
#include "linux_threads.h"
#include "linux_wireguard_module.h"

namespace quorvane::linux_seam {
namespace {

class LinuxClock final : public platform::Clock {
 public:
  uint64_t GetSystemTimeAsFileTime() override {
    constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // A time before 1970 would wrap in the unsigned cast below, so it is reported as 0.
    if (now.tv_sec < 0) return 0;
    // File time counts 100 ns units: one second adds 10000000 and 500 ns adds 5.
    return kUnixEpochInFileTime + static_cast<uint64_t>(now.tv_sec) * 10000000ull +
           static_cast<uint64_t>(now.tv_nsec) / 100;
  }
  uint64_t GetTickCount64() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The monotonic clock does not jump when the system time is set; 2 s and 5000000 ns give 2005.
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  }
};

class LinuxPlatform final : public platform::Platform {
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
  LinuxWireGuardModule wireguard_;
  LinuxIpHelper ip_helper_;
  SplitGroupLocation split_group_;  // before the two that share it
  LinuxFilterEngine filter_engine_{split_group_};
  LinuxSplitDevice split_device_{split_group_};
  LinuxProcessSnapshot process_snapshot_;
  LinuxResolver resolver_;
  LinuxText text_;
  LinuxThreads threads_;
  LinuxClock clock_;
  LinuxIcmpEcho icmp_echo_;
};

}  // namespace

std::unique_ptr<platform::Platform> MakeLinuxPlatform() {
  return std::make_unique<LinuxPlatform>();
}

}  // namespace quorvane::linux_seam
