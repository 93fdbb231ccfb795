// The cgroup v2 hierarchy and one group in it. The hierarchy is found where the system mounted
// it (/sys/fs/cgroup on a pure v2 system, /sys/fs/cgroup/unified on a hybrid one); where none
// is visible (a fresh /sys under `ip netns exec`), it is mounted at a place of our own and
// unmounted again when released. Results are errno values (0 for success).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::linux_seam::cgroup2 {

inline constexpr std::string_view kOwnMountPoint = "/run/quorvane-cgroup2";

struct Hierarchy {
  std::string root;        // the mount point of the hierarchy's root
  bool own_mount = false;  // mounted by us at kOwnMountPoint
};

// The cgroup2 mount point among `mounts` (the text of /proc/self/mounts), preferring
// /sys/fs/cgroup, then /sys/fs/cgroup/unified, then the first other one.
std::optional<std::string> FindMountPoint(std::string_view mounts);

// Finds the hierarchy, or mounts it at kOwnMountPoint.
int OpenHierarchy(Hierarchy& hierarchy);
// Unmounts an own mount; nothing otherwise.
void ReleaseHierarchy(Hierarchy& hierarchy);

// The cgroup of `pid` relative to the hierarchy's root ("/" for the root), from /proc/PID/cgroup.
std::optional<std::string> CgroupOf(pid_t pid);

// The process ids in the group at `group_path` (its cgroup.procs).
std::vector<pid_t> ProcessesIn(const std::string& group_path);

// Moves `pid` (the whole process) into the group at `group_path`. ESRCH: the process has ended.
int MoveProcess(const std::string& group_path, pid_t pid);

// Moves every process of `group_path` to the group at the path `destination_of` names for it and
// removes the group; a group that does not exist is no error.
int RemoveGroup(const std::string& group_path,
                const std::function<std::string(pid_t)>& destination_of);

}  // namespace quorvane::linux_seam::cgroup2
