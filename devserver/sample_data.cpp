/*
 * Reads the JSON file into SampleData and refuses data that does not fit together. The Read
 * helpers throw on a missing required member, a wrong type or a broken rule, and LoadSampleData
 * turns the exception into an error text with the file's path in front, so no partly filled data
 * gets out. Nodes are read first because regions are checked against their ids.
 * PointProbeAtEndpoint stands apart: it takes one Node and changes only its listing.
 */
#include "sample_data.h"

#include <fstream>
#include <set>

#include "wireguard_key.h"

namespace devserver {
namespace {

using nlohmann::json;

// An absent key gives an empty list; a present one must be an array of strings, or get throws.
std::vector<std::string> StringList(const json& object, const char* key) {
  if (!object.contains(key)) return {};
  return object.at(key).get<std::vector<std::string>>();
}

Account ReadAccount(const json& j, Clock::time_point now) {
  Account account;
  account.account = j.at("account").get<std::string>();
  const json& password = j.at("password");
  account.password.salt_hex = password.at("salt").get<std::string>();
  account.password.iterations = password.at("iterations").get<int>();
  account.password.digest_hex = password.at("pbkdf2_sha256").get<std::string>();
  if (j.contains("membership")) {
    const json& m = j.at("membership");
    // Fractions and negative numbers work: 0.5 becomes 43200 seconds after now, and -1 a
    // membership that ended a day before it.
    const double days = m.at("expires_in_days").get<double>();
    account.membership = Membership{m.at("kind").get<std::string>(),
                                    now + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(days * 86400))};
  }
  return account;
}

Node ReadNode(const json& j) {
  Node node;
  node.id = j.at("id").get<std::string>();
  node.listing = json{{"id", node.id}};
  for (const char* key : {"name", "location", "score", "probe_host"}) {
    if (j.contains(key)) node.listing[key] = j.at(key);
  }
  node.endpoint = j.at("endpoint").get<std::string>();
  node.server_public_key = j.at("server_public_key").get<std::string>();
  node.egress_ip = j.value("egress_ip", std::string());
  if (!IsWireGuardKey(node.server_public_key))
    throw std::runtime_error("node " + node.id + ": server_public_key is not Base64 of 32 bytes");
  return node;
}

// node_ids must already hold the ids of all nodes in the file, or valid regions would be refused.
Game ReadGame(const json& j, const std::set<std::string>& node_ids) {
  Game game;
  game.id = j.at("id").get<std::string>();
  game.slug = j.at("slug").get<std::string>();
  game.name = j.at("name").get<std::string>();
  game.name_en = j.value("name_en", std::string());
  game.game_processes = StringList(j, "game_processes");
  game.rules_environment = j.value("rules_environment", std::string());
  for (const json& r : j.at("regions")) {
    Region region;
    region.id = r.at("id").get<std::string>();
    region.name = r.at("name").get<std::string>();
    region.node_ids = StringList(r, "nodes");
    region.allowed_ips = StringList(r, "allowed_ips");
    for (const std::string& id : region.node_ids) {
      if (!node_ids.count(id))
        throw std::runtime_error("region " + region.id + " names unknown node " + id);
    }
    // A region without nodes passes with no allowed_ips; once it names a node, at least one entry
    // is required.
    if (!region.node_ids.empty() && region.allowed_ips.empty())
      throw std::runtime_error("region " + region.id + " has nodes but no allowed_ips");
    game.regions.push_back(std::move(region));
  }
  return game;
}

}  // namespace

std::optional<SampleData> LoadSampleData(const std::string& path, Clock::time_point now,
                                         std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  try {
    const json root = json::parse(in);
    SampleData data;
    std::set<std::string> node_ids;
    for (const json& n : root.at("nodes")) {
      data.nodes.push_back(ReadNode(n));
      // insert reports false in second when the id is already there, so the second of two equal
      // ids stops the load.
      if (!node_ids.insert(data.nodes.back().id).second)
        throw std::runtime_error("duplicate node id " + data.nodes.back().id);
    }
    for (const json& g : root.at("games")) data.games.push_back(ReadGame(g, node_ids));
    for (const json& a : root.at("accounts")) data.accounts.push_back(ReadAccount(a, now));
    const json& release = root.at("release");
    data.release.channel = release.at("channel").get<std::string>();
    data.release.platform = release.at("platform").get<std::string>();
    data.release.version = release.at("version").get<std::string>();
    data.release.release_notes = release.value("release_notes", std::string());
    data.release.mandatory = release.value("mandatory", false);
    data.address_pool = root.at("address_pool").get<std::string>();
    return data;
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
    return std::nullopt;
  }
}

void PointProbeAtEndpoint(Node& node) {
  const auto probe = node.listing.find("probe_host");
  if (probe == node.listing.end() || !probe->is_string()) return;
  const std::string host = probe->get<std::string>();
  const bool loopback = host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost";
  if (!loopback) return;
  // "host:port" or "[v6]:port".
  std::string endpoint_host = node.endpoint.substr(0, node.endpoint.rfind(':'));
  // Cutting at the last colon turns [2001:db8::1]:51820 into [2001:db8::1]; the brackets go here
  // because a probe host is written bare.
  if (endpoint_host.size() >= 2 && endpoint_host.front() == '[' && endpoint_host.back() == ']')
    endpoint_host = endpoint_host.substr(1, endpoint_host.size() - 2);
  // probe points into the listing, so this assignment changes the node itself. An endpoint such as
  // :51820 has no host and leaves the old value.
  if (!endpoint_host.empty()) *probe = endpoint_host;
}

}  // namespace devserver
