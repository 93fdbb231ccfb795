#include "windows_process_snapshot.h"

#include "win32_values.h"

namespace quorvane::windows_seam {
namespace {

using StepFunction = BOOL(WINAPI*)(HANDLE, LPPROCESSENTRY32W);

bool Step(StepFunction step, platform::SnapshotHandle snapshot, platform::ProcessEntry& entry) {
  PROCESSENTRY32W native{};
  native.dwSize = sizeof(native);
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

}  // namespace quorvane::windows_seam
