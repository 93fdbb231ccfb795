// The development back end's data: accounts, catalogue, nodes and the announced release, read
// from a JSON file (sample-data.json; its layout is described in README.md).
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "crypto.h"

namespace devserver {

using Clock = std::chrono::system_clock;

struct Membership {
  std::string kind;  // "trial", "grant", "regular"... passed to the client as given
  Clock::time_point expires_at;
};

struct Account {
  std::string account;
  PasswordHash password;
  std::optional<Membership> membership;  // none: never had one
};

// An acceleration node. `listing` is what the catalogue shows ("id" and whatever of "name",
// "location", "score", "probe_host" the data gives, with their JSON types as given); the rest is
// the peer data a session hands to the client.
struct Node {
  std::string id;
  nlohmann::json listing;
  std::string endpoint;           // host:port of the node's WireGuard listener
  std::string server_public_key;  // Base64 of 32 bytes
  std::string egress_ip;          // address the game servers see
  // The node side's address inside the tunnel, which the service probes; empty: none is sent.
  std::string tunnel_ip;
};

struct Region {
  std::string id;
  std::string name;
  std::vector<std::string> node_ids;  // in recommendation order
  std::vector<std::string> allowed_ips;
};

struct Game {
  std::string id;
  std::string slug;
  std::string name;
  std::string name_en;  // optional: lets players find the game by its English title
  std::vector<std::string> game_processes;  // empty: the game has no process rules
  std::string rules_environment;
  std::vector<Region> regions;
};

struct Release {
  std::string channel;
  std::string platform;
  std::string version;
  std::string release_notes;
  bool mandatory = false;
};

struct SampleData {
  std::vector<Account> accounts;
  std::vector<Game> games;
  std::vector<Node> nodes;
  Release release;
  std::string address_pool;  // IPv4 prefix the tunnel addresses are taken from
};

// Reads and checks the file; memberships given as "expires_in_days" are fixed relative to `now`.
// On failure returns nothing and sets `error`.
std::optional<SampleData> LoadSampleData(const std::string& path, Clock::time_point now,
                                         std::string& error);

// Points a node's "probe_host" at the host of its (replaced) endpoint when the data gave a
// loopback address there: in the data, loopback stands for "the node itself" so that the sample
// nodes answer on any machine, while documentation-range addresses stay dead on purpose.
void PointProbeAtEndpoint(Node& node);

}  // namespace devserver
