#include "linux_split_device.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>

#include "errno_mapping.h"
#include "game_destinations.h"
#include "platform/win_error.h"
#include "policy_routing.h"
#include "process_names.h"
#include "socket_flows.h"
#include "tracked_flows.h"
#include "utf8.h"

namespace quorvane::linux_seam {
namespace {

using namespace std::chrono_literals;

// The blackhole route behind the tunnel's: any route of a lower metric goes first.
constexpr uint32_t kHoldMetric = std::numeric_limits<uint32_t>::max();
// The worker's clock: a failed move is tried again each tick; after kReportedTries it counts in
// the statistics (while it is still tried). The moved games are looked at again every
// kLookAgainTicks ticks.
constexpr auto kTick = 50ms;
constexpr int kReportedTries = 20;
constexpr int kLookAgainTicks = 20;

// The network namespace of a process ("self" for this one), by the inode of its handle.
uint64_t NetworkNamespaceOf(const std::string& process) {
  struct stat namespace_file {};
  return stat(("/proc/" + process + "/ns/net").c_str(), &namespace_file) == 0
             ? namespace_file.st_ino
             : 0;
}

// Where this network namespace's service mounts the hierarchy when none is visible: a place of
// its own, so that copies of the service in other namespaces never touch each other's.
std::string OwnMountPoint() {
  return std::string(cgroup2::kOwnMountPrefix) + "-" + std::to_string(NetworkNamespaceOf("self"));
}

// Replies to game flows arrive on the tunnel for an address of the physical network; with
// strict reverse-path filtering they pass only when the check may use the mark the flow's
// packets carry (restored from the flow by the filtering engine's rules).
int LetReversePathCheckUseMark(const std::string& interface_name) {
  const std::string path = "/proc/sys/net/ipv4/conf/" + interface_name + "/src_valid_mark";
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = write(fd, "1", 1) == 1 ? 0 : errno;
  close(fd);
  return error;
}

// The table's routes: the tunnel first, the blackhole behind it.
int RouteThroughTunnel(unsigned int tunnel_index) {
  const int error = policy_routing::AddDefaultRoute(kSplitRouteTable, tunnel_index);
  if (error != 0 && error != EEXIST) return error;
  return LetReversePathCheckUseMark(TunnelName());
}

void DeleteRouting() {
  policy_routing::DeleteMarkRules(kSplitMark, kSplitRouteTable, kSplitRulePriority);
  policy_routing::DeleteDefaultRoutes(kSplitRouteTable);
}

// A cgroup as a path below the hierarchy's root; one that has gone since is replaced by the root.
std::string OriginPath(const cgroup2::Hierarchy& hierarchy, const std::string& origin) {
  const std::string path = origin == "/" ? hierarchy.root : hierarchy.root + origin;
  return access(path.c_str(), F_OK) == 0 ? path : hierarchy.root;
}

// Returns every member of the group where it came from and removes the group.
void EmptyAndRemoveGroup(const cgroup2::Hierarchy& hierarchy, const std::string& group_path,
                         const SplitOrigins& origins) {
  cgroup2::RemoveGroup(group_path,
                       [&](pid_t pid) { return OriginPath(hierarchy, origins.OriginOf(pid)); });
}

std::string FoldAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return text;
}

}  // namespace

LinuxSplitDevice::~LinuxSplitDevice() {
  std::lock_guard lock(mutex_);
  if (session_) {
    session_->worker.Stop();
    Close(*session_);
  }
}

std::string LinuxSplitDevice::GroupName() {
  return "quorvane-split-" + std::to_string(NetworkNamespaceOf("self"));
}

std::string LinuxSplitDevice::StatePath() {
  return std::string(kSplitStateDirectory) + "/" + GroupName() + ".origins";
}

void LinuxSplitDevice::ClearLeftovers() {
  SplitOrigins origins(StatePath());
  origins.Load();
  if (origins.OwnedByAnotherLiveService()) return;  // not leftovers: that service's game mode
  DeleteRouting();
  // Their translation belongs to a tunnel that is no more.
  ForgetMarkedFlows(kSplitMark);
  cgroup2::Hierarchy hierarchy;
  if (cgroup2::OpenHierarchy(hierarchy, OwnMountPoint()) != 0) return;
  EmptyAndRemoveGroup(hierarchy, hierarchy.root + "/" + GroupName(), origins);
  origins.Clear();
  cgroup2::ReleaseHierarchy(hierarchy);
}

