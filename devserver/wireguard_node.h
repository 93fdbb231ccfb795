// Node provisioning on a real WireGuard interface: the client's public key becomes a peer with
// its assigned address when a session is created, and is removed when the session ends. The
// interface is driven through its userspace control socket (the protocol wireguard-go and `wg`
// speak); no shell or other program is involved.
#pragma once

#include <mutex>
#include <string>

#include "node_provisioner.h"

namespace devserver {

class WireGuardNodeProvisioner final : public NodeProvisioner {
 public:
  explicit WireGuardNodeProvisioner(std::string control_socket)
      : control_socket_(std::move(control_socket)) {}

  std::optional<std::string> AddPeer(const Node& node, const PeerGrant& peer) override;
  void RemovePeer(const Node& node, const PeerGrant& peer) override;

 private:
  // Sends one "set" request; true when the interface answered errno=0.
  bool Set(const std::string& body);

  std::string control_socket_;
  std::mutex mutex_;  // one request at a time on the interface
};

// The userspace "set" requests, exposed for tests. `public_key` must already be a checked key.
std::string AddPeerRequest(const std::string& public_key, const std::string& assigned_ip);
std::string RemovePeerRequest(const std::string& public_key);

}  // namespace devserver
