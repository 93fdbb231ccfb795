// Sign-in and the member profile.
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "api_client.h"
#include "reply_handling.h"

using namespace apiclient;

void ApiClient::login(const QString& account, const QString& password) {
  const QJsonObject body{
      {QStringLiteral("account"), account.trimmed()},
      {QStringLiteral("password"), password},
      {QStringLiteral("device_id"), deviceId()},
  };
  QNetworkRequest request(endpointUrl(QStringLiteral("/api/v1/auth/login")));
  setJsonContentType(request);
  QNetworkReply* reply = network->post(request, compactJson(body));
  connect(reply, &QNetworkReply::finished, this, [this, reply, account] {
    const ReplyResult result = takeReply(reply);
    if (result.status != 200) {
      emit RequestFailed(failureMessage(result.object, QStringLiteral("登录失败")));
      return;
    }
    // Both are overwritten before the test: the signed-in state follows what was received.
    accessToken = result.object.value(QLatin1String("access_token")).toString();
    refreshToken = result.object.value(QLatin1String("refresh_token")).toString();
    if (accessToken.isEmpty() || refreshToken.isEmpty()) {
      emit RequestFailed(QStringLiteral("登录响应缺少 Token"));
      return;
    }
    emit LoginSucceeded(account.trimmed());
  });
}

void ApiClient::loadProfile() {
  if (!isSignedIn()) {
    emit RequestFailed(QStringLiteral("请先登录"));
    return;
  }
  QNetworkRequest request(endpointUrl(QStringLiteral("/api/v1/me")));
  setBearer(request, accessToken);
  QNetworkReply* reply = network->get(request);
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    const ReplyResult result = takeReply(reply);
    if (result.status == 200)
      emit ProfileLoaded(result.object);
    else
      emit RequestFailed(failureMessage(result.object, QStringLiteral("读取会员信息失败")));
  });
}