platform::DeviceHandle LinuxSplitDevice::CreateFileW(std::u16string_view path, uint32_t, uint32_t,
                                                     uint32_t, uint32_t, uint32_t& last_error) {
  if (path != platform::kSplitDevicePath) {
    last_error = platform::kErrorFileNotFound;
    return platform::DeviceHandle::kInvalid;
  }
  std::lock_guard lock(mutex_);
  if (session_) {  // one owner at a time
    last_error = platform::kErrorBusy;
    return platform::DeviceHandle::kInvalid;
  }
  const unsigned int tunnel_index = if_nametoindex(TunnelName().c_str());
  if (tunnel_index == 0) {
    last_error = platform::kErrorNotFound;  // the tunnel is up before split tunnelling starts
    return platform::DeviceHandle::kInvalid;
  }

  // Whatever a predecessor in this network namespace left when it was killed.
  ClearLeftovers();
  auto session = std::make_unique<Session>();
  if (const int error = cgroup2::OpenHierarchy(session->hierarchy, OwnMountPoint()); error != 0) {
    last_error = WindowsErrorFromErrno(error);
    return platform::DeviceHandle::kInvalid;
  }
  const std::string name = GroupName();
  session->group_path = session->hierarchy.root + "/" + name;
  session->group_relative = "/" + name;

  auto fail = [&](int error) {
    session->worker.Stop();
    session->capture.Close();
    DeleteRouting();
    rmdir(session->group_path.c_str());
    cgroup2::ReleaseHierarchy(session->hierarchy);
    last_error = WindowsErrorFromErrno(error);
    return platform::DeviceHandle::kInvalid;
  };
  if (mkdir(session->group_path.c_str(), 0755) != 0) return fail(errno);
  struct stat group {};
  if (stat(session->group_path.c_str(), &group) != 0) return fail(errno);
  session->group_id = group.st_ino;  // a cgroup's inode number is its id
  if (const int error = RouteThroughTunnel(tunnel_index)) return fail(error);
  if (const int error = policy_routing::AddBlackholeDefaultRoute(kSplitRouteTable, kHoldMetric)) {
    return fail(error);
  }
  if (const int error =
          policy_routing::AddMarkRule(kSplitMark, kSplitRouteTable, kSplitRulePriority)) {
    return fail(error);
  }
  Session& opened = *session;
  if (const int error =
          opened.capture.Open(opened.hierarchy.root, kSplitCandidateMark, opened.group_id)) {
    return fail(error);
  }
  if (const int error = opened.worker.Start(
          opened.capture.event_descriptor(), kTick, [this, &opened] { TakeCaptureEvents(opened); },
          [this, &opened] { Tick(opened); })) {
    return fail(error);
  }

  session->handle = ++last_handle_;
  location_.Set(SplitGroupLocation::Group{session->group_path, 1});
  session_ = std::move(session);
  return static_cast<platform::DeviceHandle>(session_->handle);
}

bool LinuxSplitDevice::DeviceIoControl(platform::DeviceHandle device, uint32_t code,
                                       const void* input, uint32_t input_bytes, void*, uint32_t,
                                       uint32_t& bytes_returned) {
  bytes_returned = 0;
  std::lock_guard lock(mutex_);
  if (!session_ || static_cast<uintptr_t>(device) != session_->handle) return false;
  switch (code) {
    case platform::kIoctlSplitSetProcesses: {
      // SplitProcessList's layout, without its buffer's limit: version, count, the ids.
      uint32_t header[2] = {};
      if (input == nullptr || input_bytes < sizeof header) return false;
      std::memcpy(header, input, sizeof header);
      const uint32_t count = header[1];
      if (header[0] != platform::kSplitBufferVersion ||
          input_bytes < uint64_t{platform::SplitProcessListBytes(0)} + uint64_t{8} * count) {
        return false;
      }
      std::vector<uint64_t> ids(count);
      if (count != 0) {
        std::memcpy(ids.data(), static_cast<const char*>(input) + sizeof header, 8 * ids.size());
      }
      std::lock_guard session_lock(session_->mutex);
      SetProcesses(*session_, ids);
      return true;
    }
    case platform::kIoctlSplitNextRouteRequest:
      // Never one pending: the policy route carries every game flow without asking.
      return false;
    default:  // a verdict answers a request, and none was ever handed out
      return false;
  }
}

