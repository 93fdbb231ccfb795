// The session rules that keep nothing behind on a node: a request id names one start attempt
// (a retry gets its session, a withdrawal ends it or refuses it in advance, per account), and a
// session left unconfirmed ends after its bound. Each case runs against a fresh back end with a
// recording node and a clock moved by hand.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "backend.h"
#include "crypto.h"

namespace devserver {
namespace {

using nlohmann::json;

constexpr const char* kKeyA = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* kKeyB = "q0UMEGbSZ2Y7+8I15myR79aZ7y/hL58Ua8FA6bzW/lE=";
constexpr const char* kId1 = "0123456789abcdef0123456789abcdef";
constexpr const char* kId2 = "fedcba9876543210fedcba9876543210";

// The node's peer table as the provisioner left it.
class RecordingNode final : public NodeProvisioner {
 public:
  std::optional<std::string> AddPeer(const Node&, const PeerGrant& peer) override {
    peers.insert(peer.client_public_key);
    return std::nullopt;
  }
  void RemovePeer(const Node&, const PeerGrant& peer) override {
    peers.erase(peer.client_public_key);
  }
  std::set<std::string> peers;
};

SampleData OneGameData() {
  SampleData data;
  const PasswordHash password = HashPassword("pw", 1000);
  const Membership member{"regular", Clock::now() + std::chrono::hours(24)};
  data.accounts = {{"a@example.test", password, member}, {"b@example.test", password, member}};
  Node node;
  node.id = "n";
  node.listing = {{"id", "n"}};
  node.endpoint = "192.0.2.1:51820";
  node.server_public_key = kKeyB;
  node.egress_ip = "192.0.2.1";
  data.nodes = {node};
  Game game;
  game.id = "g";
  game.slug = "game";
  game.name = "Game";
  game.regions = {{"r", "Region", {"n"}, {"0.0.0.0/0"}}};
  data.games = {game};
  data.address_pool = "10.77.0.0/29";
  return data;
}

// A back end of its own with two signed-in accounts, 'a' and 'b'.
struct SessionBackend {
  SessionBackend()
      : backend_(OneGameData(), *AddressPool::Parse("10.77.0.0/29"), ReleaseOffer{}, node_) {
    backend_.SetSteadyClock([this] { return now_; });
    for (const char* account : {"a@example.test", "b@example.test"}) {
      const Reply login =
          backend_.Login(json{{"account", account}, {"password", "pw"}, {"device_id", "d"}}.dump());
      tokens_[account[0]] = "Bearer " + login.json->at("access_token").get<std::string>();
    }
  }

  // Account 'a' or 'b'; an empty request id sends none.
  Reply Create(char account, const std::string& request_id, const char* key = kKeyA) {
    json body = {{"game_id", "g"},
                 {"region_id", "r"},
                 {"preferred_node_id", "n"},
                 {"client_public_key", key},
                 {"probes", json::array()}};
    if (!request_id.empty()) body["request_id"] = request_id;
    return backend_.CreateSession(tokens_.at(account), body.dump());
  }
  Reply Withdraw(char account, const std::string& request_id) {
    return backend_.WithdrawSessionRequest(tokens_.at(account), request_id);
  }
  std::vector<std::string> SessionsOf(char account) {
    std::vector<std::string> ids;
    const Reply listed = backend_.ListSessions(tokens_.at(account));
    for (const json& item : listed.json->at("items")) ids.push_back(item.at("session_id"));
    return ids;
  }
  void Advance(std::chrono::seconds by) {
    now_ += by;
    backend_.ExpireUnconfirmed();
  }

