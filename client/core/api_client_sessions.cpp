// Acceleration sessions: created per start attempt under a request id of the client's own, so an
// attempt left before its answer can still be withdrawn; confirmed once the tunnel runs; closed.
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QUrlQuery>

#include "api_client.h"
#include "reply_handling.h"

using namespace apiclient;

// Creates, confirms, withdraws and stops acceleration sessions, keeping for each the token it was
// opened with. createSession() files the token under the request id before sending; a 201 moves it
// to the session id, where confirmSession() and stopSession() look it up. withdrawSessionRequest()
// uses the request id, for attempts whose session id has not arrived. Where no token is filed, the
// current one is sent.
QString ApiClient::newSessionRequestId() {
  // Four 32-bit words make 16 bytes, and toHex() writes two digits for each, which gives the 32
  // digits.
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
  return QString::fromLatin1(bytes.toHex());
}

quint64 ApiClient::createSession(const QString& gameId, const QString& regionId,
                                 const QString& preferredNodeId, const QString& clientPublicKey,
                                 const QList<NodeProbe>& probes, const QString& requestId) {
  // Figures only where echoes came back: a node that never answered reports its loss alone.
  QJsonArray measured;
  for (const NodeProbe& probe : probes) {
    QJsonObject entry{{QStringLiteral("node_id"), probe.nodeId},
                      {QStringLiteral("loss_rate"), probe.measurement.lossRate()}};
    if (probe.measurement.answered()) {
      entry.insert(QStringLiteral("rtt_ms"), probe.measurement.medianMs());
      entry.insert(QStringLiteral("jitter_ms"), probe.measurement.jitterMs());
    }
    measured.append(entry);
  }
  QJsonObject body{
      {QStringLiteral("game_id"), gameId},
      {QStringLiteral("region_id"), regionId},
      {QStringLiteral("preferred_node_id"), preferredNodeId},
      {QStringLiteral("client_public_key"), clientPublicKey},
      {QStringLiteral("probes"), measured},
  };
  // Copied now because signOut() or another login may change accessToken before the reply; the
  // header, both maps and the handler must agree on one token.
  const QString token = accessToken;
  if (!requestId.isEmpty()) {
    body.insert(QStringLiteral("request_id"), requestId);
    // Filed before the request is sent, so a withdrawal can follow at any moment after this call.
    requestTokens.insert(requestId, token);
  }
  QNetworkRequest request =
      connection_->backEndRequest(QStringLiteral("/api/v1/acceleration/sessions"));
  setJsonContentType(request);
  setBearer(request, token);
  return connection_->track(
      this, connection_->send(Verb::Post, request, RequestKind::Exchange, compactJson(body)),
      [this, token, requestId](const ReplyResult& result) {
        if (result.status == 201) {
          // Closing the session later needs the token that opened it, whoever is signed
          // in then.
          const QString sessionId = result.object.value(QLatin1String("session_id")).toString();
          // Both maps are updated before SessionCreated is emitted, so a slot that stops the
          // session straight away already finds its token.
          if (!sessionId.isEmpty()) sessionTokens.insert(sessionId, token);
          requestTokens.remove(requestId);
          emit SessionCreated(result.object);
          return;
        }
        // The request id keeps its token here: after a timeout, for instance, the back end may
        // still have created the session, and a withdrawal then needs it.
        emit AccelerationFailed(failureMessage(result, tr("创建加速会话失败")));
      });
}

quint64 ApiClient::stopSession(const QString& sessionId) {
  QNetworkRequest request = connection_->backEndRequest(
      QStringLiteral("/api/v1/acceleration/sessions/%1").arg(sessionId));
  // The session's own token comes first, so a session opened under one account is still closed
  // with that account's token after a switch to another.
  setBearer(request, sessionTokens.value(sessionId, accessToken));
  return connection_->track(
      this, connection_->send(Verb::Delete, request), [this, sessionId](const ReplyResult& result) {
        if (result.status == 204) {
          // Dropped only on a 204. After a failure the token stays, so a repeated stop is sent
          // with the same one.
          sessionTokens.remove(sessionId);
          emit SessionStopped();
          return;
        }
        emit SessionStopFailed(sessionId, failureMessage(result, tr("停止加速会话失败")));
      });
}

quint64 ApiClient::withdrawSessionRequest(const QString& requestId) {
  // The attempt is named in the query rather than the path, since the client has no session id for
  // it yet.
  QUrl url = connection_->endpointUrl(QStringLiteral("/api/v1/acceleration/sessions"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("request_id"), requestId);
  url.setQuery(query);
  QNetworkRequest request(url);
  // This request is built straight from the URL, not by backEndRequest(), so its redirect rule is
  // set here.
  allowSameOriginRedirects(request);
  setBearer(request, requestTokens.value(requestId, accessToken));
  return connection_->track(
      this, connection_->send(Verb::Delete, request), [this, requestId](const ReplyResult& result) {
        if (result.status == 204) {
          // As with a stop, a failed withdrawal keeps the token for another try.
          requestTokens.remove(requestId);
          emit SessionRequestWithdrawn();
          return;
        }
        emit SessionRequestWithdrawFailed(failureMessage(result, tr("撤销加速会话请求失败")));
      });
}

// Leaves sessionTokens alone whatever the outcome, because the session goes on and stopSession()
// will need the token later. The session is named in the path, so the JSON body is empty.
quint64 ApiClient::confirmSession(const QString& sessionId) {
  QNetworkRequest request = connection_->backEndRequest(
      QStringLiteral("/api/v1/acceleration/sessions/%1/confirm").arg(sessionId));
  setJsonContentType(request);
  setBearer(request, sessionTokens.value(sessionId, accessToken));
  return connection_->track(
      this, connection_->send(Verb::Post, request, RequestKind::Exchange, compactJson({})),
      [this](const ReplyResult& result) {
        if (result.status == 204)
          emit SessionConfirmed();
        else
          emit SessionConfirmFailed(failureMessage(result, tr("确认加速会话失败")));
      });
}
