#include "session_caller_check.h"

#include <wtsapi32.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "win_handle.h"
#include "windows/seam/token_user.h"

namespace quorvane::windows_host {

static_assert(WTSConnectState == 8, "information class of the session's connect state");
static_assert(WTSActive == 0, "connect state of a session with a user at the console");

bool SessionCallerCheck::IsCallerAccepted() {
  if (!accepted_) accepted_ = InActiveSession();
  return *accepted_;
}

bool SessionCallerCheck::InActiveSession() const {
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

namespace {

// Whether `token` (any kind) has the local Administrators group enabled.
std::optional<bool> IsAdministratorToken(HANDLE token) {
  std::array<BYTE, SECURITY_MAX_SID_SIZE> administrators{};
  DWORD size = static_cast<DWORD>(administrators.size());
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators.data(), &size)) {
    return std::nullopt;
  }
  // Counts only an enabled group: an administrator's unelevated controller is an ordinary user.
  BOOL member = FALSE;
  if (!CheckTokenMembership(token, administrators.data(), &member)) return std::nullopt;
  return member != FALSE;
}

}  // namespace

std::optional<PipeClientAccount> ReadPipeClientAccount(HANDLE pipe) {
  ULONG process_id = 0;
  if (!GetNamedPipeClientProcessId(pipe, &process_id)) return std::nullopt;
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return std::nullopt;
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, &raw_token)) {
    return std::nullopt;
  }
  const UniqueHandle token(raw_token);
  PipeClientAccount account;
  if (windows_seam::TokenUserSid(token.get(), account.user) != ERROR_SUCCESS) return std::nullopt;
  // A primary token is asked through an identification copy of itself.
  HANDLE raw_copy = nullptr;
  if (DuplicateToken(token.get(), SecurityIdentification, &raw_copy)) {
    const UniqueHandle copy(raw_copy);
    account.administrator = IsAdministratorToken(copy.get()).value_or(false);
  }
  return account;
}

std::optional<platform::CallerIdentity> SessionCallerCheck::IdentifyCaller() {
  platform::CallerIdentity identity;
  ULONG session_id = 0;
  if (!GetNamedPipeClientSessionId(pipe_, &session_id)) return std::nullopt;
  identity.owner.session_id = session_id;

  // The controller's own token, taken while impersonating it: unlike its process id, no other
  // process can come to stand behind it. Refused for an anonymous client, and before anything
  // was read from the pipe.
  if (!ImpersonateNamedPipeClient(pipe_)) return std::nullopt;
  HANDLE raw_token = nullptr;
  const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw_token);
  // Going on with the controller's rights is never an option.
  if (!RevertToSelf()) std::abort();
  if (!opened) return std::nullopt;
  const UniqueHandle token(raw_token);

  if (windows_seam::TokenUserSid(token.get(), identity.owner.user) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::optional<bool> administrator = IsAdministratorToken(token.get());
  if (!administrator) return std::nullopt;
  identity.administrator = *administrator;
  return identity;
}

}  // namespace quorvane::windows_host
