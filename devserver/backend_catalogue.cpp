// Games, regions and nodes.
#include "backend.h"

namespace devserver {
namespace {

using nlohmann::json;

// Scans in catalogue order, so with a duplicate id the first region wins. The pointer aims into
// the game's own list and must not outlive it; nullptr means no match, which Nodes turns into a
// 404.
const Region* FindRegion(const Game& game, std::string_view id) {
  for (const Region& region : game.regions) {
    if (region.id == id) return &region;
  }
  return nullptr;
}

}  // namespace

Reply Backend::Games() const {
  // Public: the library is shown before sign-in.
  json items = json::array();
  for (const Game& game : data_.games) {
    json item{{"id", game.id}, {"name", game.name}, {"slug", game.slug}};
    if (!game.name_en.empty()) item["name_en"] = game.name_en;  // optional for the client
    items.push_back(std::move(item));
  }
  return Reply::Json(200, json{{"items", items}});
}

Reply Backend::Regions(std::string_view authorization, const std::string& game_id) const {
  Reply refusal;
  {
    // The lock covers the authorization check only. The catalogue lookups after it run unlocked,
    // so they rely on data_ staying unchanged while requests are served.
    std::lock_guard lock(mutex_);
    if (!Authenticate(authorization, refusal)) return refusal;
  }
  const Game* game = FindGame(game_id);
  if (!game) return Reply::Message(404, "游戏不存在");
  json items = json::array();
  for (const Region& region : game->regions)
    items.push_back({{"id", region.id}, {"name", region.name}});
  return Reply::Json(200, json{{"items", items}});
}

Reply Backend::Nodes(std::string_view authorization, const std::string& game_id,
                     const std::string& region_id) const {
  Reply refusal;
  {
    std::lock_guard lock(mutex_);
    if (!Authenticate(authorization, refusal)) return refusal;
  }
  const Game* game = FindGame(game_id);
  if (!game) return Reply::Message(404, "游戏不存在");
  const Region* region = FindRegion(*game, region_id);
  if (!region) return Reply::Message(404, "区服不存在");
  // The order is the recommendation: the first node is the one to use.
  json items = json::array();
  // FindNode's result is dereferenced unchecked, so each id listed in a region must name a loaded
  // node. A region without nodes yields an empty list with status 200, whereas CreateSession
  // answers 503 for it.
  for (const std::string& id : region->node_ids) items.push_back(FindNode(id)->listing);
  return Reply::Json(200, json{{"items", items}});
}

}  // namespace devserver
