#include "peer_credentials.h"

#include <sys/socket.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvane::linux_host {

bool IsInActiveLoginSession(pid_t pid) {
  char* session = nullptr;
  if (sd_pid_get_session(pid, &session) < 0 || session == nullptr) return false;
  const bool active = sd_session_is_active(session) > 0;
  std::free(session);
  return active;
}

bool PeerCredentialsCheck::IsCallerAccepted() {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
    return false;
  }
  if (peer.uid == 0 || peer.uid == geteuid()) return true;
  return IsInActiveLoginSession(peer.pid);
}

}  // namespace quorvane::linux_host
