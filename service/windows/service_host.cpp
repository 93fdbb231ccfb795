#include "service_host.h"

#include <atomic>
#include <mutex>

#include "tunnel_factory.h"
#include "tunnel_service.h"
#include "win_handle.h"

namespace quorvane::windows {
namespace {

constexpr DWORD kServiceType = SERVICE_WIN32_OWN_PROCESS;
constexpr DWORD kControlsWhileRunning = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
static_assert(kServiceType == 0x10);
static_assert(kControlsWhileRunning == 5);

// Reached from the control handler on the dispatcher's thread.
std::atomic<SERVICE_STATUS_HANDLE> status_handle{nullptr};

// The handler may signal the stop event while the service main routine closes it; the lock keeps
// it from ever signalling a handle that has been closed.
std::mutex stop_event_lock;
HANDLE stop_event = nullptr;

void PublishStopEvent(HANDLE event) {
  const std::lock_guard lock(stop_event_lock);
  stop_event = event;
}

void SignalStop() {
  const std::lock_guard lock(stop_event_lock);
  if (stop_event != nullptr) SetEvent(stop_event);
}

DWORD WINAPI ControlHandler(DWORD control, DWORD /*event_type*/, void* /*event_data*/,
                            void* /*context*/) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    ReportServiceStatus(SERVICE_STOP_PENDING, NO_ERROR);
    SignalStop();
  }
  return NO_ERROR;
}

// Serves the control pipe until the stop event is signalled, then takes the tunnel down. Returns
// the exit code to report with the stopped state.
DWORD RunUntilStopped(HANDLE event) {
  TunnelService service(event, MakeTunnelControl());
  const DWORD started = service.StartServer();
  if (started == NO_ERROR) {
    WaitForSingleObject(event, INFINITE);
    service.JoinServer();
  }
  service.TakeTunnelDown();
  return started;
}

}  // namespace

void ReportServiceStatus(DWORD state, DWORD exit_code) {
  const SERVICE_STATUS_HANDLE handle = status_handle.load();
  if (handle == nullptr) return;
  SERVICE_STATUS status{};
  status.dwServiceType = kServiceType;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? kControlsWhileRunning : 0;
  status.dwWin32ExitCode = exit_code;
  status.dwServiceSpecificExitCode = 0;
  status.dwCheckPoint = 0;
  status.dwWaitHint = 0;
  SetServiceStatus(handle, &status);
}

void WINAPI ServiceMain(DWORD /*argc*/, LPWSTR* /*argv*/) {
  const SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExW(kServiceName, &ControlHandler, nullptr);
  if (handle == nullptr) return;  // no status can be reported without it
  status_handle.store(handle);

  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) {
    ReportServiceStatus(SERVICE_STOPPED, GetLastError());
    return;
  }
  PublishStopEvent(event.get());
  ReportServiceStatus(SERVICE_RUNNING, NO_ERROR);

  const DWORD exit_code = RunUntilStopped(event.get());

  PublishStopEvent(nullptr);
  event.reset();
  ReportServiceStatus(SERVICE_STOPPED, exit_code);
}

}  // namespace quorvane::windows
