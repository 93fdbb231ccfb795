// AccelerationWorkflow's bookkeeping of the back-end session beyond its creation and close: a
// session request left before its answer is withdrawn by its request id, so the back end keeps
// nothing of it; a session whose tunnel runs is confirmed, so the back end keeps it.
#include "acceleration_workflow.h"
#include "api_client.h"

void AccelerationWorkflow::withdrawSessionRequest(quint64 requestTicket) {
  if (requestId_.isEmpty()) return;
  withdrawals_.insert(api_->withdrawSessionRequest(requestId_), requestTicket);
  requestId_.clear();
}

void AccelerationWorkflow::onRequestWithdrawn() {
  const quint64 ticket = api_->answering();
  if (!withdrawals_.contains(ticket)) return;
  // The back end holds nothing of the attempt and creates nothing for it any more: its answer,
  // should one still come, is not waited for (quit need not wait).
  orphanSessionTickets_.remove(withdrawals_.take(ticket));
  maybeQuitReady();
}

void AccelerationWorkflow::onRequestWithdrawFailed() {
  // A session the request still brings is closed when it arrives; one whose answer never comes
  // ends on the back end unconfirmed.
  if (withdrawals_.remove(api_->answering()) == 0) return;
  maybeQuitReady();
}

void AccelerationWorkflow::confirmSession() {
  confirmTicket_ = api_->confirmSession(sessionId_);
}

void AccelerationWorkflow::onSessionConfirmFailed() {
  if (confirmTicket_ == 0 || api_->answering() != confirmTicket_) return;
  confirmTicket_ = 0;
  if (++confirmTries_ >= kConfirmTries) return;
  QTimer::singleShot(confirmRetry_, this, [this, id = sessionId_] {
    if (phase_ == Phase::Accelerating && sessionId_ == id && confirmTicket_ == 0) confirmSession();
  });
}
