// Accepts a controller only when its process runs in an active logon session, so that neither a
// disconnected session nor a non-interactive one (services, session 0) can drive the tunnel. The
// caller is the pipe client's logon session and the user of its own token; an administrator is a
// token with the local Administrators group enabled (an elevated one).
#pragma once

#include <windows.h>

#include <optional>

#include "platform/control_channel.h"

namespace quorvane::windows_host {

class SessionCallerCheck final : public platform::CallerCheck {
 public:
  // `pipe` is the connected server end; it must outlive this object.
  explicit SessionCallerCheck(HANDLE pipe) : pipe_(pipe) {}

  bool IsCallerAccepted() override;
  std::optional<platform::CallerIdentity> IdentifyCaller() override;

 private:
  HANDLE pipe_;
};

}  // namespace quorvane::windows_host
