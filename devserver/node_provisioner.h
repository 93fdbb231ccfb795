// The seam between sessions and the nodes that carry them. Creating a session admits the
// client's public key as a WireGuard peer on the chosen node; deleting it removes the peer. The
// default implementation only keeps the peer table in memory; one that drives a real node
// (adding and removing peers on its interface) plugs in here without touching the session logic.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "sample_data.h"

namespace devserver {

struct PeerGrant {
  std::string client_public_key;  // Base64 of 32 bytes, already checked
  std::string assigned_ip;        // the peer's tunnel address, address/32
};

class NodeProvisioner {
 public:
  virtual ~NodeProvisioner() = default;

  // Admits the peer on the node. Returns nothing on success, else a user-facing reason; the
  // session is then not created.
  virtual std::optional<std::string> AddPeer(const Node& node, const PeerGrant& peer) = 0;

  // Removes the peer; called once for every successful AddPeer when its session ends.
  virtual void RemovePeer(const Node& node, const PeerGrant& peer) = 0;
};

class InMemoryNodeProvisioner final : public NodeProvisioner {
 public:
  std::optional<std::string> AddPeer(const Node& node, const PeerGrant& peer) override;
  void RemovePeer(const Node& node, const PeerGrant& peer) override;

 private:
  std::map<std::string, std::set<std::string>> peers_by_node_;
};

}  // namespace devserver
