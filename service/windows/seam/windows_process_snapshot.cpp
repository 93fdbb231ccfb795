/*
 * Walks the system's process list and looks up which session and user a process belongs to. Both
 * stepping methods share Step, which converts one native entry, while QueryProcessOwner works from
 * a process id alone and needs no snapshot. Snapshot handles are closed by the caller through
 * CloseHandle; the process and token handles opened here close themselves.
 */
#include "windows_process_snapshot.h"

#include <memory>
#include <type_traits>

#include "token_user.h"
#include "win32_values.h"

namespace quorvane::windows_seam {
namespace {

using StepFunction = BOOL(WINAPI*)(HANDLE, LPPROCESSENTRY32W);

// Suits handles whose failure value is null, as with OpenProcess: unique_ptr skips the deleter for
// null, but would pass INVALID_HANDLE_VALUE to it.
struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

bool Step(StepFunction step, platform::SnapshotHandle snapshot, platform::ProcessEntry& entry) {
  PROCESSENTRY32W native{};
  // The system checks this size and fails the call when it is not set.
  native.dwSize = sizeof(native);
  // False covers the end of the list as well as an error, and leaves `entry` as it was.
  if (step(NativeHandle<HANDLE>(snapshot), &native) == FALSE) return false;
  entry.process_id = native.th32ProcessID;
  entry.exe_file = FromWideArray(native.szExeFile);
  return true;
}

}  // namespace

platform::SnapshotHandle WindowsProcessSnapshot::CreateToolhelp32Snapshot(uint32_t flags,
                                                                          uint32_t process_id) {
  // A failure is INVALID_HANDLE_VALUE, which is SnapshotHandle::kInvalid.
  return PortableHandle<platform::SnapshotHandle>(::CreateToolhelp32Snapshot(flags, process_id));
}

bool WindowsProcessSnapshot::Process32FirstW(platform::SnapshotHandle snapshot,
                                             platform::ProcessEntry& entry) {
  return Step(&::Process32FirstW, snapshot, entry);
}

bool WindowsProcessSnapshot::Process32NextW(platform::SnapshotHandle snapshot,
                                            platform::ProcessEntry& entry) {
  return Step(&::Process32NextW, snapshot, entry);
}

bool WindowsProcessSnapshot::CloseHandle(platform::SnapshotHandle snapshot) {
  return ::CloseHandle(NativeHandle<HANDLE>(snapshot)) != FALSE;
}

uint32_t WindowsProcessSnapshot::QueryProcessOwner(uint32_t process_id,
                                                   platform::ProcessOwner& owner) {
  DWORD session_id = 0;
  if (!::ProcessIdToSessionId(process_id, &session_id)) return GetLastError();
  // Limited query is all a token read needs, and is granted on protected processes too.
  const OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return GetLastError();
  HANDLE raw_token = nullptr;
  // The error number is read before `process` goes out of scope, so closing that handle cannot
  // replace it.
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw_token)) return GetLastError();
  const OwnedHandle token(raw_token);
  std::string user;
  if (const uint32_t result = TokenUserSid(token.get(), user); result != ERROR_SUCCESS) {
    return result;
  }
  // Written only after every query has succeeded, so a failure never leaves a session paired with
  // another process's user.
  owner.session_id = session_id;
  owner.user = std::move(user);
  return ERROR_SUCCESS;
}

}  // namespace quorvane::windows_seam
