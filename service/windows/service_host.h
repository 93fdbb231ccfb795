// The service's side of the service control manager: its name, the service main routine the
// dispatcher calls, and the status reports.
#pragma once

#include <windows.h>

namespace quorvane::windows_host {

inline constexpr wchar_t kServiceName[] = L"QuorvaneService";

// Called by the dispatcher on its own thread; runs the service until it is stopped.
void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);

// Reports running or stopped with `exit_code` when the control handler is registered; stop and
// shutdown are accepted only while running (and while the start waits for the control pipe).
void ReportServiceStatus(DWORD state, DWORD exit_code);

// Reports start or stop pending with the next check point and `wait_hint_ms`. Once stop pending
// has been reported, no later report goes back to start pending or running.
void ReportPending(DWORD state, DWORD wait_hint_ms);

}  // namespace quorvane::windows_host
