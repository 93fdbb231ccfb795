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

quint64 ApiClient::loadGames() {
  QNetworkRequest request = backEndRequest(QStringLiteral("/api/v1/games"));
  // The library may be fetched anonymously; the token is sent only when one is held.
  if (isSignedIn()) setBearer(request, accessToken);
  return track(network->get(request), [this](const ReplyResult& result) {
    if (result.status == 200)
      emit GamesLoaded(itemsOf(result.object));
    else
      emit GamesFailed(failureMessage(result, tr("读取游戏失败")));
  });
}

quint64 ApiClient::loadRegions(const QString& gameId) {
  QNetworkRequest request = backEndRequest(QStringLiteral("/api/v1/games/%1/regions").arg(gameId));
  setBearer(request, accessToken);
  return track(network->get(request), [this, gameId](const ReplyResult& result) {
    if (result.status == 200)
      emit RegionsLoaded(gameId, itemsOf(result.object));
    else
      emit RegionsFailed(gameId, failureMessage(result, tr("读取游戏区服失败")));
  });
}

quint64 ApiClient::loadNodes(const QString& gameId, const QString& regionId) {
  // One-pass substitution: an identifier containing "%2" is not substituted again.
  const QString path = QStringLiteral("/api/v1/games/%1/regions/%2/nodes").arg(gameId, regionId);
  QNetworkRequest request = backEndRequest(path);
  setBearer(request, accessToken);
  return track(network->get(request), [this, gameId, regionId](const ReplyResult& result) {
    if (result.status == 200)
      emit NodesLoaded(gameId, regionId, itemsOf(result.object));
    else
      emit NodesFailed(gameId, regionId, failureMessage(result, tr("读取加速节点失败")));
  });
}

quint64 ApiClient::createSession(const QString& gameId, const QString& regionId,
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
  QNetworkRequest request = backEndRequest(QStringLiteral("/api/v1/acceleration/sessions"));
  setJsonContentType(request);
  setBearer(request, accessToken);
  const QString token = accessToken;
  return track(network->post(request, compactJson(body)), [this, token](const ReplyResult& result) {
    if (result.status == 201) {
      // Closing the session later needs the token that opened it, whoever is signed in then.
      const QString sessionId = result.object.value(QLatin1String("session_id")).toString();
      if (!sessionId.isEmpty()) sessionTokens.insert(sessionId, token);
      emit SessionCreated(result.object);
      return;
    }
    emit AccelerationFailed(failureMessage(result, tr("创建加速会话失败")));
  });
}

quint64 ApiClient::stopSession(const QString& sessionId) {
  QNetworkRequest request =
      backEndRequest(QStringLiteral("/api/v1/acceleration/sessions/%1").arg(sessionId));
  setBearer(request, sessionTokens.value(sessionId, accessToken));
  return track(network->deleteResource(request), [this, sessionId](const ReplyResult& result) {
    if (result.status == 204) {
      sessionTokens.remove(sessionId);
      emit SessionStopped();
      return;
    }
    emit SessionStopFailed(sessionId, failureMessage(result, tr("停止加速会话失败")));
  });
}
