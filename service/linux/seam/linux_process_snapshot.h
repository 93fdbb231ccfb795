// Process snapshots from /proc: each process's id and the file name of its executable.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/process_snapshot.h"

namespace quorvane::linux_seam {

class LinuxProcessSnapshot final : public platform::ProcessSnapshot {
 public:
  platform::SnapshotHandle CreateToolhelp32Snapshot(uint32_t flags, uint32_t process_id) override;
  bool Process32FirstW(platform::SnapshotHandle snapshot, platform::ProcessEntry& entry) override;
  bool Process32NextW(platform::SnapshotHandle snapshot, platform::ProcessEntry& entry) override;
  bool CloseHandle(platform::SnapshotHandle snapshot) override;

 private:
  struct Snapshot {
    std::vector<platform::ProcessEntry> entries;
    std::size_t next = 0;
  };
  bool Advance(platform::SnapshotHandle snapshot, bool from_start, platform::ProcessEntry& entry);

  std::mutex mutex_;
  uintptr_t last_handle_ = 0;
  std::map<uintptr_t, Snapshot> snapshots_;
};

}  // namespace quorvane::linux_seam
