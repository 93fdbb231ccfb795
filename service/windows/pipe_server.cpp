#include "pipe_server.h"

#include <sddl.h>

#include <new>
#include <string>

#include "pipe_stream.h"
#include "protocol/control_frame.h"
#include "session_caller_check.h"
#include "win_handle.h"

namespace quorvane::windows {
namespace {

// LocalSystem and Administrators: generic all; Authenticated Users: read and write. Protected,
// so nothing is inherited.
constexpr wchar_t kPipeSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;AU)";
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

void ServeConnection(HANDLE pipe, HANDLE stop_event, core::ControlEndpoint& endpoint) {
  PipeStream stream(pipe, stop_event);
  SessionCallerCheck caller(pipe);
  try {
    endpoint.HandleConnection(stream, caller);
  } catch (const std::bad_alloc&) {
    // An exchange that cannot get memory is dropped without an answer; the server goes on.
  }
  stream.Flush();
}

}  // namespace

void RunPipeServer(HANDLE stop_event, core::ControlEndpoint& endpoint) {
  PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSddl, SDDL_REVISION_1,
                                                            &raw_descriptor, nullptr)) {
    return;
  }
  const LocalMemory descriptor(raw_descriptor);
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = raw_descriptor;
  attributes.bInheritHandle = FALSE;

  const std::wstring pipe_name(protocol::kPipePath);
  while (WaitForSingleObject(stop_event, 0) == WAIT_TIMEOUT) {
    UniqueHandle pipe(CreateNamedPipeW(pipe_name.c_str(), kOpenMode, kPipeMode, kMaxInstances,
                                       kBufferSize, kBufferSize, kDefaultTimeout, &attributes));
    if (!pipe) break;
    UniqueHandle connect_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!connect_event) break;

    if (!AwaitController(pipe.get(), connect_event.get(), stop_event)) continue;
    connect_event.reset();

    ServeConnection(pipe.get(), stop_event, endpoint);  // ends with a bounded flush
    DisconnectNamedPipe(pipe.get());
  }
}

}  // namespace quorvane::windows
