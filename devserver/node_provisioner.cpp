/*
 * Keeps, for each node id, the set of admitted client keys in memory, so adding a peer here cannot
 * be refused.
 */
#include "node_provisioner.h"

namespace devserver {

std::optional<std::string> InMemoryNodeProvisioner::AddPeer(const Node& node,
                                                            const PeerGrant& peer) {
  peers_by_node_[node.id].insert(peer.client_public_key);
  return std::nullopt;
}

void InMemoryNodeProvisioner::RemovePeer(const Node& node, const PeerGrant& peer) {
  peers_by_node_[node.id].erase(peer.client_public_key);
}

}  // namespace devserver