void LinuxSplitDevice::SetProcessRules(platform::DeviceHandle device,
                                       std::span<const std::u16string> folded_rules,
                                       const platform::CallerIdentity& caller) {
  std::lock_guard lock(mutex_);
  if (!session_ || static_cast<uintptr_t>(device) != session_->handle) return;
  std::vector<std::string> rules;
  for (const std::u16string& rule : folded_rules) {
    if (std::optional<std::string> name = Utf16ToUtf8Strict(rule)) rules.push_back(*name);
  }
  // Only the caller's own processes, as the watch loop moves; the owner is the user id on Linux.
  std::optional<uint32_t> owner_uid;
  if (!caller.administrator) {
    const std::string& user = caller.owner.user;  // the user id in decimal (UserOwner)
    uint32_t uid = 0;
    const auto [end, error] = std::from_chars(user.data(), user.data() + user.size(), uid);
    if (user.empty() || error != std::errc() || end != user.data() + user.size()) return;
    owner_uid = uid;
  }
  std::lock_guard session_lock(session_->mutex);
  session_->rules = rules;
  // A failure leaves the watch loop, which finds every game, alone to do it.
  session_->capture.SetRules(rules, owner_uid);
}

std::size_t LinuxSplitDevice::ProcessCapacity() const {
  return (std::numeric_limits<uint32_t>::max() - platform::SplitProcessListBytes(0)) / 8;
}

bool LinuxSplitDevice::FollowAdapter(platform::DeviceHandle device, uint64_t adapter_luid) {
  std::lock_guard lock(mutex_);
  if (!session_ || static_cast<uintptr_t>(device) != session_->handle) return false;
  // On Linux an adapter's LUID is its interface's index (linux_wireguard_module.h); the group,
  // the rule, the filtering engine's table and the blackhole route stayed all along.
  return RouteThroughTunnel(static_cast<unsigned int>(adapter_luid)) == 0;
}

bool LinuxSplitDevice::ReadStatistics(platform::DeviceHandle device,
                                      platform::SplitStatistics& statistics) {
  std::lock_guard lock(mutex_);
  if (!session_ || static_cast<uintptr_t>(device) != session_->handle) return false;
  statistics = {};
  if (CountLiveFlows(kSplitMark, statistics.live_flows) != 0) return false;
  std::lock_guard session_lock(session_->mutex);
  statistics.failed_moves = static_cast<uint64_t>(
      std::count_if(session_->failed_moves.begin(), session_->failed_moves.end(),
                    [](const auto& failed) { return failed.second >= kReportedTries; }));
  return true;
}

bool LinuxSplitDevice::CloseHandle(platform::DeviceHandle device) {
  std::lock_guard lock(mutex_);
  if (!session_ || static_cast<uintptr_t>(device) != session_->handle) return false;
  // The worker takes only the session's lock: it ends while this one is held.
  session_->worker.Stop();
  Close(*session_);
  session_.reset();
  return true;
}

uint32_t LinuxSplitDevice::QueryGameDestinations(platform::DeviceHandle device, uint32_t max_count,
                                                 std::vector<platform::GameDestination>& busiest) {
  {
    std::lock_guard lock(mutex_);
    if (!session_ || static_cast<uintptr_t>(device) != session_->handle) {
      return platform::kErrorInvalidHandle;
    }
  }
  if (const int error = ReadGameDestinations(busiest); error != 0) {
    return WindowsErrorFromErrno(error);
  }
  if (busiest.size() > max_count) busiest.resize(max_count);
  return platform::kErrorSuccess;
}

int LinuxSplitDevice::MoveIn(Session& session, pid_t pid, const std::string& origin) {
  if (const int error = cgroup2::MoveProcess(session.group_path, pid)) return error;
  session.origins.Record(pid, origin);
  session.moved.insert(pid);
  session.failed_moves.erase(pid);
  // The sockets it opened before keep their flows: those take the tunnel from now on.
  SocketsMarked done;
  MarkProcessSockets(pid, kSplitCandidateMark, done);
  return 0;
}

