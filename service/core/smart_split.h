// Split tunnelling by game process: opens the split-tunnel driver, registers the filters that
// hand connect attempts to it, and runs a watch thread that tells the driver the game's process
// ids and answers its route requests with host routes through the tunnel.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/route_answerer.h"
#include "platform/control_channel.h"
#include "platform/platform.h"

namespace quorvane::core {

inline constexpr std::chrono::milliseconds kWatchPeriod{25};

class SmartSplit {
 public:
  // `watch_period` is the pause between passes, measured on a monotonic clock.
  explicit SmartSplit(platform::Platform& platform,
                      std::chrono::milliseconds watch_period = kWatchPeriod);
  ~SmartSplit();
  SmartSplit(const SmartSplit&) = delete;
  SmartSplit& operator=(const SmartSplit&) = delete;

  // Stops whatever ran, then opens the driver, installs the filters, takes the rules from
  // `game_processes` (UTF-8) and starts the watch thread. Only `caller`'s own processes are
  // moved (an administrator's rules match anyone's). On false `error` holds the code.
  bool Start(uint64_t adapter_luid, std::span<const std::string> game_processes,
             const platform::CallerIdentity& caller, std::string& error);

  // Ends the watch thread (waking it at once), deletes the host routes it created (newest
  // first), closes the filtering session, clears the driver's process list and closes the
  // driver. Idempotent; never called on the watch thread.
  void Stop() noexcept;

  // The tunnel's adapter was made again (its component restarted): the host routes on the old one
  // are gone with it, and a device that can follows the new one, keeping the game's processes and
  // filters. False when nothing runs or the device cannot follow; then Start is needed.
  bool FollowAdapter(uint64_t adapter_luid);

  // The device's figures of the game's traffic, or, where it keeps none (Windows), the game's
  // live flows counted from the system's socket tables (CountGameFlows) and the game processes
  // found but not with the device (beyond what it takes, or a list it refused). False while
  // nothing runs or neither could be read. Any thread may ask.
  bool ReadStatistics(platform::SplitStatistics& statistics);

  // The busiest public destinations of the game's flows, at most `max_count`: the device's count
  // where it keeps one, else the destinations routed for the game, newest first. Any thread may
  // ask at any time; nullopt while nothing runs or the device could not tell.
  std::optional<std::vector<std::array<uint8_t, 4>>> BusiestDestinations(uint32_t max_count);

 private:
  bool InstallFilters(std::string& error);
  // Starts the watch thread; the Windows error number of a failure.
  uint32_t StartWatch();
  // Ends the watch thread, waking it at once.
  void EndWatch() noexcept;
  void WatchLoop();
  std::vector<uint64_t> FindGameProcesses();
  // Tells the device the processes, as many as it takes; false when it refused the list.
  bool SendProcessList(std::span<const uint64_t> process_ids);

  platform::Platform& platform_;
  const std::chrono::milliseconds watch_period_;

  // Written by Start and Stop under `device_mutex_`, which a measuring thread's question takes
  // too; the watch thread reads it unlocked, as it runs only between the two.
  std::mutex device_mutex_;
  platform::DeviceHandle device_ = platform::DeviceHandle::kInvalid;
  platform::EngineHandle engine_ = platform::EngineHandle::kNull;
  uint64_t adapter_luid_ = 0;
  std::vector<std::u16string> process_names_;
  // Whose processes may be moved; nullopt: anyone's (an administrator's start).
  std::optional<platform::ProcessOwner> only_owner_;
  // The watch thread's memory of each process it has seen: the names it had and whether one
  // matched, owner included. A process whose names are unchanged is not folded, matched and asked
  // for its owner again, which is most of what a pass would cost on a machine where nothing
  // happens. (A process changes owner only by running a set-user-id program, a new name.)
  struct Verdict {
    std::u16string exe_file;
    std::u16string command_name;
    std::u16string launch_name;
    bool matches = false;
    uint64_t seen_in_pass = 0;
  };
  bool MatchesAnyName(const platform::ProcessEntry& entry, std::u16string& buffer) const;
  std::unordered_map<uint32_t, Verdict> verdicts_;
  uint64_t pass_ = 0;
  // The last pass's list version and what it found: a pass over the same list, with no owner
  // left to ask again, finds the same.
  std::optional<uint64_t> last_version_;
  bool ask_again_ = false;
  std::vector<uint64_t> last_found_;
  // The ids the device holds and how many game processes found it does not: written by the watch
  // thread, read by a statistics question.
  std::mutex moves_mutex_;
  std::vector<uint64_t> moved_;
  uint64_t not_moved_ = 0;
  RouteAnswerer route_answerer_;  // touched by the watch thread, and by Stop once it has ended
  std::atomic<bool> stop_flag_{false};
  std::thread watch_thread_;

  // Lets Stop wake the watch thread from its pause instead of waiting the period out.
  std::mutex wake_mutex_;
  std::condition_variable wake_;
};

}  // namespace quorvane::core
