#include "session_caller_check.h"

#include <wtsapi32.h>

#include <cstring>

#include "win_handle.h"

namespace quorvane::windows_host {

static_assert(WTSConnectState == 8, "information class of the session's connect state");
static_assert(WTSActive == 0, "connect state of a session with a user at the console");

bool SessionCallerCheck::IsCallerAccepted() {
  ULONG process_id = 0;
  if (!GetNamedPipeClientProcessId(pipe_, &process_id)) return false;

  DWORD session_id = 0;
  if (!ProcessIdToSessionId(process_id, &session_id)) return false;

  LPWSTR raw = nullptr;
  DWORD size = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session_id, WTSConnectState, &raw,
                                   &size)) {
    return false;
  }
  const WtsMemory buffer(raw);

  // The answer is an INT in a buffer typed as text; copy it out rather than cast the pointer.
  INT state = -1;
  if (raw == nullptr || size < sizeof(state)) return false;
  std::memcpy(&state, raw, sizeof(state));
  return state == WTSActive;
}

}  // namespace quorvane::windows_host
