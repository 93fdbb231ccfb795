// Sign-in and the member profile.
#include <QJsonObject>
#include <QNetworkReply>

#include "api_client.h"
#include "reply_handling.h"

using namespace apiclient;

// Logs in and loads the member profile, one request each, with the outcome arriving later as a
// signal. A successful login stores the two tokens, and loadProfile() depends on them: it sends
// the access token as bearer, or fails at once without one. Both report failure through
// RequestFailed, so a receiver tells them apart by comparing answering_ with the ticket it was
// given.
quint64 ApiClient::login(const QString& account, const QString& password) {
  const QJsonObject body{
      {QStringLiteral("account"), account.trimmed()},
      {QStringLiteral("password"), password},
      {QStringLiteral("device_id"), deviceId()},
  };
  QNetworkRequest request = backEndRequest(QStringLiteral("/api/v1/auth/login"));
  // The password goes to the configured origin and nowhere else: a redirect is a failure.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  setJsonContentType(request);
  return track(send(Verb::Post, request, RequestKind::Exchange, compactJson(body)),
               [this, account](const ReplyResult& result) {
                 // A redirect also ends here, since under the manual policy its 3xx status arrives
                 // as the reply. The tokens held before stay unchanged.
                 if (result.status != 200) {
                   emit RequestFailed(failureMessage(result, tr("登录失败")));
                   return;
                 }
                 // Both are overwritten before the test: the signed-in state follows what was
                 // received.
                 accessToken = result.object.value(QLatin1String("access_token")).toString();
                 refreshToken = result.object.value(QLatin1String("refresh_token")).toString();
                 if (accessToken.isEmpty() || refreshToken.isEmpty()) {
                   emit RequestFailed(tr("登录响应缺少 Token"));
                   return;
                 }
                 emit LoginSucceeded(account.trimmed());
               });
}

quint64 ApiClient::loadProfile() {
  if (!isSignedIn()) {
    // The refusal is emitted before this method returns, so a directly connected slot runs while
    // the caller does not yet have the ticket.
    const quint64 ticket = nextTicket();
    // This call may come from a slot that is itself handling a reply, so the outer ticket is put
    // back afterwards. With 7 being answered and 8 drawn here, answering_ reads 8 during the
    // signal and 7 again after it.
    const quint64 outer = answering_;
    answering_ = ticket;
    emit RequestFailed(tr("请先登录"));
    answering_ = outer;
    return ticket;
  }
  QNetworkRequest request = backEndRequest(QStringLiteral("/api/v1/me"));
  setBearer(request, accessToken);
  return track(send(Verb::Get, request), [this](const ReplyResult& result) {
    if (result.status == 200)
      emit ProfileLoaded(result.object);
    else
      emit RequestFailed(failureMessage(result, tr("读取会员信息失败")));
  });
}
