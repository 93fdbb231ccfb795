// Games, regions and nodes.
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>

#include "api_client.h"
#include "reply_handling.h"

using namespace apiclient;

namespace {

// The catalogue envelope: a missing or non-array "items" reads as an empty array.
QJsonArray itemsOf(const QJsonObject& object) {
  // A 200 reply without a usable list therefore reaches receivers as a success with no entries,
  // just like an empty catalogue.
  return object.value(QLatin1String("items")).toArray();
}

}  // namespace

// Works without a sign-in, unlike the region and node lists below, which set the bearer
// unconditionally.
quint64 ApiClient::loadGames() {
  QNetworkRequest request = connection_->backEndRequest(QStringLiteral("/api/v1/games"));
  // The library may be fetched anonymously; the token is sent only when one is held.
  if (isSignedIn()) setBearer(request, accessToken);
  return connection_->track(this, connection_->send(Verb::Get, request),
                            [this](const ReplyResult& result) {
                              if (result.status == 200)
                                emit GamesLoaded(itemsOf(result.object));
                              else
                                emit GamesFailed(failureMessage(result, tr("读取游戏失败")));
                            });
}

// The game id is captured by value and returned in both signals, because the caller may have
// chosen another game by the time the reply comes. AccelerationWorkflow checks isSignedIn() before
// calling; here an empty token would be passed on to setBearer().
quint64 ApiClient::loadRegions(const QString& gameId) {
  QNetworkRequest request =
      connection_->backEndRequest(QStringLiteral("/api/v1/games/%1/regions").arg(gameId));
  setBearer(request, accessToken);
  return connection_->track(
      this, connection_->send(Verb::Get, request), [this, gameId](const ReplyResult& result) {
        if (result.status == 200)
          emit RegionsLoaded(gameId, itemsOf(result.object));
        else
          emit RegionsFailed(gameId, failureMessage(result, tr("读取游戏区服失败")));
      });
}

// Both ids travel back with either signal. With game "g%2" and region "r1" the path holds
// "games/g%2/regions/r1"; two chained arg() calls would have put "r1" into the game id as well.
quint64 ApiClient::loadNodes(const QString& gameId, const QString& regionId) {
  // One-pass substitution: an identifier containing "%2" is not substituted again.
  const QString path = QStringLiteral("/api/v1/games/%1/regions/%2/nodes").arg(gameId, regionId);
  QNetworkRequest request = connection_->backEndRequest(path);
  setBearer(request, accessToken);
  return connection_->track(this, connection_->send(Verb::Get, request),
                            [this, gameId, regionId](const ReplyResult& result) {
                              // Only 200 counts as success; another 2xx status is reported as
                              // NodesFailed.
                              if (result.status == 200)
                                emit NodesLoaded(gameId, regionId, itemsOf(result.object));
                              else
                                emit NodesFailed(gameId, regionId,
                                                 failureMessage(result, tr("读取加速节点失败")));
                            });
}
