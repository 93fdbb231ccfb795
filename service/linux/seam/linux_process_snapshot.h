// Process snapshots from /proc: each process's id and the file name of its executable (the
// command name where the executable cannot be read, as for kernel threads), with the other names
// it goes by (process_names.h).
//
// A snapshot is taken every 25 ms while a game is awaited, so it is kept cheap: the processes
// are remembered between snapshots and kept up to date from the kernel's process events (fork,
// exec, rename, exit), so a snapshot of an unchanged machine costs one empty read of the events.
// They come from the proc connector in the initial network namespace, and from an eBPF program
// on the scheduler's trace points elsewhere (under `ip netns exec`), which tells of this network
// namespace's processes only: the list then holds those alone, the only ones the split device
// moves, so that what runs in other namespaces costs nothing. Where neither can be had
// (not root, another process id namespace) each snapshot scans the /proc directory instead and
// reads the names of new processes only; as a process can replace its program (exec) under the
// same id, a slice of the known ones is read again each time, every process once per
// kRecheckSnapshots snapshots. The list is in process id order, as /proc lists it; every snapshot
// shares it, and it is changed in place when no snapshot is open.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_snapshot.h"
#include "proc_events.h"

namespace quorvane::linux_seam {

class LinuxProcessSnapshot final : public platform::ProcessSnapshot {
 public:
  // Every known process's name is read again within this many snapshots (one second at the
  // watch loop's period).
  static constexpr std::size_t kRecheckSnapshots = 40;

  // Where the process events come from.
  enum class Events {
    kAny,      // the proc connector, else the eBPF program, else none (scan)
    kProgram,  // the eBPF program, else none
    kNone,     // always scan /proc (as where the events cannot be had)
  };
  explicit LinuxProcessSnapshot(Events events = Events::kAny);
  ~LinuxProcessSnapshot() override;
  LinuxProcessSnapshot(const LinuxProcessSnapshot&) = delete;
  LinuxProcessSnapshot& operator=(const LinuxProcessSnapshot&) = delete;

  platform::SnapshotHandle CreateToolhelp32Snapshot(uint32_t flags, uint32_t process_id) override;
  bool Process32FirstW(platform::SnapshotHandle snapshot, platform::ProcessEntry& entry) override;
  bool Process32NextW(platform::SnapshotHandle snapshot, platform::ProcessEntry& entry) override;
  bool CloseHandle(platform::SnapshotHandle snapshot) override;
  // Changes whenever the list does.
  std::optional<uint64_t> ListVersion(platform::SnapshotHandle snapshot) override;
  uint32_t QueryProcessOwner(uint32_t process_id, platform::ProcessOwner& owner) override;

  // The entry a snapshot gives the process `pid`, its names read now; nullopt when they cannot
  // be read.
  static std::optional<platform::ProcessEntry> ReadProcessEntry(uint32_t pid);
  // What keeps the list up to date: known once the first snapshot was taken.
  enum class Source { kScan, kProcConnector, kProgram };
  Source source() const;

 private:
  using Entries = std::vector<platform::ProcessEntry>;
  struct Snapshot {
    std::shared_ptr<const Entries> entries;
    uint64_t version = 0;
    std::size_t next = 0;
  };

  std::shared_ptr<const Entries> Refresh();
  void OpenEvents();
  bool ScanProcessIds(std::vector<uint32_t>& pids);
  // Bring the list up to date; `ok` turns false when that is impossible.
  void ApplyEvents(bool& ok);
  void Rescan(bool recheck_slice, bool& ok);
  // The list to change: the shared one, or a copy while a snapshot still reads that.
  Entries& Writable();
  void SetEntry(platform::ProcessEntry entry);
  bool Advance(platform::SnapshotHandle snapshot, bool from_start, platform::ProcessEntry& entry);

  // The cache, touched under refresh_mutex_.
  std::mutex refresh_mutex_;
  int proc_fd_ = -1;
  std::vector<char> directory_buffer_;
  const Events wanted_events_;
  std::unique_ptr<ProcessEventSource> events_;
  Source source_ = Source::kScan;
  bool events_tried_ = false;
  bool rescan_needed_ = true;
  // Every process by ascending id, with an empty name where none could be read.
  std::shared_ptr<Entries> entries_;
  uint64_t version_ = 0;  // counts the list's changes
  std::size_t recheck_cursor_ = 0;

  // The open snapshots, touched under mutex_.
  std::mutex mutex_;
  uintptr_t last_handle_ = 0;
  std::map<uintptr_t, Snapshot> snapshots_;
};

}  // namespace quorvane::linux_seam
