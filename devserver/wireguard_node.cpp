/*
 * Adds and removes WireGuard peers by sending text requests over a Unix socket. AddPeer and
 * RemovePeer build a request from the grant, with the key rewritten from Base64 to hex, and Set
 * sends it on a new connection and reads the answer up to its blank line. The mutex is held for
 * the whole exchange, so calls on one object run one after another.
 */
#include "wireguard_node.h"

#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace devserver {
namespace {

// The key's 32 bytes in lower-case hex, as the control protocol writes keys.
std::string KeyHex(const std::string& base64) {
  // A key's 44 characters decode to 33 bytes, because EVP_DecodeBlock counts the pad as a zero
  // byte; the loop takes the first 32.
  std::array<unsigned char, 48> bytes{};
  const int decoded =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                      static_cast<int>(base64.size()));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 32 && decoded >= 32; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

}  // namespace

std::string AddPeerRequest(const std::string& public_key, const std::string& assigned_ip) {
  return "set=1\npublic_key=" + KeyHex(public_key) +
         "\nreplace_allowed_ips=true\nallowed_ip=" + assigned_ip + "\n\n";
}

std::string RemovePeerRequest(const std::string& public_key) {
  return "set=1\npublic_key=" + KeyHex(public_key) + "\nremove=true\n\n";
}

bool WireGuardNodeProvisioner::Set(const std::string& body) {
  std::lock_guard lock(mutex_);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, control_socket_.c_str(), sizeof address.sun_path - 1);
  std::string answer;
  // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, body.data(), body.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(body.size())) {
    char buffer[256];
    while (answer.find("\n\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      // The five seconds apply to each wait for data, not to the whole answer.
      if (poll(&p, 1, 5000) <= 0) break;
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  // The answer must begin with this line, so an empty one after a timeout counts as failure.
  return answer.rfind("errno=0\n", 0) == 0;
}

std::optional<std::string> WireGuardNodeProvisioner::AddPeer(const Node&, const PeerGrant& peer) {
  if (Set(AddPeerRequest(peer.client_public_key, peer.assigned_ip))) return std::nullopt;
  return "加速节点暂时无法接入，请稍后重试";
}

void WireGuardNodeProvisioner::RemovePeer(const Node&, const PeerGrant& peer) {
  Set(RemovePeerRequest(peer.client_public_key));
}

}  // namespace devserver
