// Accepts a controller only when its process runs in an active logon session, so that neither a
// disconnected session nor a non-interactive one (services, session 0) can drive the tunnel. The
// caller is the pipe client's logon session and the user of its own token; an administrator is a
// token with the local Administrators group enabled (an elevated one).
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "platform/control_channel.h"

namespace quorvane::windows_host {

// The verdict is reached once, when the controller connects, and kept.
class SessionCallerCheck final : public platform::CallerCheck {
 public:
  // `pipe` is the connected server end; it must outlive this object.
  explicit SessionCallerCheck(HANDLE pipe) : pipe_(pipe) {}

  bool IsCallerAccepted() override;
  std::optional<platform::CallerIdentity> IdentifyCaller() override;

 private:
  bool InActiveSession() const;

  HANDLE pipe_;
  std::optional<bool> accepted_;
};

// Whose connection this is, for the room the endpoint gives each account: the user of the pipe
// client's process token (its SID's bytes) and whether that token is an elevated administrator's.
// Read from the process, as the client cannot be impersonated before anything was read; so it
// decides only how many connections the caller may hold, never what it may do.
struct PipeClientAccount {
  std::string user;
  bool administrator = false;
};
std::optional<PipeClientAccount> ReadPipeClientAccount(HANDLE pipe);

}  // namespace quorvane::windows_host
