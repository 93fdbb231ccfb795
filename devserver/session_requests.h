// The client-made request id of each session request, per account: which session an id created,
// and which ids are retired (withdrawn, or ended with their session), so that a retried request
// never makes a second session and a late one never makes a session nobody will close.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace devserver {

class SessionRequests {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // How long a retired id is still refused: longer than any client retries one request.
  static constexpr std::chrono::minutes kRetiredMemory{10};

  // 32 lower-case hexadecimal digits.
  static bool IsValidId(std::string_view id);

  // The live session the account's request created, if any.
  std::optional<std::string> SessionOf(const std::string& account,
                                       const std::string& request_id) const;
  bool IsRetired(const std::string& account, const std::string& request_id) const;
  void Record(const std::string& account, const std::string& request_id,
              const std::string& session_id);
  // The request is over: from `now` on its id creates nothing. Returns the session it had
  // created, which the caller ends.
  std::optional<std::string> Retire(const std::string& account, const std::string& request_id,
                                    Time now);
  // Forgets retired ids older than kRetiredMemory.
  void Prune(Time now);

 private:
  using Key = std::pair<std::string, std::string>;  // account, request id

  std::map<Key, std::string> session_by_request_;
  std::map<Key, Time> retired_;
};

}  // namespace devserver
