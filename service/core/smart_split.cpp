#include "core/smart_split.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>

#include "core/filter_setup.h"
#include "core/game_flow_count.h"
#include "core/process_rules.h"
#include "core/route_request.h"
#include "core/utf16.h"
#include "platform/win_error.h"
#include "protocol/error_codes.h"

namespace quorvane::core {
namespace {

namespace error_code = protocol::error_code;

// Closes a process snapshot when it goes.
class SnapshotOwner {
 public:
  SnapshotOwner(platform::ProcessSnapshot& snapshots, platform::SnapshotHandle snapshot)
      : snapshots_(snapshots), snapshot_(snapshot) {}
  ~SnapshotOwner() {
    if (snapshot_ != platform::SnapshotHandle::kInvalid) snapshots_.CloseHandle(snapshot_);
  }
  SnapshotOwner(const SnapshotOwner&) = delete;
  SnapshotOwner& operator=(const SnapshotOwner&) = delete;

 private:
  platform::ProcessSnapshot& snapshots_;
  platform::SnapshotHandle snapshot_;
};

// Equal UTF-16 texts, compared as bytes: the character-wise comparison of std::u16string costs
// more than the rest of an unchanged process's share of a pass.
bool SameUnits(std::u16string_view a, std::u16string_view b) {
  // The sizes are compared first, so memcmp never reads past the shorter text.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

}  // namespace

SmartSplit::SmartSplit(platform::Platform& platform, std::chrono::milliseconds watch_period)
    : platform_(platform), watch_period_(watch_period), route_answerer_(platform) {}

// The watch thread uses the members, so it has to be joined before they go; destroying a joinable
// std::thread would also end the program.
SmartSplit::~SmartSplit() {
  Stop();
}

bool SmartSplit::Start(uint64_t adapter_luid, std::span<const std::string> game_processes,
                       const platform::CallerIdentity& caller, std::string& error) {
  Stop();
  try {
    only_owner_.reset();
    if (!caller.administrator) only_owner_ = caller.owner;
    uint32_t last_error = 0;
    const platform::DeviceHandle device = platform_.split_device().CreateFileW(
        platform::kSplitDevicePath, platform::kGenericRead | platform::kGenericWrite,
        platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenExisting, 0,
        last_error);
    if (device == platform::DeviceHandle::kInvalid) {
      error = error_code::WithErrorNumber(error_code::kSmartSplitDriverUnavailable, last_error);
      return false;
    }
    {
      std::lock_guard lock(device_mutex_);
      device_ = device;
    }

    // An engine session opened before a failure stays in engine_ until the next Stop.
    if (!InstallFilters(error)) {
      std::lock_guard lock(device_mutex_);
      platform_.split_device().CloseHandle(device_);
      device_ = platform::DeviceHandle::kInvalid;
      return false;
    }

    adapter_luid_ = adapter_luid;
    process_names_ = TakeProcessRules(platform_.text(), game_processes);
    if (process_names_.empty()) {
      error = error_code::kSmartSplitProcessRulesEmpty;
      Stop();
      return false;
    }
    platform_.split_device().SetProcessRules(device_, process_names_, caller);

    const uint32_t started = StartWatch();
    if (started != platform::kErrorSuccess) {
      Stop();
      error = error_code::WithErrorNumber(error_code::kSmartSplitWatchFailed, started);
      return false;
    }
    return true;
  } catch (const std::exception&) {
    // Only allocations can throw here; nothing half-started may survive.
    Stop();
    error = error_code::WithErrorNumber(error_code::kSmartSplitWatchFailed,
                                        platform::kErrorNotEnoughMemory);
    return false;
  }
}

uint32_t SmartSplit::StartWatch() {
  stop_flag_.store(false);
  return platform_.threads().StartThread([this] { WatchLoop(); }, watch_thread_);
}

void SmartSplit::EndWatch() noexcept {
  {
    std::lock_guard lock(wake_mutex_);
    stop_flag_.exchange(true);
  }
  wake_.notify_all();
  if (watch_thread_.joinable()) watch_thread_.join();
  watch_thread_ = std::thread();
}

bool SmartSplit::FollowAdapter(uint64_t adapter_luid) {
  if (device_ == platform::DeviceHandle::kInvalid || !watch_thread_.joinable()) return false;
  EndWatch();
  route_answerer_.DeleteHostRoutes();  // on the dead adapter: they went with it
  adapter_luid_ = adapter_luid;
  const bool followed = platform_.split_device().FollowAdapter(device_, adapter_luid);
  if (!followed || StartWatch() != platform::kErrorSuccess) {
    Stop();
    return false;
  }
  return true;
}

bool SmartSplit::ReadStatistics(platform::SplitStatistics& statistics) {
  {
    std::lock_guard lock(device_mutex_);
    if (device_ == platform::DeviceHandle::kInvalid) return false;
    if (platform_.split_device().ReadStatistics(device_, statistics)) return true;
  }
  // The device keeps no figures (Windows): the game's sockets are counted from the system's
  // tables, for the processes the driver was given and the destinations routed for them.
  std::vector<uint64_t> moved;
  uint64_t not_moved = 0;
  {
    std::lock_guard lock(moves_mutex_);
    moved = moved_;
    not_moved = not_moved_;
  }
  const std::optional<uint64_t> flows =
      CountGameFlows(platform_.ip_helper(), moved,
                     route_answerer_.RoutedDestinations(std::numeric_limits<uint32_t>::max()));
  if (!flows) return false;
  statistics = platform::SplitStatistics{*flows, not_moved};
  return true;
}

void SmartSplit::Stop() noexcept {
  EndWatch();
  route_answerer_.DeleteHostRoutes();

  if (engine_ != platform::EngineHandle::kNull) {
    platform_.filter_engine().FwpmEngineClose0(engine_);
    engine_ = platform::EngineHandle::kNull;
  }

  std::lock_guard lock(device_mutex_);
  if (device_ != platform::DeviceHandle::kInvalid) {
    const platform::SplitProcessList empty;
    uint32_t returned = 0;
    platform_.split_device().DeviceIoControl(device_, platform::kIoctlSplitSetProcesses, &empty,
                                             sizeof(empty), nullptr, 0, returned);
    platform_.split_device().CloseHandle(device_);
    device_ = platform::DeviceHandle::kInvalid;
  }

  process_names_.clear();
  {
    std::lock_guard moves_lock(moves_mutex_);
    moved_.clear();
    not_moved_ = 0;
  }
  verdicts_.clear();
  last_version_.reset();
  last_found_.clear();
}

std::optional<std::vector<std::array<uint8_t, 4>>> SmartSplit::BusiestDestinations(
    uint32_t max_count) {
  std::vector<platform::GameDestination> counted;
  uint32_t result = platform::kErrorInvalidHandle;
  {
    std::lock_guard lock(device_mutex_);
    if (device_ == platform::DeviceHandle::kInvalid) return std::nullopt;
    result = platform_.split_device().QueryGameDestinations(device_, max_count, counted);
  }
  if (result == platform::kErrorNotSupported) return route_answerer_.RoutedDestinations(max_count);
  if (result != platform::kErrorSuccess) return std::nullopt;
  std::vector<std::array<uint8_t, 4>> destinations;
  for (const platform::GameDestination& destination : counted) {
    if (destinations.size() == max_count) break;
    if (IsRoutableDestination(destination.address)) destinations.push_back(destination.address);
  }
  return destinations;
}

bool SmartSplit::InstallFilters(std::string& error) {
  return core::InstallFilters(platform_.filter_engine(), engine_, error);
}

void SmartSplit::WatchLoop() {
  std::vector<uint64_t> last_sent;
  while (!stop_flag_.load()) {
    try {
      std::vector<uint64_t> current = FindGameProcesses();
      // A list the device refused is sent again on the next pass.
      if (current != last_sent && SendProcessList(current)) {
        last_sent = std::move(current);  // all of it, also ids beyond what the driver takes
      }
      route_answerer_.DrainRouteRequests(device_, adapter_luid_, stop_flag_);
    } catch (const std::exception&) {
      // A pass that ran out of memory is simply tried again after the pause.
    }
    std::unique_lock lock(wake_mutex_);
    wake_.wait_until(lock, std::chrono::steady_clock::now() + watch_period_,
                     [this] { return stop_flag_.load(); });
  }
}

std::vector<uint64_t> SmartSplit::FindGameProcesses() {
  std::vector<uint64_t> found;
  platform::ProcessSnapshot& snapshots = platform_.process_snapshot();
  const platform::SnapshotHandle snapshot =
      snapshots.CreateToolhelp32Snapshot(platform::kTh32csSnapProcess, 0);
  if (snapshot == platform::SnapshotHandle::kInvalid) return found;
  SnapshotOwner owner(snapshots, snapshot);

  const std::optional<uint64_t> version = snapshots.ListVersion(snapshot);
  if (version && version == last_version_ && !ask_again_) return last_found_;
  ++pass_;
  ask_again_ = false;
  std::size_t seen = 0;
  platform::ProcessEntry entry;
  std::u16string name;  // one buffer for the pass, not one allocation per process
  for (bool more = snapshots.Process32FirstW(snapshot, entry); more;
       more = snapshots.Process32NextW(snapshot, entry)) {
    auto [known, added] = verdicts_.try_emplace(entry.process_id);
    Verdict& verdict = known->second;
    if (added || !SameUnits(verdict.exe_file, entry.exe_file) ||
        !SameUnits(verdict.command_name, entry.command_name) ||
        !SameUnits(verdict.launch_name, entry.launch_name)) {
      const OwnerVerdict ownership = MatchesAnyName(entry, name)
                                         ? IsOwnedBy(snapshots, entry.process_id, only_owner_)
                                         : OwnerVerdict::kNotOwner;
      verdict.matches = ownership == OwnerVerdict::kOwner;
      // Last: should the copy fail, or the owner be unknown yet, the stale names make the next
      // pass decide again.
      ask_again_ |= ownership == OwnerVerdict::kUnknown;
      if (ownership != OwnerVerdict::kUnknown) {
        verdict.exe_file = entry.exe_file;
        verdict.command_name = entry.command_name;
        verdict.launch_name = entry.launch_name;
      }
    }
    verdict.seen_in_pass = pass_;
    ++seen;
    if (verdict.matches) found.push_back(entry.process_id);
  }
  // Forget processes that have ended (a snapshot lists each process once).
  if (verdicts_.size() > seen) {
    std::erase_if(verdicts_, [&](const auto& known) { return known.second.seen_in_pass != pass_; });
  }
  last_version_ = version;
  last_found_ = found;
  return found;
}

bool SmartSplit::MatchesAnyName(const platform::ProcessEntry& entry, std::u16string& buffer) const {
  for (const std::u16string* name : {&entry.exe_file, &entry.command_name, &entry.launch_name}) {
    if (name->empty()) continue;
    buffer = *name;
    FoldToLower(platform_.text(), buffer);
    if (MatchesProcessRule(buffer, process_names_)) return true;
  }
  return false;
}

bool SmartSplit::SendProcessList(std::span<const uint64_t> process_ids) {
  // SplitProcessList's layout, as long as the device takes: its version and count, then the ids.
  const std::size_t count =
      std::min(process_ids.size(), platform_.split_device().ProcessCapacity());
  std::vector<uint64_t> list(1 + count);
  list[0] = platform::kSplitBufferVersion | (uint64_t{static_cast<uint32_t>(count)} << 32);
  std::copy_n(process_ids.begin(), count, list.begin() + 1);
  uint32_t returned = 0;
  const bool sent = platform_.split_device().DeviceIoControl(
      device_, platform::kIoctlSplitSetProcesses, list.data(),
      platform::SplitProcessListBytes(static_cast<uint32_t>(count)), nullptr, 0, returned);
  // A refused list leaves the device with the one before: those processes stay moved, and every
  // game process found is waiting for its move.
  std::lock_guard lock(moves_mutex_);
  if (sent) moved_.assign(list.begin() + 1, list.end());
  not_moved_ = sent ? process_ids.size() - count : process_ids.size();
  return sent;
}

}  // namespace quorvane::core
