/*
 * Keeps a list of running processes, sorted by id, and serves it through the tool-help snapshot
 * calls. Refresh brings the list up to date, from kernel process events while that stream works
 * and otherwise by scanning /proc. CreateToolhelp32Snapshot then shares the current list with a
 * new handle instead of copying it, and Advance walks it for the First and Next calls. Changes to
 * single entries go through Writable, which copies the list first if a snapshot still holds it.
 * refresh_mutex_ covers the updating, mutex_ the table of handles.
 */
#include "linux_process_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "process_owner.h"
#include "utf8.h"

namespace quorvane::linux_seam {
namespace {

// One getdents64 call returns as many records as fit, so a large buffer keeps the number of calls
// per scan low.
constexpr std::size_t kDirectoryBufferBytes = 64 * 1024;

// The executable's file name, as the tool-help snapshot gives it on Windows: no directory.
std::optional<std::string> ExecutableFileName(const std::string& process_directory) {
  const std::string link = process_directory + "/exe";
  std::array<char, PATH_MAX> target{};
  const ssize_t length = readlink(link.c_str(), target.data(), target.size());
  // readlink adds no terminator and cuts silently, so a completely filled buffer is treated as a
  // failure. Kernel threads have no executable and fail here too.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  std::string_view path(target.data(), static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel adds this suffix once the file has been unlinked, as after an update: "/opt/app
  // (deleted)" still gives "app".
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// The command name (at most 15 bytes), for processes whose executable cannot be read.
std::optional<std::string> CommandName(const std::string& process_directory) {
  const std::string path = process_directory + "/comm";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 64> buffer{};
  const ssize_t length = read(fd, buffer.data(), buffer.size());
  close(fd);
  if (length <= 0) return std::nullopt;
  std::string_view name(buffer.data(), static_cast<std::size_t>(length));
  // The kernel ends the name with a newline, which is not part of it.
  if (name.ends_with('\n')) name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// Tells process directories from the other names in /proc: the whole text must be a number, so
// "1234" passes while "self", "12a" and ".." do not.
std::optional<uint32_t> ParseProcessId(std::string_view text) {
  uint32_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

}  // namespace

// Without process events the attempt counts as already made, so Refresh never opens the stream and
// scans /proc each time.
LinuxProcessSnapshot::LinuxProcessSnapshot(bool use_process_events)
    : events_tried_(!use_process_events), entries_(std::make_shared<Entries>()) {}

LinuxProcessSnapshot::~LinuxProcessSnapshot() {
  if (proc_fd_ >= 0) close(proc_fd_);
}

std::optional<std::u16string> LinuxProcessSnapshot::ReadProcessName(uint32_t pid) {
  const std::string directory = "/proc/" + std::to_string(pid);
  std::optional<std::string> name = ExecutableFileName(directory);
  // The command name is only the second choice, since the kernel cuts it short.
  if (!name) name = CommandName(directory);
  if (!name) return std::nullopt;
  return Utf8ToUtf16Strict(*name);
}

// One pass over the /proc directory, kept open between snapshots.
bool LinuxProcessSnapshot::ScanProcessIds(std::vector<uint32_t>& pids) {
  if (proc_fd_ < 0) {
    proc_fd_ = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd_ < 0) return false;
    directory_buffer_.resize(kDirectoryBufferBytes);
  }
  // The descriptor stays at the end after a full pass, so without rewinding the next scan would
  // find nothing.
  if (lseek(proc_fd_, 0, SEEK_SET) != 0) return false;
  for (;;) {
    const long got =
        syscall(SYS_getdents64, proc_fd_, directory_buffer_.data(), directory_buffer_.size());
    // Ids collected before the failure remain in `pids`, so the caller must not use the list after
    // a false result.
    if (got < 0) return false;
    if (got == 0) return true;
    for (long offset = 0; offset < got;) {
      // linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      const char* record = directory_buffer_.data() + offset;
      unsigned short record_length = 0;
      // The length sits at offset 16 (8 + 8) and the name at 19 (8 + 8 + 2 + 1). memcpy reads it
      // without relying on alignment.
      std::memcpy(&record_length, record + 16, sizeof record_length);
      if (const auto pid = ParseProcessId(record + 19)) pids.push_back(*pid);
      offset += record_length;
    }
  }
}

LinuxProcessSnapshot::Entries& LinuxProcessSnapshot::Writable() {
  // A count above one means a snapshot still reads this list, so the change goes to a private
  // copy. Iterators taken earlier may then point into the old list, which is why callers carry an
  // offset across this call.
  if (entries_.use_count() > 1) entries_ = std::make_shared<Entries>(*entries_);
  return *entries_;
}

namespace {

bool ByProcessId(const platform::ProcessEntry& entry, uint32_t pid) {
  return entry.process_id < pid;
}

}  // namespace

void LinuxProcessSnapshot::SetName(uint32_t pid, std::u16string name) {
  const auto found = std::lower_bound(entries_->begin(), entries_->end(), pid, ByProcessId);
  if (found != entries_->end() && found->process_id == pid) {
    // An unchanged name returns before Writable, which avoids copying a shared list for nothing.
    if (found->exe_file == name) return;
    const auto offset = found - entries_->begin();
    Writable()[offset].exe_file = std::move(name);
  } else {
    const auto offset = found - entries_->begin();
    Entries& entries = Writable();
    // Inserting at the lower bound keeps the ids ascending, which the binary searches depend on.
    entries.insert(entries.begin() + offset, platform::ProcessEntry{pid, std::move(name)});
  }
}

// Compares the ids in /proc with the list and rebuilds it only when they differ. The optional
// recheck exists because a process can change its program, or an id can be reused, without the set
// of ids changing.
void LinuxProcessSnapshot::Rescan(bool recheck_slice, bool& ok) {
  std::vector<uint32_t> pids;
  pids.reserve(entries_->size() + 64);
  if (!ScanProcessIds(pids)) {
    ok = false;
    return;
  }
  // /proc lists processes by ascending id, the order of the list.
  const bool same = std::equal(
      pids.begin(), pids.end(), entries_->begin(), entries_->end(),
      [](uint32_t pid, const platform::ProcessEntry& known) { return pid == known.process_id; });
  if (!same) {
    auto entries = std::make_shared<Entries>();
    entries->reserve(pids.size());
    for (const uint32_t pid : pids) {
      const auto known = std::lower_bound(entries_->begin(), entries_->end(), pid, ByProcessId);
      if (known != entries_->end() && known->process_id == pid) {
        entries->push_back(std::move(*known));
      } else {
        // A process without a readable name is kept with an empty one. Left out, it would make the
        // ids differ on every scan and force a rebuild each time.
        entries->push_back({pid, ReadProcessName(pid).value_or(std::u16string())});
      }
    }
    entries_ = std::move(entries);
  }
  if (recheck_slice && !pids.empty()) {
    // Rounded up so that the remainder is covered: with kRecheckSnapshots at 10, 95 processes
    // would give a slice of 10.
    const std::size_t slice = (pids.size() + kRecheckSnapshots - 1) / kRecheckSnapshots;
    for (std::size_t i = 0; i < slice; ++i) {
      // The cursor carries over between snapshots and wraps at the end, so successive slices work
      // through the whole list.
      const uint32_t pid = pids[recheck_cursor_++ % pids.size()];
      // A process that ended meanwhile is noticed by the next scan.
      if (std::optional<std::u16string> name = ReadProcessName(pid)) SetName(pid, std::move(*name));
    }
  }
}

void LinuxProcessSnapshot::ApplyEvents(bool& ok) {
  // Names are read once the events are drained, and only for processes that are still there:
  // many processes (a build's compilers) exec and end within one pause.
  std::vector<uint32_t> to_read;
  auto on_event = [&](const ProcEvent& event) {
    const auto pid = static_cast<uint32_t>(event.pid);
    switch (event.kind) {
      case ProcEvent::Kind::kFork: {
        // A forked process runs its parent's program until it replaces it.
        const auto parent_pid = static_cast<uint32_t>(event.parent_pid);
        const auto parent =
            std::lower_bound(entries_->begin(), entries_->end(), parent_pid, ByProcessId);
        if (parent != entries_->end() && parent->process_id == parent_pid) {
          SetName(pid, parent->exe_file);
        } else {
          // The parent is not in the list, so there is no name to inherit and the child's own is
          // read later.
          to_read.push_back(pid);
        }
        break;
      }
      case ProcEvent::Kind::kExec:
      case ProcEvent::Kind::kComm:
        to_read.push_back(pid);
        break;
      case ProcEvent::Kind::kExit: {
        // Drops a read still pending for this id, as the process it was meant for is gone.
        std::erase(to_read, pid);
        const auto found = std::lower_bound(entries_->begin(), entries_->end(), pid, ByProcessId);
        if (found != entries_->end() && found->process_id == pid) {
          const auto offset = found - entries_->begin();
          Entries& entries = Writable();
          entries.erase(entries.begin() + offset);
        }
        break;
      }
    }
  };
  switch (events_.Drain(on_event)) {
    case ProcEventStream::Drained::kAll:
      break;
    case ProcEventStream::Drained::kLost:
      // Any number of changes may be missing from the list now, and only a full scan can restore
      // them.
      rescan_needed_ = true;
      break;
    case ProcEventStream::Drained::kFailed:
      ok = false;
      break;
  }
  // Sorting brings repeats together for unique, so a process with several events is read once:
  // 300, 200, 300 becomes 200, 300.
  std::sort(to_read.begin(), to_read.end());
  to_read.erase(std::unique(to_read.begin(), to_read.end()), to_read.end());
  for (const uint32_t pid : to_read) {
    // One that ended unseen is left to the next rescan's notice or its exit event.
    if (std::optional<std::u16string> name = ReadProcessName(pid)) SetName(pid, std::move(*name));
  }
}

std::shared_ptr<const LinuxProcessSnapshot::Entries> LinuxProcessSnapshot::Refresh() {
  if (!events_tried_) {
    events_tried_ = true;
    events_.Open();  // before the first scan, so that nothing happens unseen in between
  }
  bool ok = true;
  if (events_.is_open()) {
    ApplyEvents(ok);
    if (!ok) {  // the events stopped: scan from now on
      events_.Close();
      // Losing the events is not a failure of the snapshot; the scan below decides that.
      ok = true;
      rescan_needed_ = true;
    }
  }
  if (!events_.is_open() || rescan_needed_) {
    // Names are rechecked only without events, since exec and comm events otherwise report the
    // changes.
    Rescan(!events_.is_open(), ok);
    // A failed scan stays due, so the next refresh tries again even while events still arrive.
    rescan_needed_ = !ok;
  }
  if (!ok) return nullptr;
  return entries_;
}

platform::SnapshotHandle LinuxProcessSnapshot::CreateToolhelp32Snapshot(uint32_t flags, uint32_t) {
  if ((flags & platform::kTh32csSnapProcess) == 0) return platform::SnapshotHandle::kInvalid;
  // Held until the snapshot shares the list, so that Writable sees every reader.
  std::lock_guard refresh_lock(refresh_mutex_);
  std::shared_ptr<const Entries> entries = Refresh();
  if (!entries) return platform::SnapshotHandle::kInvalid;
  // Taken only after the refresh, so reading or closing other snapshots does not wait for a /proc
  // scan.
  std::lock_guard lock(mutex_);
  const uintptr_t handle = ++last_handle_;
  snapshots_.emplace(handle, Snapshot{std::move(entries), 0});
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

// Each handle has its own position in its list, so snapshots are walked independently. An unknown
// handle or the end of the list returns false and leaves `entry` untouched.
bool LinuxProcessSnapshot::Advance(platform::SnapshotHandle snapshot, bool from_start,
                                   platform::ProcessEntry& entry) {
  std::lock_guard lock(mutex_);
  const auto found = snapshots_.find(static_cast<uintptr_t>(snapshot));
  if (found == snapshots_.end()) return false;
  Snapshot& state = found->second;
  if (from_start) state.next = 0;
  // Processes whose name could not be read are left out.
  while (state.next < state.entries->size() && (*state.entries)[state.next].exe_file.empty()) {
    ++state.next;
  }
  if (state.next >= state.entries->size()) return false;
  entry = (*state.entries)[state.next++];
  return true;
}

bool LinuxProcessSnapshot::CloseHandle(platform::SnapshotHandle snapshot) {
  std::lock_guard lock(mutex_);
  // Erasing drops this snapshot's share of the list. Closing the same handle again finds nothing
  // and returns false.
  return snapshots_.erase(static_cast<uintptr_t>(snapshot)) == 1;
}

uint32_t LinuxProcessSnapshot::QueryProcessOwner(uint32_t process_id,
                                                 platform::ProcessOwner& owner) {
  return ReadProcessOwner(process_id, owner);
}

}  // namespace quorvane::linux_seam