  RecordingNode node_;
  Backend backend_;
  SteadyClock::time_point now_{};
  std::map<char, std::string> tokens_;
};

class SessionRules : public ::testing::Test, protected SessionBackend {};

// One step of a case: who does what, and the status it must get.
struct Step {
  enum Kind { Create, CreateOtherKey, Withdraw, DeleteCreated, Wait } kind;
  char account = 'a';
  const char* request_id = kId1;  // Wait: seconds, as text
  int status = 0;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::size_t sessions_of_a;
  std::size_t peers;
};

TEST(RequestIds, NameOneStartAttempt) {
  using K = Step::Kind;
  const Case cases[] = {
      {"a retry gets the same session",
       {{K::Create, 'a', kId1, 201}, {K::Create, 'a', kId1, 201}},
       1,
       1},
      {"the same id with another key is refused",
       {{K::Create, 'a', kId1, 201}, {K::CreateOtherKey, 'a', kId1, 409}},
       1,
       1},
      {"a withdrawal after the session ends it and refuses the id",
       {{K::Create, 'a', kId1, 201}, {K::Withdraw, 'a', kId1, 204}, {K::Create, 'a', kId1, 409}},
       0,
       0},
      {"a withdrawal before the session refuses it in advance",
       {{K::Withdraw, 'a', kId1, 204}, {K::Create, 'a', kId1, 409}, {K::Withdraw, 'a', kId1, 204}},
       0,
       0},
      {"another account's withdrawal matches nothing",
       {{K::Create, 'a', kId1, 201}, {K::Withdraw, 'b', kId1, 204}, {K::Create, 'a', kId1, 201}},
       1,
       1},
      {"ids are per account", {{K::Withdraw, 'b', kId1, 204}, {K::Create, 'a', kId1, 201}}, 1, 1},
      {"a session deleted by its id retires its request id",
       {{K::Create, 'a', kId1, 201},
        {K::DeleteCreated, 'a', kId1, 204},
        {K::Create, 'a', kId1, 409}},
       0,
       0},
      {"other ids are untouched",
       {{K::Create, 'a', kId1, 201}, {K::Withdraw, 'a', kId2, 204}, {K::Create, 'a', kId1, 201}},
       1,
       1},
      {"a retired id is remembered for ten minutes",
       {{K::Withdraw, 'a', kId1, 204},
        {K::Wait, 'a', "599", 0},
        {K::Create, 'a', kId1, 409},
        {K::Wait, 'a', "1", 0},
        {K::Create, 'a', kId1, 201}},
       1,
       1},
      {"no id: every request is a new attempt",
       {{K::Create, 'a', "", 201},
        {K::Withdraw, 'a', kId1, 204},
        {K::CreateOtherKey, 'a', "", 201}},
       2,
       2},
      {"malformed ids are refused",
       {{K::Create, 'a', "0123456789ABCDEF0123456789ABCDEF", 400},
        {K::Create, 'a', "0123456789abcdef0123456789abcde", 400},
        {K::Create, 'a', "0123456789abcdef0123456789abcdeg", 400},
        {K::Withdraw, 'a', "", 400},
        {K::Withdraw, 'a', "0123456789abcdef0123456789abcdef0", 400}},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionBackend fresh;
    std::string created;
    for (const Step& step : c.steps) {
      Reply reply;
      switch (step.kind) {
        case K::Create:
        case K::CreateOtherKey:
          reply =
              fresh.Create(step.account, step.request_id, step.kind == K::Create ? kKeyA : kKeyB);
          if (reply.status == 201) {
            const std::string id = reply.json->at("session_id");
            // A retry of the same attempt is answered with the session it created.
            if (!created.empty() && step.request_id[0] != '\0') {
              EXPECT_EQ(id, created);
            }
            created = id;
          }
          break;
        case K::Withdraw:
          reply = fresh.Withdraw(step.account, step.request_id);
          break;
        case K::DeleteCreated:
          reply = fresh.backend_.DeleteSession(fresh.tokens_.at(step.account), created);
          break;
        case K::Wait:
          fresh.Advance(std::chrono::seconds(std::stoi(step.request_id)));
          continue;
      }
      EXPECT_EQ(reply.status, step.status) << (reply.json ? reply.json->dump() : "");
    }
    EXPECT_EQ(fresh.SessionsOf('a').size(), c.sessions_of_a);
    EXPECT_EQ(fresh.node_.peers.size(), c.peers);
  }
}

// The 409 of a withdrawn id carries the contract's failure body, and nothing reached the node.
TEST_F(SessionRules, WithdrawnIdCreatesNothing) {
  ASSERT_EQ(Withdraw('a', kId1).status, 204);
  const Reply refused = Create('a', kId1);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.json->at("message"), "该加速请求已取消");
  EXPECT_TRUE(node_.peers.empty());
  // Its address stays free: the next session takes the pool's first.
  EXPECT_EQ(Create('a', kId2).json->at("assigned_ip"), "10.77.0.2/32");
}

// Unconfirmed sessions end when their bound has passed; confirmed ones live until deleted.
TEST_F(SessionRules, UnconfirmedSessionsExpire) {
  backend_.SetConfirmWithin(std::chrono::seconds(120));
  const Reply first = Create('a', kId1, kKeyA);
  const Reply second = Create('a', kId2, kKeyB);
  ASSERT_EQ(first.status, 201);
  ASSERT_EQ(second.status, 201);
  EXPECT_EQ(first.json->at("confirm_within_s"), 120);
  const std::string kept = second.json->at("session_id");
  EXPECT_EQ(backend_.ConfirmSession(tokens_.at('a'), kept).status, 204);
  EXPECT_EQ(backend_.ConfirmSession(tokens_.at('a'), kept).status, 204);  // again: the same
  EXPECT_EQ(backend_.ConfirmSession(tokens_.at('b'), first.json->at("session_id")).status, 404);
  EXPECT_EQ(backend_.ConfirmSession(tokens_.at('a'), "s-none").status, 404);

  Advance(std::chrono::seconds(119));
  EXPECT_EQ(SessionsOf('a').size(), 2u);
  Advance(std::chrono::seconds(1));
  EXPECT_EQ(SessionsOf('a'), std::vector<std::string>{kept});
  EXPECT_EQ(node_.peers, std::set<std::string>{kKeyB});
  // The expired attempt is over: a late retry of it opens nothing.
  EXPECT_EQ(Create('a', kId1, kKeyA).status, 409);
  Advance(std::chrono::hours(24));
  EXPECT_EQ(SessionsOf('a'), std::vector<std::string>{kept});
  EXPECT_EQ(backend_.DeleteSession(tokens_.at('a'), kept).status, 204);
  EXPECT_TRUE(node_.peers.empty());
}

}  // namespace
}  // namespace devserver
