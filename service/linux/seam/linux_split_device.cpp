#include "linux_split_device.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "errno_mapping.h"
#include "game_destinations.h"
#include "platform/win_error.h"
#include "policy_routing.h"
#include "socket_flows.h"
#include "tracked_flows.h"
#include "utf8.h"

namespace quorvane::linux_seam {
namespace {

// The network namespace of a process ("self" for this one), by the inode of its handle.
uint64_t NetworkNamespaceOf(const std::string& process) {
  struct stat namespace_file {};
  return stat(("/proc/" + process + "/ns/net").c_str(), &namespace_file) == 0
             ? namespace_file.st_ino
             : 0;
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

}  // namespace

LinuxSplitDevice::~LinuxSplitDevice() {
  std::lock_guard lock(mutex_);
  if (session_) Close(*session_);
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
  cgroup2::Hierarchy hierarchy;
  if (cgroup2::OpenHierarchy(hierarchy) != 0) return;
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
  const std::string tunnel = TunnelName();
  const unsigned int tunnel_index = if_nametoindex(tunnel.c_str());
  if (tunnel_index == 0) {
    last_error = platform::kErrorNotFound;  // the tunnel is up before split tunnelling starts
    return platform::DeviceHandle::kInvalid;
  }

  // Whatever a predecessor in this network namespace left when it was killed.
  ClearLeftovers();
  auto session = std::make_unique<Session>();
  if (const int error = cgroup2::OpenHierarchy(session->hierarchy); error != 0) {
    last_error = WindowsErrorFromErrno(error);
    return platform::DeviceHandle::kInvalid;
  }
  const std::string name = GroupName();
  session->group_path = session->hierarchy.root + "/" + name;
  session->group_relative = "/" + name;

  auto fail = [&](int error) {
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
  if (const int error = policy_routing::AddDefaultRoute(kSplitRouteTable, tunnel_index)) {
    return fail(error);
  }
  if (const int error =
          policy_routing::AddMarkRule(kSplitMark, kSplitRouteTable, kSplitRulePriority)) {
    return fail(error);
  }
  if (const int error = LetReversePathCheckUseMark(tunnel)) return fail(error);
  if (const int error = session->capture.Open(session->hierarchy.root, kSplitCandidateMark)) {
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
      platform::SplitProcessList list;
      if (input == nullptr || input_bytes < platform::SplitProcessListBytes(0)) return false;
      std::memcpy(static_cast<void*>(&list), input, platform::SplitProcessListBytes(0));
      if (list.version != platform::kSplitBufferVersion ||
          list.count > platform::kSplitMaxProcesses ||
          input_bytes < platform::SplitProcessListBytes(list.count)) {
        return false;
      }
      std::memcpy(static_cast<void*>(&list), input, platform::SplitProcessListBytes(list.count));
      SetProcesses(*session_, list);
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
  // A failure leaves the watch loop, which finds every game, alone to do it.
  session_->capture.SetRules(rules, owner_uid);
}

bool LinuxSplitDevice::CloseHandle(platform::DeviceHandle device) {
  std::lock_guard lock(mutex_);
  if (!session_ || static_cast<uintptr_t>(device) != session_->handle) return false;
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

void LinuxSplitDevice::SetProcesses(Session& session, const platform::SplitProcessList& list) {
  const std::set<pid_t> listed(list.process_ids.begin(), list.process_ids.begin() + list.count);
  const uint64_t own_namespace = NetworkNamespaceOf("self");
  std::vector<SocketFlow> renewed;
  for (const pid_t pid : listed) {
    if (session.origins.Contains(pid)) continue;
    // A namesake in another network namespace (a container) is not this tunnel's.
    if (NetworkNamespaceOf(std::to_string(pid)) != own_namespace) continue;
    const std::optional<std::string> origin = cgroup2::CgroupOf(pid);
    // A game process born in the group (a child of another) is already where it belongs.
    if (!origin || *origin == session.group_relative) continue;
    if (cgroup2::MoveProcess(session.group_path, pid) != 0) continue;  // ended meanwhile
    session.origins.Record(pid, *origin);
    session.moved.insert(pid);
    // The sockets it opened before keep their flows: those take the tunnel from now on.
    MarkProcessSockets(pid, kSplitCandidateMark, renewed);
  }
  ForgetTrackedFlows(renewed);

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

  // A game process ended: its flows' tracker entries must not carry a later program's packets.
  const bool one_ended = std::any_of(session.listed.begin(), session.listed.end(),
                                     [&](pid_t pid) { return !listed.contains(pid); });
  session.listed = listed;
  if (one_ended) {
    std::vector<SocketFlow> carried;
    if (ListCarriedSockets(kSplitCandidateMark, session.group_id, carried) == 0) {
      ForgetTrackedFlowsExcept(kSplitMark, carried);
    }
  }
}

void LinuxSplitDevice::Close(Session& session) {
  location_.Set(std::nullopt);
  session.capture.Close();
  EmptyAndRemoveGroup(session.hierarchy, session.group_path, session.origins);
  session.origins.Clear();
  DeleteRouting();
  cgroup2::ReleaseHierarchy(session.hierarchy);
}

}  // namespace quorvane::linux_seam
