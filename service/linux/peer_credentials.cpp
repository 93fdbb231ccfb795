/*
 * Judges the process at the far end of a connected socket by its SO_PEERCRED credentials. ReadPeer
 * fetches them once into peer_, and the verdict, the user id and the identity are all derived from
 * that copy.
 */
#include "peer_credentials.h"

#include <sys/socket.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>

#include "linux/seam/process_owner.h"

namespace quorvane::linux_host {

bool IsInActiveLoginSession(pid_t pid) {
  char* session = nullptr;
  if (sd_pid_get_session(pid, &session) < 0 || session == nullptr) return false;
  // A negative result is an error, so a failed query counts as inactive.
  const bool active = sd_session_is_active(session) > 0;
  std::free(session);
  return active;
}

namespace {

bool IsAdministrator(uid_t uid) {
  return uid == 0 || uid == geteuid();
}

}  // namespace

bool PeerCredentialsCheck::ReadPeer() {
  if (peer_) return true;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
    return false;
  }
  peer_ = peer;
  return true;
}

bool PeerCredentialsCheck::IsCallerAccepted() {
  // A failed read is stored as a refusal too, so a later call does not try again.
  if (!accepted_) {
    accepted_ = ReadPeer() && (IsAdministrator(peer_->uid) || IsInActiveLoginSession(peer_->pid));
  }
  return *accepted_;
}

std::optional<uid_t> PeerCredentialsCheck::PeerUser() {
  if (!ReadPeer()) return std::nullopt;
  return peer_->uid;
}

std::optional<platform::CallerIdentity> PeerCredentialsCheck::IdentifyCaller() {
  if (!ReadPeer()) return std::nullopt;
  return platform::CallerIdentity{linux_seam::UserOwner(peer_->uid), IsAdministrator(peer_->uid)};
}

}  // namespace quorvane::linux_host
