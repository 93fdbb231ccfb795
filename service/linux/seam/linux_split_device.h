// The split-tunnel device on Linux: no driver, but the kernel's per-process facilities. Opening
// the device creates a cgroup v2 group of the service's own, a routing table whose default
// route is the tunnel, and a policy rule that sends packets with the game mark into that table.
// The process list moves the listed processes into the group (their children are born in it);
// the filtering engine's rules mark the group's flows (linux_filter_engine.h). A destination is
// never asked for: the policy route carries every game flow, so there is no route request queue
// and the request call always reports none pending. Closing removes everything; opening first
// clears what a killed predecessor left in this network namespace.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cgroup2.h"
#include "platform/split_device.h"
#include "split_routing.h"

namespace quorvane::linux_seam {

class LinuxSplitDevice final : public platform::SplitDevice {
 public:
  explicit LinuxSplitDevice(SplitGroupLocation& location) : location_(location) {}
  ~LinuxSplitDevice() override;
  LinuxSplitDevice(const LinuxSplitDevice&) = delete;
  LinuxSplitDevice& operator=(const LinuxSplitDevice&) = delete;

  platform::DeviceHandle CreateFileW(std::u16string_view path, uint32_t desired_access,
                                     uint32_t share_mode, uint32_t creation_disposition,
                                     uint32_t flags_and_attributes, uint32_t& last_error) override;
  bool DeviceIoControl(platform::DeviceHandle device, uint32_t code, const void* input,
                       uint32_t input_bytes, void* output, uint32_t output_bytes,
                       uint32_t& bytes_returned) override;
  bool CloseHandle(platform::DeviceHandle device) override;

  // The group's name in the hierarchy: one per network namespace, since the hierarchy is
  // shared by every namespace while tables and rules are not.
  static std::string GroupName();

 private:
  struct Session {
    uintptr_t handle = 0;
    cgroup2::Hierarchy hierarchy;
    std::string group_path;
    std::string group_relative;                  // as /proc/PID/cgroup names it
    std::map<pid_t, std::string> origins;        // moved-in process -> the cgroup it came from
    std::optional<std::string> fallback_origin;  // for processes born in the group
  };

  void SetProcesses(Session& session, const platform::SplitProcessList& list);
  void Close(Session& session);
  std::string OriginPath(const Session& session, const std::string& origin) const;

  SplitGroupLocation& location_;
  std::mutex mutex_;
  std::unique_ptr<Session> session_;
  uintptr_t last_handle_ = 0;
};

}  // namespace quorvane::linux_seam
