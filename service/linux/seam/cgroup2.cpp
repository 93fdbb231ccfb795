/*
 * Finds or mounts the cgroup v2 hierarchy and moves processes between its groups, all through text
 * files of /proc and cgroup.procs. OpenHierarchy records in own_mount whether ReleaseHierarchy
 * must unmount later. RemoveGroup empties a group with ProcessesIn and MoveProcess until rmdir
 * accepts it.
 */
#include "cgroup2.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvane::linux_seam::cgroup2 {
namespace {

constexpr int kRemoveAttempts = 20;  // a process may fork into the group while it is emptied

// /proc/self/mounts writes a space in a path as \040 (and tab, newline, backslash likewise).
std::string UnescapeMountPath(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // For a\040b the backslash is at 1: the digits 040 are octal for 32, a space, and the loop
    // goes on at b. A backslash without three octal digits after it is kept as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      const auto [end, error] =
          std::from_chars(field.data() + i + 1, field.data() + i + 4, value, 8);
      if (error == std::errc() && end == field.data() + i + 4) {
        path.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    path.push_back(field[i]);
  }
  return path;
}

int WriteText(const std::string& path, std::string_view text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const ssize_t written = write(fd, text.data(), text.size());
  // Saved before close, which may overwrite errno.
  const int error = written < 0 ? errno : 0;
  close(fd);
  return error;
}

}  // namespace

std::optional<std::string> FindMountPoint(std::string_view mounts,
                                          std::string_view own_mount_point) {
  std::optional<std::string> unified;
  std::optional<std::string> own;
  std::optional<std::string> other;
  std::istringstream lines{std::string(mounts)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string device, mount_point, type;
    if (!(fields >> device >> mount_point >> type) || type != "cgroup2") continue;
    std::string path = UnescapeMountPath(mount_point);
    // The first choice ends the search; lesser ones are only remembered, since a later line may
    // hold a better one.
    if (path == "/sys/fs/cgroup") return path;
    if (path == "/sys/fs/cgroup/unified") {
      unified = std::move(path);
    } else if (path == own_mount_point) {
      own = std::move(path);
    } else if (!other && !path.starts_with(kOwnMountPrefix)) {
      other = std::move(path);
    }
  }
  if (unified) return unified;
  return own ? own : other;
}

int OpenHierarchy(Hierarchy& hierarchy, const std::string& own_mount_point) {
  hierarchy = Hierarchy{};
  std::ifstream file("/proc/self/mounts");
  std::stringstream mounts;
  mounts << file.rdbuf();
  if (auto found = FindMountPoint(mounts.str(), own_mount_point)) {
    hierarchy.root = std::move(*found);
    // A mount of our own that a killed predecessor left in this mount namespace is reused,
    // and released like one we made.
    hierarchy.own_mount = hierarchy.root == own_mount_point;
    return 0;
  }
  // The directory may exist already; if it could not be made, the mount below fails and reports
  // that.
  std::error_code ignored;
  std::filesystem::create_directory(own_mount_point, ignored);
  if (mount("cgroup2", own_mount_point.c_str(), "cgroup2", MS_NOSUID | MS_NODEV | MS_NOEXEC,
            nullptr) != 0) {
    return errno;
  }
  hierarchy.root = own_mount_point;
  hierarchy.own_mount = true;
  return 0;
}

void ReleaseHierarchy(Hierarchy& hierarchy) {
  if (hierarchy.own_mount) {
    // The lazy unmount succeeds even while something still uses the mount, so the directory can
    // then be removed.
    umount2(hierarchy.root.c_str(), MNT_DETACH);
    rmdir(hierarchy.root.c_str());
  }
  hierarchy = Hierarchy{};
}

std::optional<std::string> CgroupOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cgroup");
  for (std::string line; std::getline(file, line);) {
    // The v2 entry has hierarchy 0 and no controllers: 0::/a.slice gives /a.slice.
    if (line.starts_with("0::")) return line.substr(3);
  }
  return std::nullopt;
}

std::vector<pid_t> ProcessesIn(const std::string& group_path) {
  std::vector<pid_t> pids;
  std::ifstream file(group_path + "/cgroup.procs");
  // A file that cannot be opened gives an empty list, just like an empty group.
  for (pid_t pid = 0; file >> pid;) pids.push_back(pid);
  return pids;
}

int MoveProcess(const std::string& group_path, pid_t pid) {
  return WriteText(group_path + "/cgroup.procs", std::to_string(pid));
}

int RemoveGroup(const std::string& group_path,
                const std::function<std::string(pid_t)>& destination_of) {
  for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
    // A failed move is not checked here, because a process left behind makes rmdir fail with EBUSY
    // and the next attempt lists the group afresh. A child group also keeps it busy, until the
    // attempts run out.
    for (const pid_t pid : ProcessesIn(group_path)) MoveProcess(destination_of(pid), pid);
    if (rmdir(group_path.c_str()) == 0 || errno == ENOENT) return 0;
    if (errno != EBUSY) return errno;
  }
  return EBUSY;
}

}  // namespace quorvane::linux_seam::cgroup2
