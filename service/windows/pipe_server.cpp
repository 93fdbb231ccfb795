#include "pipe_server.h"

#include <sddl.h>

#include <string>

#include "core/control_listener.h"
#include "pipe_stream.h"
#include "protocol/control_frame.h"
#include "session_caller_check.h"
#include "win_handle.h"

namespace quorvane::windows_host {
namespace {

// LocalSystem and Administrators: generic all. Authenticated Users: read, write data and
// attributes, but not FILE_CREATE_PIPE_INSTANCE (0x4, which GENERIC_WRITE would include), so no
// ordinary program can add an instance of its own to the service's pipe. Protected, so nothing
// is inherited.
constexpr wchar_t kPipeSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x0012019b;;;AU)";
constexpr DWORD kAuthenticatedUsersRights =
    (FILE_GENERIC_READ | FILE_GENERIC_WRITE) & ~static_cast<DWORD>(FILE_CREATE_PIPE_INSTANCE);
static_assert(kAuthenticatedUsersRights == 0x0012019b);

constexpr DWORD kOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
constexpr DWORD kPipeMode =
    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
constexpr DWORD kMaxInstances = 4;
constexpr DWORD kBufferSize = 65536;
constexpr DWORD kDefaultTimeout = 0;  // the system default

static_assert(kOpenMode == 0x40000003);
static_assert(kPipeMode == 8);

// Waits for a controller on a fresh pipe instance. False when the connect failed or the service
// is stopping; the caller then closes the instance and tests the stop event again.
bool AwaitController(HANDLE pipe, HANDLE connect_event, HANDLE stop_event) {
  ResetEvent(connect_event);
  OVERLAPPED overlapped{};
  overlapped.hEvent = connect_event;
  if (ConnectNamedPipe(pipe, &overlapped)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_PIPE_CONNECTED) return true;
  if (error != ERROR_IO_PENDING) return false;

  const HANDLE waits[] = {stop_event, connect_event};
  DWORD ignored = 0;
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
    // The kernel still owns `overlapped` until the cancelled connect has completed.
    CancelIoEx(pipe, &overlapped);
    GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) != FALSE;
}

class PipeListenerHost final : public core::ListenerHost {
 public:
  PipeListenerHost(HANDLE stop_event, HANDLE listening, SECURITY_ATTRIBUTES& attributes,
                   HANDLE connect_event, core::ControlEndpoint& endpoint)
      : stop_event_(stop_event),
        listening_(listening),
        attributes_(attributes),
        connect_event_(connect_event),
        endpoint_(endpoint) {}

  bool StopRequested() override { return WaitForSingleObject(stop_event_, 0) != WAIT_TIMEOUT; }

  core::InstanceResult CreateInstance() override {
    // FILE_FLAG_FIRST_PIPE_INSTANCE fails (access denied) while any other process holds the
    // name; every other failure is worth another try as well.
    pipe_.reset(CreateNamedPipeW(pipe_name_.c_str(), kOpenMode | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 kPipeMode, kMaxInstances, kBufferSize, kBufferSize,
                                 kDefaultTimeout, &attributes_));
    return pipe_ ? core::InstanceResult::kCreated : core::InstanceResult::kNotCreated;
  }

  void Listening() override { SetEvent(listening_); }

  void ServeInstance() override {
    if (AwaitController(pipe_.get(), connect_event_, stop_event_)) {
      PipeStream stream(pipe_.get(), stop_event_);
      SessionCallerCheck caller(pipe_.get());
      endpoint_.HandleConnection(stream, caller);
      stream.Flush();  // bounded by the send limit and by a stop
      DisconnectNamedPipe(pipe_.get());
    }
    pipe_.reset();
  }

  bool WaitForStop(std::chrono::milliseconds delay) override {
    return WaitForSingleObject(stop_event_, static_cast<DWORD>(delay.count())) == WAIT_OBJECT_0;
  }

 private:
  const std::wstring pipe_name_{protocol::kPipePath};
  HANDLE stop_event_;
  HANDLE listening_;
  SECURITY_ATTRIBUTES& attributes_;
  HANDLE connect_event_;
  core::ControlEndpoint& endpoint_;
  UniqueHandle pipe_;
};

}  // namespace

DWORD RunPipeServer(HANDLE stop_event, HANDLE listening, core::ControlEndpoint& endpoint) {
  PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSddl, SDDL_REVISION_1,
                                                            &raw_descriptor, nullptr)) {
    return GetLastError();
  }
  const LocalMemory descriptor(raw_descriptor);
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = raw_descriptor;
  attributes.bInheritHandle = FALSE;

  // One connect event serves every instance; without it no controller could ever be awaited.
  const UniqueHandle connect_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!connect_event) return GetLastError();

  PipeListenerHost host(stop_event, listening, attributes, connect_event.get(), endpoint);
  core::RunListener(host);
  return NO_ERROR;
}

}  // namespace quorvane::windows_host
