// The seam as the split-tunnel watch loop meets it in a benchmark: the real Linux text and
// threads, a process snapshot chosen by the benchmark, a driver with no route request queued,
// and the recording fakes for what only Start and Stop touch (filters, routes). Everything a pass
// calls is free of recording, so a timing measures the service's own work, not the fakes'.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "linux/seam/linux_text.h"
#include "linux/seam/linux_threads.h"
#include "platform/platform.h"

namespace quorvane::bench {

// The driver, idle: it opens, takes process lists, and has no route request pending, so every
// pass polls its queue once and finds it empty.
class IdleSplitDevice final : public platform::SplitDevice {
 public:
  // Called on each route-queue poll: the last thing a pass does before its pause.
  std::function<void()> on_route_poll;

  uint64_t process_lists_sent() const { return process_lists_sent_.load(); }
  // The id count of the last process list the driver took.
  uint32_t last_process_count() const { return last_process_count_.load(); }

  platform::DeviceHandle CreateFileW(std::u16string_view path, uint32_t desired_access,
                                     uint32_t share_mode, uint32_t creation_disposition,
                                     uint32_t flags_and_attributes, uint32_t& last_error) override;
  bool DeviceIoControl(platform::DeviceHandle device, uint32_t code, const void* input,
                       uint32_t input_bytes, void* output, uint32_t output_bytes,
                       uint32_t& bytes_returned) override;
  bool CloseHandle(platform::DeviceHandle device) override;

 private:
  std::atomic<uint64_t> process_lists_sent_{0};
  std::atomic<uint32_t> last_process_count_{0};
};

class WatchLoopPlatform final : public platform::Platform {
 public:
  WatchLoopPlatform(platform::ProcessSnapshot& snapshot, platform::SplitDevice& device)
      : snapshot_(snapshot), device_(device) {}

  platform::WireGuardModule& wireguard() override { return fakes_.wireguard_fake; }
  platform::IpHelper& ip_helper() override { return fakes_.ip_fake; }
  platform::FilterEngine& filter_engine() override { return fakes_.filter_fake; }
  platform::SplitDevice& split_device() override { return device_; }
  platform::ProcessSnapshot& process_snapshot() override { return snapshot_; }
  platform::Resolver& resolver() override { return fakes_.resolver_fake; }
  platform::Text& text() override { return text_; }
  platform::Threads& threads() override { return threads_; }
  platform::Clock& clock() override { return fakes_.clock_fake; }
  platform::IcmpEcho& icmp_echo() override { return fakes_.icmp_fake; }

 private:
  linux_seam::LinuxText text_;
  linux_seam::LinuxThreads threads_;
  testing::FakePlatform fakes_;
  platform::ProcessSnapshot& snapshot_;
  platform::SplitDevice& device_;
};

// 16 game process rules, as a start document would carry them (mixed case, UTF-8).
std::vector<std::string> GameProcessRules();

}  // namespace quorvane::bench