void LinuxSplitDevice::SetProcesses(Session& session, std::span<const uint64_t> process_ids) {
  const std::set<pid_t> listed(process_ids.begin(), process_ids.end());
  const uint64_t own_namespace = NetworkNamespaceOf("self");
  for (const pid_t pid : listed) {
    if (session.origins.Contains(pid) || session.failed_moves.contains(pid)) continue;
    // A namesake in another network namespace (a container) is not this tunnel's.
    if (NetworkNamespaceOf(std::to_string(pid)) != own_namespace) continue;
    const std::optional<std::string> origin = cgroup2::CgroupOf(pid);
    // A game process born in the group (a child of another) is already where it belongs.
    if (!origin || *origin == session.group_relative) continue;
    // One that ended meanwhile is no failure; any other is tried again by the worker.
    const int error = MoveIn(session, pid, *origin);
    if (error != 0 && error != ESRCH) session.failed_moves.emplace(pid, 1);
  }
  std::erase_if(session.failed_moves,
                [&](const auto& failed) { return !listed.contains(failed.first); });

  // Processes born in the group take their parent's origin while it is still known.
  for (const pid_t pid : cgroup2::ProcessesIn(session.group_path)) {
    if (!session.origins.Contains(pid)) session.origins.Record(pid, session.origins.OriginOf(pid));
  }
  // Processes no longer listed go back where they came from; the ones born in the group stay
  // while any game process runs, and leave with the last of them.
  for (const pid_t pid : cgroup2::ProcessesIn(session.group_path)) {
    if (listed.contains(pid) || (!session.moved.contains(pid) && !listed.empty())) continue;
    cgroup2::MoveProcess(OriginPath(session.hierarchy, session.origins.OriginOf(pid)), pid);
  }
  const std::vector<pid_t> inside = cgroup2::ProcessesIn(session.group_path);
  auto is_inside = [&](pid_t pid) {
    return std::find(inside.begin(), inside.end(), pid) != inside.end();
  };
  std::erase_if(session.moved, [&](pid_t pid) { return !is_inside(pid); });
  session.origins.KeepOnly(is_inside);

  // A game process ended: where closed sockets are not reported, its flows' tracker entries are
  // dropped now, so that they do not carry a later program's packets.
  const bool one_ended = std::any_of(session.listed.begin(), session.listed.end(),
                                     [&](pid_t pid) { return !listed.contains(pid); });
  session.listed = listed;
  if (one_ended && !session.capture.reports_closed_sockets()) {
    std::vector<SocketFlow> carried;
    if (ListCarriedSockets(kSplitCandidateMark, session.group_id, carried) == 0) {
      ForgetFlowsExcept(kSplitMark, carried);
    }
  }
}

void LinuxSplitDevice::TakeCaptureEvents(Session& session) {
  std::lock_guard lock(session.mutex);
  std::vector<SocketFlow> closed;
  std::vector<SocketCapture::OnTrial> on_trial;
  session.capture.TakeEvents([&](const SocketFlow& flow) { closed.push_back(flow); },
                             [&](const SocketCapture::OnTrial& one) { on_trial.push_back(one); });
  // A game's socket closed: its flows end with it, before a later owner of its port can meet
  // them.
  ForgetFlowsOf(kSplitMark, closed);
  for (const SocketCapture::OnTrial& candidate : on_trial) Judge(session, candidate);
}

void LinuxSplitDevice::Judge(Session& session, const SocketCapture::OnTrial& candidate) {
  const auto pid = static_cast<pid_t>(candidate.process_id);
  const std::optional<ProcessNames> names = ReadProcessNames(candidate.process_id);
  if (!names) return;  // it ended
  for (const std::string* name : {&names->executable, &names->command, &names->launch}) {
    const std::string folded = FoldAscii(*name);
    // Confirmed: the watch loop finds it by that name and moves it.
    if (std::find(session.rules.begin(), session.rules.end(), folded) != session.rules.end()) {
      return;
    }
  }
  // Released: its later sockets stay unmarked, and the ones it has lose the mark and their
  // tracked flows.
  session.capture.Release(candidate);
  SocketsMarked done;
  std::vector<SocketFlow> released;
  RemarkProcessSockets(pid, kSplitCandidateMark, 0, done, &released);
  ForgetFlowsOf(kSplitMark, released);
}

void LinuxSplitDevice::Tick(Session& session) {
  std::lock_guard lock(session.mutex);
  for (auto failed = session.failed_moves.begin(); failed != session.failed_moves.end();) {
    const std::optional<std::string> origin = cgroup2::CgroupOf(failed->first);
    const int error = !origin                             ? ESRCH
                      : *origin == session.group_relative ? 0
                                                          : MoveIn(session, failed->first, *origin);
    if (error == 0 || error == ESRCH) {
      failed = session.failed_moves.erase(failed);
    } else {
      ++failed->second;
      ++failed;
    }
  }
  // A moved game's sockets that it did not create in the group (handed to it, or made by a
  // process it came from) are marked too.
  if (++session.ticks % kLookAgainTicks != 0) return;
  for (const pid_t pid : session.moved) {
    SocketsMarked done;
    MarkProcessSockets(pid, kSplitCandidateMark, done);
  }
}

void LinuxSplitDevice::Close(Session& session) {
  location_.Set(std::nullopt);
  // The game's connections through the tunnel end with it: told at once, the game makes them
  // again on the direct path instead of waiting on a path that is gone.
  int reset = 0;
  ResetCarriedConnections(kSplitCandidateMark, session.group_id, reset);
  ForgetMarkedFlows(kSplitMark);
  session.capture.Close();
  EmptyAndRemoveGroup(session.hierarchy, session.group_path, session.origins);
  session.origins.Clear();
  DeleteRouting();
  cgroup2::ReleaseHierarchy(session.hierarchy);
}

}  // namespace quorvane::linux_seam
