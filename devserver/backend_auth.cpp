// Sign-in and the member profile.
#include <ctime>

#include "backend.h"
#include "crypto.h"

namespace devserver {
namespace {

using nlohmann::json;

std::string FormatUtc(Clock::time_point when) {
  const std::time_t seconds = Clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A string member that is present and not empty.
bool NonEmptyString(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() && !found->get<std::string>().empty();
}

// Verifies against a fixed hash when the account is unknown, so both failures cost the same.
const PasswordHash& DecoyHash() {
  static const PasswordHash decoy = HashPassword("decoy", 100000);
  return decoy;
}

}  // namespace

Reply Backend::Login(std::string_view body) {
  const json request = json::parse(body, nullptr, false);
  if (!request.is_object()) return Reply::Message(400, "请求格式不正确");
  if (!NonEmptyString(request, "account") || !NonEmptyString(request, "password"))
    return Reply::Message(400, "请输入账号和密码");
  if (!NonEmptyString(request, "device_id")) return Reply::Message(400, "缺少设备标识");

  const std::string name = request["account"].get<std::string>();
  const std::string password = request["password"].get<std::string>();
  const Account* account = FindAccount(name);  // the account table never changes
  const bool verified = VerifyPassword(password, account ? account->password : DecoyHash());
  if (!account || !verified) return Reply::Message(401, "账号或密码错误");

  const std::string access_token = RandomHex(32);
  {
    std::lock_guard lock(mutex_);
    account_by_token_[access_token] = account->account;
  }
  // No refresh endpoint exists here; the refresh token is issued because clients expect one.
  return Reply::Json(200, json{{"access_token", access_token},
                               {"refresh_token", RandomHex(32)},
                               {"token_type", "Bearer"},
                               {"expires_in", 86400}});
}

Reply Backend::Profile(std::string_view authorization) {
  Reply refusal;
  const Account* account;
  {
    std::lock_guard lock(mutex_);
    account = Authenticate(authorization, refusal);
  }
  if (!account) return refusal;

  json membership = {{"active", false}, {"kind", "none"}};
  if (account->membership) {
    membership = {{"active", Clock::now() < account->membership->expires_at},
                  {"kind", account->membership->kind},
                  {"expires_at", FormatUtc(account->membership->expires_at)}};
  }
  return Reply::Json(200, json{{"account", account->account}, {"membership", membership}});
}

}  // namespace devserver
