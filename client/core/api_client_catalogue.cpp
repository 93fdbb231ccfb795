// Games, regions, nodes and acceleration sessions.
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "api_client.h"
#include "reply_handling.h"

using namespace apiclient;

namespace {

// The catalogue envelope: a missing or non-array "items" reads as an empty array.
QJsonArray itemsOf(const QJsonObject& object) {
  return object.value(QLatin1String("items")).toArray();
}

}  // namespace

void ApiClient::loadGames() {
  QNetworkRequest request(endpointUrl(QStringLiteral("/api/v1/games")));
  // The library may be fetched anonymously; the token is sent only when one is held.
  if (isSignedIn()) setBearer(request, accessToken);
  QNetworkReply* reply = network->get(request);
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    const ReplyResult result = takeReply(reply);
    if (result.status == 200)
      emit GamesLoaded(itemsOf(result.object));
    else
      emit RequestFailed(failureMessage(result.object, QStringLiteral("读取游戏失败")));
  });
}

void ApiClient::loadRegions(const QString& gameId) {
  QNetworkRequest request(endpointUrl(QStringLiteral("/api/v1/games/%1/regions").arg(gameId)));
  setBearer(request, accessToken);
  QNetworkReply* reply = network->get(request);
  connect(reply, &QNetworkReply::finished, this, [this, reply, gameId] {
    const ReplyResult result = takeReply(reply);
    if (result.status == 200)
      emit RegionsLoaded(gameId, itemsOf(result.object));
    else
      emit RequestFailed(failureMessage(result.object, QStringLiteral("读取游戏区服失败")));
  });
}

void ApiClient::loadNodes(const QString& gameId, const QString& regionId) {
  // One-pass substitution: an identifier containing "%2" is not substituted again.
  const QString path = QStringLiteral("/api/v1/games/%1/regions/%2/nodes").arg(gameId, regionId);
  QNetworkRequest request(endpointUrl(path));
  setBearer(request, accessToken);
  QNetworkReply* reply = network->get(request);
  connect(reply, &QNetworkReply::finished, this, [this, reply, gameId, regionId] {
    const ReplyResult result = takeReply(reply);
    if (result.status == 200)
      emit NodesLoaded(gameId, regionId, itemsOf(result.object));
    else
      emit RequestFailed(failureMessage(result.object, QStringLiteral("读取加速节点失败")));
  });
}

void ApiClient::createSession(const QString& gameId, const QString& regionId,
                              const QString& preferredNodeId, const QString& clientPublicKey,
                              int latencyMs) {
  // The client measures nothing itself: the one probe reports the preferred node's figure.
  const QJsonObject probe{
      {QStringLiteral("node_id"), preferredNodeId},
      {QStringLiteral("rtt_ms"), latencyMs},
      {QStringLiteral("jitter_ms"), 0},
      {QStringLiteral("loss_rate"), 0.0},
  };
  const QJsonObject body{
      {QStringLiteral("game_id"), gameId},
      {QStringLiteral("region_id"), regionId},
      {QStringLiteral("preferred_node_id"), preferredNodeId},
      {QStringLiteral("client_public_key"), clientPublicKey},
      {QStringLiteral("probes"), QJsonArray{probe}},
  };
  QNetworkRequest request(endpointUrl(QStringLiteral("/api/v1/acceleration/sessions")));
  setJsonContentType(request);
  setBearer(request, accessToken);
  QNetworkReply* reply = network->post(request, compactJson(body));
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    const ReplyResult result = takeReply(reply);
    if (result.status == 201)
      emit SessionCreated(result.object);
    else
      emit AccelerationFailed(failureMessage(result.object, QStringLiteral("创建加速会话失败")));
  });
}

void ApiClient::stopSession(const QString& sessionId) {
  QNetworkRequest request(
      endpointUrl(QStringLiteral("/api/v1/acceleration/sessions/%1").arg(sessionId)));
  setBearer(request, accessToken);
  QNetworkReply* reply = network->deleteResource(request);
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    const ReplyResult result = takeReply(reply);
    if (result.status == 204)
      emit SessionStopped();
    else
      emit RequestFailed(failureMessage(result.object, QStringLiteral("停止加速会话失败")));
  });
}
