/*
 * Matches each back-end answer to what asked for it by comparing ApiClient's answering() ticket
 * with the tickets kept here. A creation ticket is either the current one or, once given up, an
 * orphan; withdrawals and stops have tables of their own, and a confirmation has a single ticket
 * with timed retries. Handlers take the answered ticket out before they emit, so a listener that
 * calls settled() sees the state after the answer.
 */
#include "session_requests.h"

#include <QTimer>

#include "api_client.h"
#include "node_choice.h"

SessionRequests::SessionRequests(ApiClient* api, QObject* parent) : QObject(parent), api_(api) {
  connect(api_, &ApiClient::SessionCreated, this, &SessionRequests::onCreated);
  connect(api_, &ApiClient::AccelerationFailed, this, &SessionRequests::onCreateFailed);
  connect(api_, &ApiClient::SessionStopped, this, &SessionRequests::onStopped);
  connect(api_, &ApiClient::SessionStopFailed, this,
          [this](const QString&, const QString& message) { onStopFailed(message); });
  connect(api_, &ApiClient::SessionRequestWithdrawn, this, &SessionRequests::onWithdrawn);
  connect(api_, &ApiClient::SessionRequestWithdrawFailed, this, &SessionRequests::onWithdrawFailed);
  connect(api_, &ApiClient::SessionConfirmed, this, [this] {
    if (confirmTicket_ != 0 && api_->answering() == confirmTicket_) {
      confirmTicket_ = 0;
      confirming_.clear();
    }
  });
  connect(api_, &ApiClient::SessionConfirmFailed, this, &SessionRequests::onConfirmFailed);
}

void SessionRequests::request(const QString& gameId, const QString& regionId,
                              const NodeChoice& node, const QString& publicKey) {
  requestId_ = ApiClient::newSessionRequestId();
  requestTicket_ =
      api_->createSession(gameId, regionId, node.id, publicKey, node.probes, requestId_);
}

void SessionRequests::abandonRequest() {
  if (requestTicket_ == 0) return;
  // The ticket joins the orphans before it is cleared, so settled() stays false until an answer or
  // the withdrawal accounts for it.
  orphanRequests_.insert(requestTicket_);
  withdraw(requestTicket_);
  requestTicket_ = 0;
}

void SessionRequests::confirm(const QString& sessionId) {
  confirming_ = sessionId;
  confirmTries_ = 0;
  sendConfirm();
}

void SessionRequests::close(const QString& sessionId, Close kind, bool stopAfter) {
  // A session being closed must not be confirmed again: with the id cleared, a retry already
  // scheduled finds no match and sends nothing.
  if (sessionId == confirming_) confirming_.clear();
  closing_.insert(api_->stopSession(sessionId), {kind, stopAfter, false});
}

bool SessionRequests::settled() const {
  return requestTicket_ == 0 && orphanRequests_.isEmpty() && withdrawals_.isEmpty() &&
         closing_.isEmpty();
}

void SessionRequests::withdraw(quint64 orphanTicket) {
  // The id is empty once a created session or an earlier withdrawal has used it up, so one request
  // is withdrawn at most once.
  if (requestId_.isEmpty()) return;
  withdrawals_.insert(api_->withdrawSessionRequest(requestId_), orphanTicket);
  requestId_.clear();
}

void SessionRequests::onWithdrawn() {
  const quint64 ticket = api_->answering();
  if (!withdrawals_.contains(ticket)) return;
  // The back end holds nothing of the request and creates nothing for it any more: its answer,
  // should one still come, is not waited for (a quit need not wait).
  orphanRequests_.remove(withdrawals_.take(ticket));
  emit orphanGone();
}

void SessionRequests::onWithdrawFailed() {
  // A session the request still brings is closed when it arrives; one whose answer never comes
  // ends on the back end unconfirmed.
  if (withdrawals_.remove(api_->answering()) == 0) return;
  emit orphanGone();
}

void SessionRequests::sendConfirm() {
  confirmTicket_ = api_->confirmSession(confirming_);
}

void SessionRequests::onConfirmFailed() {
  if (confirmTicket_ == 0 || api_->answering() != confirmTicket_) return;
  confirmTicket_ = 0;
  // With kConfirmTries at 5, failures one to four each schedule another send and the fifth ends
  // it; at the default delay the last send comes at least 40 s after the first.
  if (++confirmTries_ >= kConfirmTries) return;
  QTimer::singleShot(confirmRetry_, this, [this, id = confirming_] {
    // The id was captured when the retry was set: a close, a confirm for another session or a
    // confirmation already in flight makes this one lapse.
    if (!id.isEmpty() && confirming_ == id && confirmTicket_ == 0) sendConfirm();
  });
}

void SessionRequests::onCreated(const QJsonObject& session) {
  const quint64 ticket = api_->answering();
  if (orphanRequests_.remove(ticket)) {
    // Nobody wants this session any more: close it, never start it.
    const QString id = session.value(QLatin1String("session_id")).toString();
    // Entered as an orphan, so the answer to this stop raises orphanGone instead of closed. Until
    // it comes settled() stays false, although orphanGone is also emitted below.
    if (!id.isEmpty()) closing_.insert(api_->stopSession(id), {Close::Current, false, true});
    emit orphanGone();
    return;
  }
  if (ticket == 0 || ticket != requestTicket_) return;
  requestTicket_ = 0;
  requestId_.clear();
  emit created(session);
}

void SessionRequests::onCreateFailed(const QString& message) {
  const quint64 ticket = api_->answering();
  // A withdrawal of the same request may still be in flight, so settled() need not be true yet.
  if (orphanRequests_.remove(ticket)) {
    emit orphanGone();
    return;
  }
  if (ticket == 0 || ticket != requestTicket_) return;
  // requestId_ is kept here, unlike after a success, because the withdrawal below needs it.
  requestTicket_ = 0;
  // Without an answer (a time bound, a cut connection, a gateway's error) the back end may still
  // have made the session.
  withdraw(0);
  emit createFailed(message);
}

std::optional<SessionRequests::Closing> SessionRequests::takeAnsweredClosing() {
  const auto found = closing_.constFind(api_->answering());
  if (found == closing_.cend()) return std::nullopt;
  return closing_.take(found.key());
}

void SessionRequests::onStopped() {
  const auto closing = takeAnsweredClosing();
  if (!closing) return;
  if (closing->orphan)
    emit orphanGone();
  else
    emit closed(closing->kind, closing->stopAfter);
}

void SessionRequests::onStopFailed(const QString& message) {
  const auto closing = takeAnsweredClosing();
  if (!closing) return;
  if (closing->orphan)
    emit orphanGone();
  else
    emit closeFailed(closing->kind, message);
}
