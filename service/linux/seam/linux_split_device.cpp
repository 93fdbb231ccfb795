#include "linux_split_device.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/wireguard_engine.h"
#include "errno_mapping.h"
#include "platform/win_error.h"
#include "policy_routing.h"
#include "utf8.h"

namespace quorvane::linux_seam {
namespace {

std::string TunnelName() {
  return Utf16ToUtf8Strict(core::kAdapterName).value_or(std::string());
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

}  // namespace

LinuxSplitDevice::~LinuxSplitDevice() {
  std::lock_guard lock(mutex_);
  if (session_) Close(*session_);
}

std::string LinuxSplitDevice::GroupName() {
  struct stat namespace_file {};
  const unsigned long long id =
      stat("/proc/self/ns/net", &namespace_file) == 0 ? namespace_file.st_ino : 0;
  return "quorvane-split-" + std::to_string(id);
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

  auto session = std::make_unique<Session>();
  if (const int error = cgroup2::OpenHierarchy(session->hierarchy); error != 0) {
    last_error = WindowsErrorFromErrno(error);
    return platform::DeviceHandle::kInvalid;
  }
  const std::string name = GroupName();
  session->group_path = session->hierarchy.root + "/" + name;
  session->group_relative = "/" + name;

  // Whatever a predecessor in this network namespace left when it was killed.
  cgroup2::RemoveGroup(session->group_path, session->hierarchy.root);
  DeleteRouting();

  auto fail = [&](int error) {
    DeleteRouting();
    rmdir(session->group_path.c_str());
    cgroup2::ReleaseHierarchy(session->hierarchy);
    last_error = WindowsErrorFromErrno(error);
    return platform::DeviceHandle::kInvalid;
  };
  if (mkdir(session->group_path.c_str(), 0755) != 0) return fail(errno);
  if (const int error = policy_routing::AddDefaultRoute(kSplitRouteTable, tunnel_index)) {
    return fail(error);
  }
  if (const int error =
          policy_routing::AddMarkRule(kSplitMark, kSplitRouteTable, kSplitRulePriority)) {
    return fail(error);
  }
  if (const int error = LetReversePathCheckUseMark(tunnel)) return fail(error);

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

bool LinuxSplitDevice::CloseHandle(platform::DeviceHandle device) {
  std::lock_guard lock(mutex_);
  if (!session_ || static_cast<uintptr_t>(device) != session_->handle) return false;
  Close(*session_);
  session_.reset();
  return true;
}

void LinuxSplitDevice::SetProcesses(Session& session, const platform::SplitProcessList& list) {
  const std::set<pid_t> listed(list.process_ids.begin(), list.process_ids.begin() + list.count);
  for (const pid_t pid : listed) {
    if (session.origins.contains(pid)) continue;
    const std::optional<std::string> origin = cgroup2::CgroupOf(pid);
    // A game process born in the group (a child of another) is already where it belongs.
    if (!origin || *origin == session.group_relative) continue;
    if (cgroup2::MoveProcess(session.group_path, pid) != 0) continue;  // ended meanwhile
    session.origins.emplace(pid, *origin);
    if (!session.fallback_origin) session.fallback_origin = *origin;
  }

  // Processes no longer listed go back where they came from; the ones born in the group stay
  // while any game process runs, and leave with the last of them.
  std::map<pid_t, std::string> still_inside;
  for (const pid_t pid : cgroup2::ProcessesIn(session.group_path)) {
    const auto origin = session.origins.find(pid);
    if (listed.contains(pid)) {
      if (origin != session.origins.end()) still_inside.insert(*origin);
    } else if (origin != session.origins.end()) {
      cgroup2::MoveProcess(OriginPath(session, origin->second), pid);
    } else if (listed.empty()) {
      cgroup2::MoveProcess(OriginPath(session, session.fallback_origin.value_or("/")), pid);
    }
  }
  session.origins = std::move(still_inside);
}

void LinuxSplitDevice::Close(Session& session) {
  location_.Set(std::nullopt);
  for (const pid_t pid : cgroup2::ProcessesIn(session.group_path)) {
    const auto origin = session.origins.find(pid);
    if (origin != session.origins.end()) {
      cgroup2::MoveProcess(OriginPath(session, origin->second), pid);
    }
  }
  cgroup2::RemoveGroup(session.group_path,
                       OriginPath(session, session.fallback_origin.value_or("/")));
  DeleteRouting();
  cgroup2::ReleaseHierarchy(session.hierarchy);
}

std::string LinuxSplitDevice::OriginPath(const Session& session, const std::string& origin) const {
  // A cgroup that has gone since is replaced by the hierarchy's root.
  const std::string path = origin == "/" ? session.hierarchy.root : session.hierarchy.root + origin;
  return access(path.c_str(), F_OK) == 0 ? path : session.hierarchy.root;
}

}  // namespace quorvane::linux_seam
