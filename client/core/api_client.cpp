// Sign-in, sign-out and the member profile (the catalogue and the sessions: their own files).
#include "api_client.h"

#include <QJsonObject>
#include <QNetworkReply>

#include "reply_handling.h"

using namespace apiclient;

// Keeps the sign-in as a pair of tokens and sends the login and profile requests through
// BackEndConnection. A login reply fills the tokens, signOut() empties them, and isSignedIn()
// reads the access token alone. Each request hands track() a handler that turns the reply into one
// signal, while the caller already holds the ticket. This constructor delegates first and parents
// the new connection in its body, once the client exists as a QObject, so the connection is
// deleted with the client.
ApiClient::ApiClient(QObject* parent) : ApiClient(new BackEndConnection, parent) {
  connection_->setParent(this);
}

// Takes no ownership: the connection keeps whatever parent it has and must outlive this client's
// use of it.
ApiClient::ApiClient(BackEndConnection* connection, QObject* parent)
    : QObject(parent), connection_(connection) {}

ApiClient::~ApiClient() = default;

bool ApiClient::isSignedIn() const {
  return !accessToken.isEmpty();
}

// Sends nothing and emits nothing. sessionTokens and requestTokens stay as they are, so
// stopSession() and withdrawSessionRequest() still find the token of earlier work.
void ApiClient::signOut() {
  accessToken.clear();
  refreshToken.clear();
}

quint64 ApiClient::login(const QString& account, const QString& password) {
  const QJsonObject body{
      {QStringLiteral("account"), account.trimmed()},
      {QStringLiteral("password"), password},
      {QStringLiteral("device_id"), connection_->deviceId()},
  };
  QNetworkRequest request = connection_->backEndRequest(QStringLiteral("/api/v1/auth/login"));
  // The password goes to the configured origin and nowhere else: a redirect is a failure.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  setJsonContentType(request);
  return connection_->track(
      this, connection_->send(Verb::Post, request, RequestKind::Exchange, compactJson(body)),
      [this, account](const ReplyResult& result) {
        // Returns before the tokens are touched, so a refused login leaves an earlier sign-in as
        // it was.
        if (result.status != 200) {
          emit LoginFailed(failureMessage(result, tr("登录失败")));
          return;
        }
        // Both are overwritten before the test: the signed-in state follows what was
        // received.
        accessToken = result.object.value(QLatin1String("access_token")).toString();
        refreshToken = result.object.value(QLatin1String("refresh_token")).toString();
        // A missing or non-string field reads as an empty string, so a 200 without either token
        // ends as LoginFailed.
        if (accessToken.isEmpty() || refreshToken.isEmpty()) {
          emit LoginFailed(tr("登录响应缺少 Token"));
          return;
        }
        emit LoginSucceeded(account.trimmed());
      });
}

quint64 ApiClient::loadProfile() {
  if (!isSignedIn()) {
    // No request is sent without a token; the failure still comes with a ticket, the one
    // answerAtOnce() returns.
    return connection_->answerAtOnce([this] { emit ProfileFailed(tr("请先登录")); });
  }
  QNetworkRequest request = connection_->backEndRequest(QStringLiteral("/api/v1/me"));
  setBearer(request, accessToken);
  return connection_->track(this, connection_->send(Verb::Get, request),
                            [this](const ReplyResult& result) {
                              if (result.status == 200)
                                emit ProfileLoaded(result.object);
                              else
                                emit ProfileFailed(failureMessage(result, tr("读取会员信息失败")));
                            });
}
