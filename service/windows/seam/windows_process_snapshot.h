// Tool-help process snapshots.
#pragma once

#include "platform/process_snapshot.h"

namespace quorvane::windows_seam {

// Create a snapshot, call Process32FirstW once, then Process32NextW until it returns false, and
// finally pass the snapshot to CloseHandle. QueryProcessOwner stands apart and can be called
// without a snapshot.
class WindowsProcessSnapshot final : public platform::ProcessSnapshot {
 public:
  platform::SnapshotHandle CreateToolhelp32Snapshot(uint32_t flags, uint32_t process_id) override;
  bool Process32FirstW(platform::SnapshotHandle snapshot, platform::ProcessEntry& entry) override;
  bool Process32NextW(platform::SnapshotHandle snapshot, platform::ProcessEntry& entry) override;
  bool CloseHandle(platform::SnapshotHandle snapshot) override;
  uint32_t QueryProcessOwner(uint32_t process_id, platform::ProcessOwner& owner) override;
};

}  // namespace quorvane::windows_seam
