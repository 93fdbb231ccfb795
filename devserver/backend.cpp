/*
 * Builds replies and does the lookups that the operations of Backend share. A bearer token leads
 * through account_by_token_, which Login fills, to an account name and from there to the entry in
 * data_. The Find functions scan in order and return null for no match; their pointers lead into
 * data_, so they hold only while its lists stay unchanged.
 */
#include "backend.h"

#include <algorithm>
#include <cctype>

namespace devserver {

Reply Reply::Json(int status, nlohmann::json body) {
  Reply reply;
  reply.status = status;
  reply.json = std::move(body);
  return reply;
}

Reply Reply::Message(int status, std::string text) {
  return Json(status, nlohmann::json{{"message", std::move(text)}});
}

Reply Reply::NoContent() {
  Reply reply;
  reply.status = 204;
  return reply;
}

// The provisioner is kept by reference and must outlive this object; the other arguments are moved
// in.
Backend::Backend(SampleData data, AddressPool pool, ReleaseOffer offer,
                 NodeProvisioner& provisioner)
    : data_(std::move(data)),
      pool_(std::move(pool)),
      offer_(std::move(offer)),
      provisioner_(provisioner) {}

const Account* Backend::Authenticate(std::string_view authorization, Reply& refusal) const {
  // The scheme name is case-insensitive (RFC 7235); the token is not.
  constexpr std::string_view kScheme = "bearer ";
  // The size test must come first, since std::equal would read past the end of a shorter header.
  // "BEARER abc" passes and leaves the token "abc".
  const bool has_scheme =
      authorization.size() >= kScheme.size() &&
      std::equal(kScheme.begin(), kScheme.end(), authorization.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  const std::string_view token = has_scheme ? authorization.substr(kScheme.size()) : "";
  // A missing header, another scheme and "Bearer " with nothing after it all end here.
  if (token.empty()) {
    refusal = Reply::Message(401, "请先登录");
    return nullptr;
  }
  const auto found = account_by_token_.find(token);
  if (found == account_by_token_.end()) {
    refusal = Reply::Message(401, "登录已失效，请重新登录");
    return nullptr;
  }
  // Login stored the name as the account table spells it, so this finds the same entry.
  return FindAccount(found->second);
}

const Account* Backend::FindAccount(std::string_view name) const {
  // Accounts are e-mail addresses: matched without regard to ASCII case.
  const auto same = [name](const Account& a) {
    return a.account.size() == name.size() &&
           std::equal(name.begin(), name.end(), a.account.begin(), [](char x, char y) {
             // The casts matter for bytes above 0x7F: as a negative char they would be undefined
             // input to std::tolower.
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  const auto found = std::find_if(data_.accounts.begin(), data_.accounts.end(), same);
  return found == data_.accounts.end() ? nullptr : &*found;
}

const Game* Backend::FindGame(std::string_view id) const {
  const auto found = std::find_if(data_.games.begin(), data_.games.end(),
                                  [id](const Game& g) { return g.id == id; });
  return found == data_.games.end() ? nullptr : &*found;
}

const Node* Backend::FindNode(std::string_view id) const {
  const auto found = std::find_if(data_.nodes.begin(), data_.nodes.end(),
                                  [id](const Node& n) { return n.id == id; });
  return found == data_.nodes.end() ? nullptr : &*found;
}

}  // namespace devserver
