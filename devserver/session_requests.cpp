/*
 * Keeps two maps under the same (account, request id) key: live requests with their session, and
 * retired ones with the time they ended. Retiring moves an id from the first to the second;
 * pruning empties the second. Recording does not look at retired ids, so ask about those first.
 */
#include "session_requests.h"

#include <algorithm>

namespace devserver {

bool SessionRequests::IsValidId(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::string> SessionRequests::SessionOf(const std::string& account,
                                                      const std::string& request_id) const {
  const auto found = session_by_request_.find({account, request_id});
  if (found == session_by_request_.end()) return std::nullopt;
  return found->second;
}

bool SessionRequests::IsRetired(const std::string& account, const std::string& request_id) const {
  return retired_.count({account, request_id}) != 0;
}

void SessionRequests::Record(const std::string& account, const std::string& request_id,
                             const std::string& session_id) {
  session_by_request_[{account, request_id}] = session_id;
}

std::optional<std::string> SessionRequests::Retire(const std::string& account,
                                                   const std::string& request_id, Time now) {
  Key key{account, request_id};
  // Marked even when no session is known, so a withdrawal that overtakes its request still counts.
  // Retiring again restarts the time.
  retired_[key] = now;
  const auto found = session_by_request_.find(key);
  if (found == session_by_request_.end()) return std::nullopt;
  // Taken out before erase destroys the entry.
  std::string session_id = std::move(found->second);
  session_by_request_.erase(found);
  return session_id;
}

void SessionRequests::Prune(Time now) {
  std::erase_if(retired_,
                [now](const auto& entry) { return now - entry.second >= kRetiredMemory; });
}

}  // namespace devserver
