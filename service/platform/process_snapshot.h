// Tool-help process snapshots: the running processes' ids and executable file names.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::platform {

// A HANDLE from CreateToolhelp32Snapshot; kInvalid is INVALID_HANDLE_VALUE.
enum class SnapshotHandle : uintptr_t { kInvalid = ~uintptr_t{0} };

inline constexpr uint32_t kTh32csSnapProcess = 0x2;  // TH32CS_SNAPPROCESS

// The PROCESSENTRY32W members the service reads (the Windows layer sets dwSize to 568).
struct ProcessEntry {
  uint32_t process_id = 0;  // th32ProcessID
  std::u16string exe_file;  // szExeFile: the file name without directory
};

class ProcessSnapshot {
 public:
  virtual ~ProcessSnapshot() = default;

  // CreateToolhelp32Snapshot(flags, process_id): the snapshot, or kInvalid.
  virtual SnapshotHandle CreateToolhelp32Snapshot(uint32_t flags, uint32_t process_id) = 0;
  // Process32FirstW(snapshot, &entry): false when there is none.
  virtual bool Process32FirstW(SnapshotHandle snapshot, ProcessEntry& entry) = 0;
  // Process32NextW(snapshot, &entry): false after the last one.
  virtual bool Process32NextW(SnapshotHandle snapshot, ProcessEntry& entry) = 0;
  // CloseHandle(snapshot).
  virtual bool CloseHandle(SnapshotHandle snapshot) = 0;
};

}  // namespace quorvane::platform
