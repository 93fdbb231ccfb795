// The split-tunnel device on Linux: no driver, but the kernel's per-process facilities. Opening
// the device creates a cgroup v2 group of the service's own, a routing table whose default
// route is the tunnel (with a blackhole route behind it, which holds the game's traffic off the
// direct path while the tunnel's component restarts), a policy rule that sends packets with the
// game mark into that table, and attaches the socket-creation hook (socket_capture.h) that gives
// a socket a game creates the candidate mark from its first packet on. The process list moves the
// listed processes of this network namespace into the group (their children are born in it; any
// number of them) and marks the sockets they already hold, resetting their TCP connections to
// public addresses, which cannot move; the filtering engine's rules track the group's and the
// candidates' flows in the tunnel's own zone and mark them (linux_filter_engine.h). The device's
// own thread (split_device_worker.h) ends a closed game socket's tracked flows at once, confirms
// or releases a candidate on trial, retries a move that failed and looks at the moved games
// again. A destination is never asked for: the policy route carries every game flow, so there is
// no route request queue and the request call always reports none pending. Closing removes
// everything, resets the game's connections through the tunnel and returns every process to the
// cgroup it came from; where each came from is also kept in a state file, so that what a killed
// service left is cleared at the next service start (ClearLeftovers) and again when the device is
// opened.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cgroup2.h"
#include "platform/split_device.h"
#include "socket_capture.h"
#include "split_device_worker.h"
#include "split_origins.h"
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
  void SetProcessRules(platform::DeviceHandle device, std::span<const std::u16string> folded_rules,
                       const platform::CallerIdentity& caller) override;
  // As many as the list's length can say: a group holds any number of processes.
  std::size_t ProcessCapacity() const override;
  bool FollowAdapter(platform::DeviceHandle device, uint64_t adapter_luid) override;
  bool ReadStatistics(platform::DeviceHandle device,
                      platform::SplitStatistics& statistics) override;
  bool CloseHandle(platform::DeviceHandle device) override;
  // From the counting set of the game route mode's nftables table (game_destinations.h).
  uint32_t QueryGameDestinations(platform::DeviceHandle device, uint32_t max_count,
                                 std::vector<platform::GameDestination>& busiest) override;

  // The group's name in the hierarchy: one per network namespace, since the hierarchy is
  // shared by every namespace while tables and rules are not.
  static std::string GroupName();
  // The state file that records where this network namespace's moved processes came from.
  static std::string StatePath();
  // Removes what a service killed in this network namespace left (the rule, the routes, the
  // group, the game's tracked flows) and returns the processes in the group where they came
  // from. Run at service start.
  static void ClearLeftovers();

 private:
  struct Session {
    uintptr_t handle = 0;
    cgroup2::Hierarchy hierarchy;
    std::string group_path;
    std::string group_relative;  // as /proc/PID/cgroup names it
    uint64_t group_id = 0;       // the cgroup's id, as socket diagnostics name it
    // Touched by the watch loop's calls and by the worker; everything below.
    std::mutex mutex;
    SplitOrigins origins{StatePath()};
    std::set<pid_t> listed;  // the last process list
    std::set<pid_t> moved;   // the processes the list moved in (the others were born inside)
    std::map<pid_t, int> failed_moves;  // listed, not moved yet: the tries so far
    std::vector<std::string> rules;     // lower-cased UTF-8, for candidates on trial
    int ticks = 0;
    SocketCapture capture;
    SplitDeviceWorker worker;  // last: it ends first
  };

  void SetProcesses(Session& session, std::span<const uint64_t> process_ids);
  // Moves a listed process in from `origin` and marks its sockets; an errno value.
  int MoveIn(Session& session, pid_t pid, const std::string& origin);
  void TakeCaptureEvents(Session& session);
  void Tick(Session& session);
  void Judge(Session& session, const SocketCapture::OnTrial& candidate);
  void Close(Session& session);

  SplitGroupLocation& location_;
  std::mutex mutex_;  // the session's coming and going
  std::unique_ptr<Session> session_;
  uintptr_t last_handle_ = 0;
};

}  // namespace quorvane::linux_seam
