#include "linux_process_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

#include "process_event_program.h"
#include "process_names.h"
#include "process_owner.h"
#include "utf8.h"

namespace quorvane::linux_seam {
namespace {

// One getdents64 call returns as many records as fit, so a large buffer keeps the number of calls
// per scan low.
constexpr std::size_t kDirectoryBufferBytes = 64 * 1024;

// The network namespace of a process ("self" for this one), by the inode of its handle; 0 when
// it cannot be read (it ended).
uint64_t NetworkNamespaceOf(const std::string& process) {
  struct stat namespace_file {};
  return stat(("/proc/" + process + "/ns/net").c_str(), &namespace_file) == 0
             ? namespace_file.st_ino
             : 0;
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

LinuxProcessSnapshot::LinuxProcessSnapshot(Events events)
    : wanted_events_(events),
      events_tried_(events == Events::kNone),
      entries_(std::make_shared<Entries>()) {}

LinuxProcessSnapshot::~LinuxProcessSnapshot() {
  if (proc_fd_ >= 0) close(proc_fd_);
}

std::optional<platform::ProcessEntry> LinuxProcessSnapshot::ReadProcessEntry(uint32_t pid) {
  const std::optional<ProcessNames> names = ReadProcessNames(pid);
  if (!names) return std::nullopt;
  const std::string& file_name = names->executable.empty() ? names->command : names->executable;
  std::optional<std::u16string> exe_file = Utf8ToUtf16Strict(file_name);
  if (!exe_file || exe_file->empty()) return std::nullopt;
  platform::ProcessEntry entry{pid, std::move(*exe_file), {}, {}};
  // The other names only where they say more than the file name does (most processes: the
  // kernel names a program's main thread by its file name's first bytes): every snapshot copies
  // and compares each entry. One that is no valid UTF-8 matches no rule: it is left out too.
  if (names->command != file_name.substr(0, names->command.size()) ||
      names->command.size() < std::min<std::size_t>(file_name.size(), 15)) {
    entry.command_name = Utf8ToUtf16Strict(names->command).value_or(std::u16string());
  }
  if (names->launch != file_name) {
    entry.launch_name = Utf8ToUtf16Strict(names->launch).value_or(std::u16string());
  }
  return entry;
}

LinuxProcessSnapshot::Source LinuxProcessSnapshot::source() const {
  return source_;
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
  if (entries_.use_count() > 1) entries_ = std::make_shared<Entries>(*entries_);
  ++version_;
  return *entries_;
}

namespace {

bool ByProcessId(const platform::ProcessEntry& entry, uint32_t pid) {
  return entry.process_id < pid;
}

}  // namespace

void LinuxProcessSnapshot::SetEntry(platform::ProcessEntry entry) {
  const uint32_t pid = entry.process_id;
  const auto found = std::lower_bound(entries_->begin(), entries_->end(), pid, ByProcessId);
  const auto offset = found - entries_->begin();
  if (found != entries_->end() && found->process_id == pid) {
    if (found->exe_file == entry.exe_file && found->command_name == entry.command_name &&
        found->launch_name == entry.launch_name) {
      return;
    }
    Writable()[offset] = std::move(entry);
  } else {
    Entries& entries = Writable();
    entries.insert(entries.begin() + offset, std::move(entry));
  }
}

void LinuxProcessSnapshot::Rescan(bool recheck_slice, bool& ok) {
  std::vector<uint32_t> pids;
  pids.reserve(entries_->size() + 64);
  if (!ScanProcessIds(pids)) {
    ok = false;
    return;
  }
  // The program tells of this network namespace's processes only: the list holds those alone.
  if (source_ == Source::kProgram) {
    const uint64_t own = NetworkNamespaceOf("self");
    std::erase_if(pids,
                  [own](uint32_t pid) { return NetworkNamespaceOf(std::to_string(pid)) != own; });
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
        entries->push_back(ReadProcessEntry(pid).value_or(platform::ProcessEntry{pid, {}, {}, {}}));
      }
    }
    entries_ = std::move(entries);
    ++version_;
  }
  if (recheck_slice && !pids.empty()) {
    const std::size_t slice = (pids.size() + kRecheckSnapshots - 1) / kRecheckSnapshots;
    for (std::size_t i = 0; i < slice; ++i) {
      const uint32_t pid = pids[recheck_cursor_++ % pids.size()];
      // A process that ended meanwhile is noticed by the next scan.
      if (std::optional<platform::ProcessEntry> entry = ReadProcessEntry(pid)) {
        SetEntry(std::move(*entry));
      }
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
          platform::ProcessEntry child = *parent;
          child.process_id = pid;
          SetEntry(std::move(child));
        } else {
          to_read.push_back(pid);
        }
        break;
      }
      case ProcEvent::Kind::kExec:
      case ProcEvent::Kind::kComm:
        to_read.push_back(pid);
        break;
      case ProcEvent::Kind::kExit: {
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
  switch (events_->Drain(on_event)) {
    case ProcessEventSource::Drained::kAll:
      break;
    case ProcessEventSource::Drained::kLost:
      rescan_needed_ = true;
      break;
    case ProcessEventSource::Drained::kFailed:
      ok = false;
      break;
  }
  std::sort(to_read.begin(), to_read.end());
  to_read.erase(std::unique(to_read.begin(), to_read.end()), to_read.end());
  for (const uint32_t pid : to_read) {
    // One that ended unseen is left to the next rescan's notice or its exit event.
    if (std::optional<platform::ProcessEntry> entry = ReadProcessEntry(pid)) {
      SetEntry(std::move(*entry));
    }
  }
}

void LinuxProcessSnapshot::OpenEvents() {
  if (wanted_events_ == Events::kAny) {
    auto connector = std::make_unique<ProcEventStream>();
    if (connector->Open()) {
      events_ = std::move(connector);
      source_ = Source::kProcConnector;
      return;
    }
  }
  auto program = std::make_unique<ProcessEventProgram>();
  if (program->Open()) {
    events_ = std::move(program);
    source_ = Source::kProgram;
  }
}

std::shared_ptr<const LinuxProcessSnapshot::Entries> LinuxProcessSnapshot::Refresh() {
  if (!events_tried_) {
    events_tried_ = true;
    OpenEvents();  // before the first scan, so that nothing happens unseen in between
  }
  bool ok = true;
  if (events_) {
    ApplyEvents(ok);
    if (!ok) {  // the events stopped: scan from now on
      events_.reset();
      source_ = Source::kScan;
      ok = true;
      rescan_needed_ = true;
    }
  }
  if (!events_ || rescan_needed_) {
    Rescan(!events_, ok);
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
  std::lock_guard lock(mutex_);
  const uintptr_t handle = ++last_handle_;
  snapshots_.emplace(handle, Snapshot{std::move(entries), version_, 0});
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

std::optional<uint64_t> LinuxProcessSnapshot::ListVersion(platform::SnapshotHandle snapshot) {
  std::lock_guard lock(mutex_);
  const auto found = snapshots_.find(static_cast<uintptr_t>(snapshot));
  if (found == snapshots_.end()) return std::nullopt;
  return found->second.version;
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
