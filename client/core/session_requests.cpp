#include "session_requests.h"

#include "api_client.h"
#include "node_choice.h"

SessionRequests::SessionRequests(ApiClient* api, QObject* parent) : QObject(parent), api_(api) {
  connect(api_, &ApiClient::SessionCreated, this, &SessionRequests::onCreated);
  connect(api_, &ApiClient::AccelerationFailed, this, &SessionRequests::onCreateFailed);
  connect(api_, &ApiClient::SessionStopped, this, &SessionRequests::onStopped);
  connect(api_, &ApiClient::SessionStopFailed, this,
          [this](const QString&, const QString& message) { onStopFailed(message); });
}

void SessionRequests::request(const QString& gameId, const QString& regionId,
                              const NodeChoice& node, const QString& publicKey) {
  requestTicket_ = api_->createSession(gameId, regionId, node.id, publicKey, node.latencyMs);
}

void SessionRequests::abandonRequest() {
  if (requestTicket_ == 0) return;
  orphanRequests_.insert(requestTicket_);
  requestTicket_ = 0;
}

void SessionRequests::close(const QString& sessionId, Close kind, bool stopAfter) {
  closing_.insert(api_->stopSession(sessionId), {kind, stopAfter, false});
}

bool SessionRequests::settled() const {
  return requestTicket_ == 0 && orphanRequests_.isEmpty() && closing_.isEmpty();
}

void SessionRequests::onCreated(const QJsonObject& session) {
  const quint64 ticket = api_->answering();
  if (orphanRequests_.remove(ticket)) {
    // Nobody wants this session any more: close it, never start it.
    const QString id = session.value(QLatin1String("session_id")).toString();
    if (!id.isEmpty()) closing_.insert(api_->stopSession(id), {Close::Current, false, true});
    emit orphanGone();
    return;
  }
  if (ticket == 0 || ticket != requestTicket_) return;
  requestTicket_ = 0;
  emit created(session);
}

void SessionRequests::onCreateFailed(const QString& message) {
  const quint64 ticket = api_->answering();
  if (orphanRequests_.remove(ticket)) {
    emit orphanGone();
    return;
  }
  if (ticket == 0 || ticket != requestTicket_) return;
  requestTicket_ = 0;
  emit createFailed(message);
}

void SessionRequests::onStopped() {
  const auto found = closing_.constFind(api_->answering());
  if (found == closing_.cend()) return;
  const Closing closing = closing_.take(found.key());
  if (closing.orphan)
    emit orphanGone();
  else
    emit closed(closing.kind, closing.stopAfter);
}

void SessionRequests::onStopFailed(const QString& message) {
  const auto found = closing_.constFind(api_->answering());
  if (found == closing_.cend()) return;
  const Closing closing = closing_.take(found.key());
  if (closing.orphan)
    emit orphanGone();
  else
    emit closeFailed(closing.kind, message);
}
