// Tool-help process snapshots: the running processes' ids and executable file names, and who
// runs each process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::platform {

// A HANDLE from CreateToolhelp32Snapshot; kInvalid is INVALID_HANDLE_VALUE.
enum class SnapshotHandle : uintptr_t { kInvalid = ~uintptr_t{0} };

inline constexpr uint32_t kTh32csSnapProcess = 0x2;  // TH32CS_SNAPPROCESS

// The PROCESSENTRY32W members the service reads (the Windows layer sets dwSize to 568).
struct ProcessEntry {
  uint32_t process_id = 0;  // th32ProcessID
  std::u16string exe_file;  // szExeFile: the file name without directory
  // No Windows counterpart (empty there): the other names a process goes by on Linux, where its
  // executable may be another program's (a compatibility layer's loader runs the game): its main
  // thread's command name, and the file name it was started as (its first argument's last part,
  // a Windows path's too). Each is empty where it says no more than exe_file.
  std::u16string command_name;
  std::u16string launch_name;
};

// Who runs a process, in a form two owners compare by. Windows: the logon session
// (ProcessIdToSessionId) and the bytes of the token user's SID. Linux: the user id in decimal, and
// session 0, since there the user alone decides.
struct ProcessOwner {
  uint32_t session_id = 0;
  std::string user;

  bool operator==(const ProcessOwner&) const = default;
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
  // No Windows counterpart: a number that every snapshot of an unchanged list repeats (the Linux
  // list changes only when the kernel's process events say so), so that a pass over a list seen
  // before can be skipped; nullopt where the platform cannot tell (Windows takes every snapshot
  // afresh).
  virtual std::optional<uint64_t> ListVersion(SnapshotHandle /*snapshot*/) { return std::nullopt; }
  // ProcessIdToSessionId(process_id), then the user of the process's token (OpenProcess for a
  // limited query, OpenProcessToken, GetTokenInformation with TokenUser). 0, or the Windows error
  // number of the call that failed; a process that runs with the rights of more than one user
  // (a set-user-id program on Linux) has no single owner and fails with 5 (access denied).
  virtual uint32_t QueryProcessOwner(uint32_t process_id, ProcessOwner& owner) = 0;
};

}  // namespace quorvane::platform
