// The REST contract's logic, apart from HTTP: each operation takes the request's parts and
// returns the status and body to send. Thread-safe; the HTTP layer calls it from many threads.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "address_pool.h"
#include "node_provisioner.h"
#include "options.h"
#include "release_signing.h"
#include "sample_data.h"
#include "session_requests.h"

namespace devserver {

using SteadyClock = std::chrono::steady_clock;

struct Reply {
  int status = 200;
  std::optional<nlohmann::json> json;  // a JSON body, or
  std::string bytes;                   // a raw body of `content_type`
  std::string content_type;

  static Reply Json(int status, nlohmann::json body);
  // {"message": text}, the contract's failure body.
  static Reply Message(int status, std::string text);
  static Reply NoContent();
};

// The release the back end announces and the installer it serves.
struct ReleaseOffer {
  Release release;
  std::string installer;  // the installer's bytes
  Announced<int64_t> size;
  Announced<std::string> sha256;
  std::string download_url;
  std::string expires_at;  // protocol::FormatUtcTime
  ReleaseSignature signature = ReleaseSignature::Signed;
  std::optional<SigningKey> signing_key;  // none: the document goes out unsigned
};

// The session request's "probes": the client's measurements of the region's nodes.
bool ValidProbes(const nlohmann::json& probes);

class Backend {
 public:
  Backend(SampleData data, AddressPool pool, ReleaseOffer offer, NodeProvisioner& provisioner);

  // Where the installer is announced; set once before requests are served.
  void SetDownloadUrl(std::string url) { offer_.download_url = std::move(url); }
  // How long a new session may stay unconfirmed (its "confirm_within_s"); set once before
  // requests are served.
  void SetConfirmWithin(std::chrono::seconds bound) { confirm_within_ = bound; }
  // The clock sessions are aged on; tests move it by hand.
  void SetSteadyClock(std::function<SteadyClock::time_point()> now) { now_ = std::move(now); }

  Reply Login(std::string_view body);
  Reply Profile(std::string_view authorization);
  Reply Games() const;
  Reply Regions(std::string_view authorization, const std::string& game_id) const;
  Reply Nodes(std::string_view authorization, const std::string& game_id,
              const std::string& region_id) const;
  Reply CreateSession(std::string_view authorization, std::string_view body);
  Reply DeleteSession(std::string_view authorization, const std::string& session_id);
  // Ends whatever the account's request `request_id` created, and refuses the id from now on.
  Reply WithdrawSessionRequest(std::string_view authorization, const std::string& request_id);
  Reply ConfirmSession(std::string_view authorization, const std::string& session_id);
  // The account's live sessions, for tests that check what is left (the client never asks).
  Reply ListSessions(std::string_view authorization) const;
  // Ends every session left unconfirmed for longer than its bound; called on a timer.
  void ExpireUnconfirmed();
  Reply LatestRelease(const std::string& channel, const std::string& platform) const;
  Reply Installer() const;

 private:
  struct Session {
    std::string account;
    std::string node_id;
    PeerGrant peer;
    std::string request_id;  // empty: the request carried none
    SteadyClock::time_point created;
    bool confirmed = false;
    nlohmann::json answer;  // the session object, sent again to a retried request
  };
  using Sessions = std::map<std::string, Session, std::less<>>;

  // Adds the signature the options ask for (or changes the document after signing).
  void SignAsAsked(nlohmann::json& document) const;
  // The signed-in account named by "Bearer <token>", or null with `refusal` set to a 401.
  // Caller holds mutex_.
  const Account* Authenticate(std::string_view authorization, Reply& refusal) const;
  const Account* FindAccount(std::string_view name) const;
  const Game* FindGame(std::string_view id) const;
  const Node* FindNode(std::string_view id) const;
  // The session `session_id` of `account`; end() for a missing one and for another account's,
  // which are reported alike. Caller holds mutex_.
  Sessions::iterator FindOwnSession(const Account& account, std::string_view session_id);
  // Removes the session's peer from its node, returns its address and retires its request id.
  // Caller holds mutex_.
  void EndSession(Sessions::iterator session);

  SampleData data_;
  AddressPool pool_;
  ReleaseOffer offer_;
  NodeProvisioner& provisioner_;

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> account_by_token_;
  Sessions sessions_;
  SessionRequests requests_;
  std::chrono::seconds confirm_within_{120};
  std::function<SteadyClock::time_point()> now_ = SteadyClock::now;
};

}  // namespace devserver
