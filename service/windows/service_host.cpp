#include "service_host.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/service_control.h"
#include "tunnel_factory.h"
#include "tunnel_service.h"
#include "win_handle.h"

namespace quorvane::windows_host {
namespace {

constexpr DWORD kServiceType = SERVICE_WIN32_OWN_PROCESS;
// Power events too: a resume from sleep heals the tunnel.
constexpr DWORD kControlsWhileRunning =
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT;
static_assert(kServiceType == 0x10);
static_assert(kControlsWhileRunning == 0x45);
static_assert(SERVICE_CONTROL_STOP == core::kServiceControlStop &&
              SERVICE_CONTROL_SHUTDOWN == core::kServiceControlShutdown &&
              SERVICE_CONTROL_POWEREVENT == core::kServiceControlPowerEvent &&
              SERVICE_ACCEPT_POWEREVENT == core::kServiceAcceptPowerEvent &&
              PBT_APMRESUMEAUTOMATIC == core::kPowerResumeAutomatic);

// A pending state is reported again with a rising check point this often; the wait hint tells
// the service control manager how long it may take until the next one.
constexpr DWORD kPendingTickMs = 1000;
constexpr DWORD kPendingWaitHintMs = 3000;
// Taking a tunnel down: adapter, routes, filters and the split-tunnel driver's state.
constexpr DWORD kStopWaitHintMs = 10000;

// Reached from the control handler on the dispatcher's thread.
std::atomic<SERVICE_STATUS_HANDLE> status_handle{nullptr};

// Reports come from the service main thread, the control handler and the pending ticker; the
// lock keeps check points rising and the state from going back once a stop is under way.
std::mutex status_lock;
DWORD reported_state = SERVICE_STOPPED;
DWORD check_point = 0;

// The handler may signal the stop event while the service main routine closes it; the lock keeps
// it from ever signalling a handle that has been closed.
std::mutex stop_event_lock;
HANDLE stop_event = nullptr;

bool IsPending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
}

void Report(DWORD state, DWORD exit_code, DWORD wait_hint_ms) {
  const SERVICE_STATUS_HANDLE handle = status_handle.load();
  if (handle == nullptr) return;
  const std::lock_guard lock(status_lock);
  const bool stopping = reported_state == SERVICE_STOP_PENDING;
  if (stopping && (state == SERVICE_START_PENDING || state == SERVICE_RUNNING)) return;
  check_point = IsPending(state) ? (state == reported_state ? check_point + 1 : 1) : 0;
  reported_state = state;

  SERVICE_STATUS status{};
  status.dwServiceType = kServiceType;
  status.dwCurrentState = state;
  // A start that waits for its control pipe can still be stopped.
  status.dwControlsAccepted =
      state == SERVICE_RUNNING || state == SERVICE_START_PENDING ? kControlsWhileRunning : 0;
  status.dwWin32ExitCode = exit_code;
  status.dwServiceSpecificExitCode = 0;
  status.dwCheckPoint = check_point;
  status.dwWaitHint = IsPending(state) ? wait_hint_ms : 0;
  SetServiceStatus(handle, &status);
}

void PublishStopEvent(HANDLE event) {
  const std::lock_guard lock(stop_event_lock);
  stop_event = event;
}

void SignalStop() {
  const std::lock_guard lock(stop_event_lock);
  if (stop_event != nullptr) SetEvent(stop_event);
}

// What the handler does, on the dispatcher's thread: the same rule the tests prove.
core::ServiceControls controls([] {
  ReportPending(SERVICE_STOP_PENDING, kStopWaitHintMs);
  SignalStop();
});

DWORD WINAPI ControlHandler(DWORD control, DWORD event_type, void* /*event_data*/,
                            void* /*context*/) {
  return controls.Handle(control, event_type);
}

// Reports stop pending with a rising check point while a blocking teardown runs.
class StopPendingTicker {
 public:
  StopPendingTicker() {
    try {
      thread_ = std::thread([this] { Tick(); });
    } catch (const std::system_error&) {
      ReportPending(SERVICE_STOP_PENDING, kStopWaitHintMs);  // at least one report, then none
    }
  }
  ~StopPendingTicker() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(lock_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  StopPendingTicker(const StopPendingTicker&) = delete;
  StopPendingTicker& operator=(const StopPendingTicker&) = delete;

 private:
  void Tick() {
    std::unique_lock lock(lock_);
    do {
      ReportPending(SERVICE_STOP_PENDING, kStopWaitHintMs);
    } while (
        !wake_.wait_for(lock, std::chrono::milliseconds(kPendingTickMs), [&] { return done_; }));
  }

  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// Start pending until the control pipe listens: true then. False when the service is stopped
// first or the server thread ends without ever listening (`exit_code` holds its error).
bool AwaitListening(TunnelService& service, HANDLE event, DWORD& exit_code) {
  const HANDLE waits[] = {service.listening(), event, service.server_thread()};
  for (;;) {
    ReportPending(SERVICE_START_PENDING, kPendingWaitHintMs);
    switch (WaitForMultipleObjects(3, waits, FALSE, kPendingTickMs)) {
      case WAIT_OBJECT_0:
        return true;
      case WAIT_OBJECT_0 + 1:
        return false;
      case WAIT_OBJECT_0 + 2:
        exit_code = service.JoinServer();
        return false;
      case WAIT_TIMEOUT:
        continue;  // a name another program holds: still waiting for it
      default:
        exit_code = GetLastError();
        return false;
    }
  }
}

// Serves the control pipe until the stop event is signalled, then takes the tunnel down. Returns
// the exit code to report with the stopped state.
DWORD RunUntilStopped(HANDLE event) {
  TunnelService service(event, MakeTunnelControl());
  controls.SetTunnel(&service.tunnel());
  DWORD exit_code = service.StartServer();
  if (exit_code == NO_ERROR) {
    if (AwaitListening(service, event, exit_code)) {
      ReportServiceStatus(SERVICE_RUNNING, NO_ERROR);
      WaitForSingleObject(event, INFINITE);
    }
    // A server that never listened is told to end as well.
    SetEvent(event);
    const DWORD server_result = service.JoinServer();
    if (exit_code == NO_ERROR) exit_code = server_result;
  }
  const StopPendingTicker ticker;
  controls.SetTunnel(nullptr);  // the tunnel goes with `service`
  service.TakeTunnelDown();
  return exit_code;
}

}  // namespace

void ReportServiceStatus(DWORD state, DWORD exit_code) {
  Report(state, exit_code, 0);
}

void ReportPending(DWORD state, DWORD wait_hint_ms) {
  Report(state, NO_ERROR, wait_hint_ms);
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

  const DWORD exit_code = RunUntilStopped(event.get());

  PublishStopEvent(nullptr);
  event.reset();
  ReportServiceStatus(SERVICE_STOPPED, exit_code);
}

}  // namespace quorvane::windows_host
