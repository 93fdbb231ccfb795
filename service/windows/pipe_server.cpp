#include "pipe_server.h"

#include <sddl.h>

#include "core/control_listener.h"
#include "pipe_intake.h"
#include "pipe_stream.h"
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

struct Serving {
  PipeQueue& queue;
  HANDLE stop_event;
  core::ControlEndpoint& endpoint;
};

// The serving thread: answers the whole requests the intake queued, one at a time, the accounts
// taking turns. An answered instance is closed without a disconnect, which keeps the answer for
// the controller to read: no flush waits for a controller that does not read.
DWORD WINAPI ServeQueue(void* context) {
  const auto& serving = *static_cast<Serving*>(context);
  while (auto turn = serving.queue.WaitNext()) {
    PipeConnection& connection = turn->item;
    // A stop outranks connections that are already waiting.
    if (WaitForSingleObject(serving.stop_event, 0) == WAIT_TIMEOUT) {
      PipeStream stream(connection.pipe.get(), serving.stop_event, connection.accepted_at, {},
                        std::move(connection.request));
      serving.endpoint.HandleConnection(stream, connection.caller);
    }
    connection.pipe.reset();
    serving.queue.Release(turn->account);
  }
  return 0;
}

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

  // One connect event serves every waiting instance; without it no controller could be awaited.
  const UniqueHandle connect_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!connect_event) return GetLastError();

  PipeQueue queue;
  Serving serving{queue, stop_event, endpoint};
  // CreateThread rather than std::thread: a failure must be reported as the Windows error.
  const UniqueHandle server(CreateThread(nullptr, 0, &ServeQueue, &serving, 0, nullptr));
  if (!server) return GetLastError();
  {
    PipeIntake intake(stop_event, listening, attributes, connect_event.get(), {}, queue);
    core::RunListener(intake);
  }               // what was still arriving is dropped unanswered
  queue.Close();  // and what waited: the serving thread ends
  WaitForSingleObject(server.get(), INFINITE);
  return NO_ERROR;
}

}  // namespace quorvane::windows_host
