#include "linux_process_snapshot.h"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <climits>
#include <memory>
#include <string>
#include <string_view>

#include "utf8.h"

namespace quorvane::linux_seam {
namespace {

// The executable's file name, as the tool-help snapshot gives it on Windows: no directory.
// Processes whose executable cannot be read (kernel threads, other users' processes without
// the rights) are left out.
std::optional<std::u16string> ExecutableFileName(std::string_view pid) {
  const std::string link = "/proc/" + std::string(pid) + "/exe";
  std::array<char, PATH_MAX> target{};
  const ssize_t length = readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  std::string_view path(target.data(), static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return Utf8ToUtf16Strict(name);
}

std::vector<platform::ProcessEntry> ReadProcesses() {
  std::vector<platform::ProcessEntry> entries;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return entries;
  while (const dirent* item = readdir(proc.get())) {
    const std::string_view pid_text(item->d_name);
    uint32_t pid = 0;
    const auto [end, error] =
        std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (error != std::errc() || end != pid_text.data() + pid_text.size()) continue;
    auto name = ExecutableFileName(pid_text);
    if (!name) continue;
    entries.push_back(platform::ProcessEntry{pid, std::move(*name)});
  }
  return entries;
}

}  // namespace

platform::SnapshotHandle LinuxProcessSnapshot::CreateToolhelp32Snapshot(uint32_t flags, uint32_t) {
  if ((flags & platform::kTh32csSnapProcess) == 0) return platform::SnapshotHandle::kInvalid;
  Snapshot snapshot{ReadProcesses(), 0};
  std::lock_guard lock(mutex_);
  const uintptr_t handle = ++last_handle_;
  snapshots_.emplace(handle, std::move(snapshot));
  return static_cast<platform::SnapshotHandle>(handle);
}

bool LinuxProcessSnapshot::Process32FirstW(platform::SnapshotHandle snapshot,
                                           platform::ProcessEntry& entry) {
  return Advance(snapshot, true, entry);
}

bool LinuxProcessSnapshot::Process32NextW(platform::SnapshotHandle snapshot,
                                          platform::ProcessEntry& entry) {
  return Advance(snapshot, false, entry);
}

bool LinuxProcessSnapshot::Advance(platform::SnapshotHandle snapshot, bool from_start,
                                   platform::ProcessEntry& entry) {
  std::lock_guard lock(mutex_);
  const auto found = snapshots_.find(static_cast<uintptr_t>(snapshot));
  if (found == snapshots_.end()) return false;
  Snapshot& state = found->second;
  if (from_start) state.next = 0;
  if (state.next >= state.entries.size()) return false;
  entry = state.entries[state.next++];
  return true;
}

bool LinuxProcessSnapshot::CloseHandle(platform::SnapshotHandle snapshot) {
  std::lock_guard lock(mutex_);
  return snapshots_.erase(static_cast<uintptr_t>(snapshot)) == 1;
}

}  // namespace quorvane::linux_seam
