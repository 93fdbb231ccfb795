// The service's side of the service control manager: its name, the service main routine the
// dispatcher calls, and the status reports.
#pragma once

#include <windows.h>

namespace quorvane::windows {

inline constexpr wchar_t kServiceName[] = L"QuorvaneService";

// Called by the dispatcher on its own thread; runs the service until it is stopped.
void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);

// Reports `state` with `exit_code` when the control handler is registered; stop and shutdown are
// accepted only while running.
void ReportServiceStatus(DWORD state, DWORD exit_code);

}  // namespace quorvane::windows
