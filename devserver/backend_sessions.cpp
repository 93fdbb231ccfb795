// Acceleration sessions: creation admits the client's key on a node; deletion, withdrawal of the
// request that created it, or a confirmation that never came removes it.
#include <algorithm>

#include "backend.h"
#include "crypto.h"
#include "wireguard_key.h"

namespace devserver {
namespace {

using nlohmann::json;

// The parser stores a literal such as 5 as unsigned and -5 as signed, so the first test takes the
// common case and the second admits a signed value only when it is zero or more. A fraction, even
// 5.0, is a float and fails both. Testing unsigned first also keeps values above the int64_t range
// away from the conversion.
bool IsNonNegativeInteger(const json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

}  // namespace

// Each probe: {"node_id": string, "rtt_ms": int >= 0, "jitter_ms": int >= 0, "loss_rate": 0..1};
// a node that lost every echo (loss_rate 1) has no round trip or jitter to report.
bool ValidProbes(const json& probes) {
  // An empty array passes, because all_of holds for an empty range; a client that measured nothing
  // sends [].
  if (!probes.is_array()) return false;
  return std::all_of(probes.begin(), probes.end(), [](const json& probe) {
    if (!probe.is_object()) return false;
    const auto node = probe.find("node_id");
    const auto rtt = probe.find("rtt_ms");
    const auto jitter = probe.find("jitter_ms");
    const auto loss = probe.find("loss_rate");
    // Types are tested before get<double>() runs, since converting a non-number would throw
    // instead of giving a plain refusal.
    if (node == probe.end() || !node->is_string() || loss == probe.end() || !loss->is_number() ||
        loss->get<double>() < 0 || loss->get<double>() > 1)
      return false;
    const bool figures = rtt != probe.end() || jitter != probe.end();
    // With neither figure present only a loss_rate of exactly 1 passes, so 0.5 alone is refused.
    // One figure without the other fails below.
    if (!figures) return loss->get<double>() == 1;
    return rtt != probe.end() && IsNonNegativeInteger(*rtt) && jitter != probe.end() &&
           IsNonNegativeInteger(*jitter);
  });
}

Reply Backend::CreateSession(std::string_view authorization, std::string_view body) {
  // Held until the reply is built, so the id lookup, the key check, taking an address and
  // recording the session form one step. Two simultaneous retries with the same id therefore
  // cannot both create a session.
  std::lock_guard lock(mutex_);
  Reply refusal;
  const Account* account = Authenticate(authorization, refusal);
  if (!account) return refusal;

  const json request = json::parse(body, nullptr, false);
  if (!request.is_object()) return Reply::Message(400, "请求格式不正确");
  // preferred_node_id must be present too, but may be an empty string, which leaves the choice of
  // node to the server.
  for (const char* key : {"game_id", "region_id", "preferred_node_id", "client_public_key"}) {
    const auto found = request.find(key);
    if (found == request.end() || !found->is_string())
      return Reply::Message(400, std::string("请求缺少字段 ") + key);
  }
  // contains() goes first because operator[] on a const object must not be given a missing key.
  if (!request.contains("probes") || !ValidProbes(request["probes"]))
    return Reply::Message(400, "测速数据格式不正确");
  const std::string client_key = request["client_public_key"].get<std::string>();
  if (!IsWireGuardKey(client_key))
    return Reply::Message(400, "客户端公钥无效：需要 32 字节密钥的 Base64 编码");

  // A request id names one start attempt: a retry gets the session it created, a withdrawn one
  // gets nothing.
  std::string request_id;
  // The id is optional. Without one, a repeated request is not recognised and its key runs into
  // the 409 for a key already in use.
  if (const auto given = request.find("request_id"); given != request.end()) {
    if (!given->is_string() || !SessionRequests::IsValidId(given->get<std::string>()))
      return Reply::Message(400, "请求编号无效：需要 32 位小写十六进制");
    request_id = given->get<std::string>();
    if (requests_.IsRetired(account->account, request_id))
      return Reply::Message(409, "该加速请求已取消");
    // The lookup is dereferenced unchecked, so a recorded id must name a live session; EndSession
    // retires the id whenever it erases one.
    if (const auto created = requests_.SessionOf(account->account, request_id)) {
      const Session& session = sessions_.find(*created)->second;
      // The same attempt carries the same key; another key is another request misusing the id.
      if (session.peer.client_public_key != client_key)
        return Reply::Message(409, "该请求编号已用于其他会话");
      // Sent before the membership check, so a retry still gets its session after the membership
      // has run out. The creation time is left alone: retrying does not extend the time to
      // confirm.
      return Reply::Json(201, session.answer);
    }
  }

  // The instant of expiry already counts as expired, in line with the "active" flag in Profile.
  if (!account->membership || Clock::now() >= account->membership->expires_at)
    return Reply::Message(403, "会员未开通或已过期，请续费后再加速");

  const Game* game = FindGame(request["game_id"].get<std::string>());
  if (!game) return Reply::Message(404, "游戏不存在");
  const std::string region_id = request["region_id"].get<std::string>();
  const auto region = std::find_if(game->regions.begin(), game->regions.end(),
                                   [&](const Region& r) { return r.id == region_id; });
  if (region == game->regions.end()) return Reply::Message(404, "区服不存在");
  // Must precede front() below, which needs at least one node.
  if (region->node_ids.empty()) return Reply::Message(503, "当前没有在线加速节点");

  // The preferred node is honoured when it serves the region; none named means the first one.
  const std::string preferred = request["preferred_node_id"].get<std::string>();
  std::string node_id = region->node_ids.front();
  if (!preferred.empty()) {
    if (std::find(region->node_ids.begin(), region->node_ids.end(), preferred) ==
        region->node_ids.end())
      return Reply::Message(400, "所选节点不属于该区服");
    node_id = preferred;
  }
  // Used without a null check, so each id in a region's node_ids has to name a node of the sample
  // data.
  const Node& node = *FindNode(node_id);

  // A WireGuard peer is its key: one key cannot carry two sessions at once.
  for (const auto& [id, session] : sessions_) {
    // The scan covers the sessions of every account and node, not just the caller's.
    if (session.peer.client_public_key == client_key)
      return Reply::Message(409, "该公钥已用于进行中的会话");
  }
  // Taken after all checks of the request, so a refused AddPeer is the one failure that has to
  // give the address back.
  const std::optional<std::string> assigned = pool_.Take();
  if (!assigned) return Reply::Message(503, "暂无可分配的隧道地址");
  const PeerGrant peer{client_key, *assigned};
  if (const auto reason = provisioner_.AddPeer(node, peer)) {
    pool_.Release(*assigned);
    return Reply::Message(503, *reason);
  }

  const std::string session_id = "s-" + RandomHex(12);
  json session = {
      {"session_id", session_id},
      {"assigned_ip", *assigned},
      {"server_public_key", node.server_public_key},
      {"endpoint", node.endpoint},
      {"allowed_ips", region->allowed_ips},
      {"egress_ip", node.egress_ip},
      {"node_id", node.id},
      {"game_id", game->id},
      {"region_id", region->id},
  };
  if (!node.tunnel_ip.empty()) session["tunnel_probe_ip"] = node.tunnel_ip;
  if (!game->game_processes.empty()) session["game_processes"] = game->game_processes;
  if (!game->rules_environment.empty()) session["rules_environment"] = game->rules_environment;
  session["confirm_within_s"] = confirm_within_.count();
  // The values follow the declaration order of Session's fields. The stored answer is a copy of
  // what is sent now, so a retry receives identical content.
  sessions_[session_id] =
      Session{account->account, node.id, peer, request_id, now_(), false, session};
  // Recorded only once the node has accepted the peer; an attempt that failed earlier leaves its
  // id free for another try.
  if (!request_id.empty()) requests_.Record(account->account, request_id, session_id);
  return Reply::Json(201, session);
}

Backend::Sessions::iterator Backend::FindOwnSession(const Account& account,
                                                    std::string_view session_id) {
  const auto found = sessions_.find(session_id);
  return found != sessions_.end() && found->second.account == account.account ? found
                                                                              : sessions_.end();
}

Reply Backend::DeleteSession(std::string_view authorization, const std::string& session_id) {
  std::lock_guard lock(mutex_);
  Reply refusal;
  const Account* account = Authenticate(authorization, refusal);
  if (!account) return refusal;

  // A second deletion finds nothing and gets 404, whereas withdrawing a request twice gives 204
  // both times.
  const auto found = FindOwnSession(*account, session_id);
  if (found == sessions_.end()) return Reply::Message(404, "加速会话不存在");
  EndSession(found);
  return Reply::NoContent();
}

// Succeeds whether or not the id created anything, so a client can withdraw a start whose answer
// it never saw. If the start arrives afterwards, CreateSession finds the id retired and answers
// 409.
Reply Backend::WithdrawSessionRequest(std::string_view authorization,
                                      const std::string& request_id) {
  std::lock_guard lock(mutex_);
  Reply refusal;
  const Account* account = Authenticate(authorization, refusal);
  if (!account) return refusal;
  if (!SessionRequests::IsValidId(request_id))
    return Reply::Message(400, "请求编号无效：需要 32 位小写十六进制");

  // Ids are kept per account: another account's id never matches and is simply retired here.
  if (const auto created = requests_.Retire(account->account, request_id, now_()))
    EndSession(sessions_.find(*created));
  return Reply::NoContent();
}

Reply Backend::ConfirmSession(std::string_view authorization, const std::string& session_id) {
  std::lock_guard lock(mutex_);
  Reply refusal;
  const Account* account = Authenticate(authorization, refusal);
  if (!account) return refusal;
  const auto found = FindOwnSession(*account, session_id);
  if (found == sessions_.end()) return Reply::Message(404, "加速会话不存在");
  // The age is not checked here: a late confirmation still counts if ExpireUnconfirmed has not yet
  // ended the session.
  found->second.confirmed = true;
  return Reply::NoContent();
}

Reply Backend::ListSessions(std::string_view authorization) const {
  std::lock_guard lock(mutex_);
  Reply refusal;
  const Account* account = Authenticate(authorization, refusal);
  if (!account) return refusal;
  json items = json::array();
  for (const auto& [id, session] : sessions_) {
    if (session.account != account->account) continue;
    // A copy, so that "confirmed" does not leak into the answer kept for retries.
    json item = session.answer;
    item["confirmed"] = session.confirmed;
    items.push_back(std::move(item));
  }
  return Reply::Json(200, json{{"items", items}});
}

void Backend::ExpireUnconfirmed() {
  std::lock_guard lock(mutex_);
  const SteadyClock::time_point now = now_();
  for (auto session = sessions_.begin(); session != sessions_.end();) {
    // Taken before EndSession, which erases the current element and invalidates its iterator; the
    // others stay valid.
    const auto next = std::next(session);
    // The bound itself is too late: with 120 seconds, a session 119 seconds old stays and one of
    // exactly 120 is ended.
    if (!session->second.confirmed && now - session->second.created >= confirm_within_)
      EndSession(session);
    session = next;
  }
  requests_.Prune(now);
}

// Needs a valid iterator, not end(). The peer leaves the node before its address returns to the
// pool, so the address is not free while still in use there. Erasing comes last because the
// earlier steps read the session through the iterator.
void Backend::EndSession(Sessions::iterator session) {
  provisioner_.RemovePeer(*FindNode(session->second.node_id), session->second.peer);
  pool_.Release(session->second.peer.assigned_ip);
  // A request that still arrives for an ended session must not open it again.
  if (!session->second.request_id.empty())
    requests_.Retire(session->second.account, session->second.request_id, now_());
  sessions_.erase(session);
}

}  // namespace devserver
