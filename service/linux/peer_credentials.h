// Who is on the other end of a control connection, judged from the kernel's peer credentials.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

#include "platform/control_channel.h"

namespace quorvane::linux_host {

// Accepts root, the service's own user (who could do all the service does anyway), and users
// whose connecting process belongs to an active login session; refuses everyone else. The caller
// is the user id the kernel recorded when it connected; root and the service's own user are the
// administrators. The verdict is reached once, when the connection arrives, and kept: the
// serving thread that answers later asks nothing of the system again.
class PeerCredentialsCheck final : public platform::CallerCheck {
 public:
  explicit PeerCredentialsCheck(int fd) : fd_(fd) {}
  bool IsCallerAccepted() override;
  std::optional<platform::CallerIdentity> IdentifyCaller() override;
  // The user the kernel recorded for the connecting process; nullopt when it cannot be read.
  std::optional<uid_t> PeerUser();

 private:
  bool ReadPeer();

  int fd_;
  std::optional<ucred> peer_;
  std::optional<bool> accepted_;
};

// True when the process belongs to a login session that is active on its seat (logind).
bool IsInActiveLoginSession(pid_t pid);

}  // namespace quorvane::linux_host
