// The cgroup v2 hierarchy and one group in it. The hierarchy is found where the system mounted
// it (/sys/fs/cgroup on a pure v2 system, /sys/fs/cgroup/unified on a hybrid one); where none
// is visible (a fresh /sys under `ip netns exec`), it is mounted at a place of the caller's own
// and unmounted again when released. Another copy of the service may have a place of its own
// beside it (kOwnMountPrefix): that one is never used or touched here. Results are errno values
// (0 for success).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::linux_seam::cgroup2 {

// Where a copy of the service mounts the hierarchy of its own: this, and a name of its own.
inline constexpr std::string_view kOwnMountPrefix = "/run/quorvane-cgroup2";

struct Hierarchy {
  std::string root;        // the mount point of the hierarchy's root
  bool own_mount = false;  // mounted by us at our own mount point
};

// The cgroup2 mount point among `mounts` (the text of /proc/self/mounts), preferring
// /sys/fs/cgroup, then /sys/fs/cgroup/unified, then `own_mount_point` (a killed predecessor's
// mount, reused), then the first other one that no copy of the service made.
std::optional<std::string> FindMountPoint(std::string_view mounts,
                                          std::string_view own_mount_point);

// Finds the hierarchy, or mounts it at `own_mount_point` (below kOwnMountPrefix).
int OpenHierarchy(Hierarchy& hierarchy, const std::string& own_mount_point);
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
