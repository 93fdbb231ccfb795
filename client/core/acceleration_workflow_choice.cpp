// AccelerationWorkflow's sign-in and choice of game and region: the requests that come before a
// start, each matched to its answer by its ticket.
#include "acceleration_workflow.h"
#include "api_client.h"
#include "tunnel_keys.h"

// ---- Sign-in ----

void AccelerationWorkflow::signIn(const QString& account, const QString& password) {
  if (signIn_ == SignIn::SigningIn) return;
  signIn_ = SignIn::SigningIn;
  loginTicket_ = api_->login(account, password);
  emit changed();
}

void AccelerationWorkflow::onLoginSucceeded(const QString& account) {
  if (api_->answering() != loginTicket_ || loginTicket_ == 0) {
    // A sign-in the user has since left (signed out meanwhile): its token is not kept.
    if (signIn_ != SignIn::SignedIn) api_->signOut();
    return;
  }
  loginTicket_ = 0;
  signIn_ = SignIn::SignedIn;
  emit loginSucceeded(account);
  emit changed();
}

void AccelerationWorkflow::signOut() {
  // The back end is asked while every token is still at hand; ApiClient keeps the session's own.
  if (!abandon()) {
    // Nothing of ours runs: stop whatever tunnel the service has, as a sign-out always did.
    setPhase(Phase::Stopping);
    stopTicket_ = sendStop();
  }
  api_->signOut();
  signIn_ = SignIn::SignedOut;
  loginTicket_ = 0;
  clearGame();
  emit changed();
}

// ---- Choice ----

bool AccelerationWorkflow::dropAttemptInFlight() {
  if (phase_ == Phase::PreparingKeys) {
    keysJob_ = nullptr;  // its answer is stale from now on
  } else if (phase_ == Phase::RequestingSession) {
    orphanSessionTickets_.insert(sessionTicket_);
    withdrawSessionRequest(sessionTicket_);
    sessionTicket_ = 0;
  } else {
    return false;
  }
  forgetKeys();
  setPhase(Phase::Idle);
  return true;
}

void AccelerationWorkflow::selectGame(const QString& id, const QString& slug) {
  // A start still on its way belongs to the old game. A running tunnel stays: stop ends it.
  dropAttemptInFlight();
  gameId_ = id;
  gameSlug_ = slug;
  regionId_.clear();
  regionsTicket_ = 0;
  nodesTicket_ = 0;
  if (!isSignedIn()) {
    emit signInRequired();
    emit changed();
    return;
  }
  regionsTicket_ = api_->loadRegions(id);
  ownTickets_.insert(regionsTicket_);
  emit changed();
}

void AccelerationWorkflow::clearGame() {
  dropAttemptInFlight();
  gameId_.clear();
  gameSlug_.clear();
  regionId_.clear();
  regionsTicket_ = 0;
  nodesTicket_ = 0;
  emit changed();
}

void AccelerationWorkflow::selectRegion(const QString& id) {
  if (gameId_.isEmpty()) return;
  regionId_ = id;
  nodesTicket_ = api_->loadNodes(gameId_, id);
  ownTickets_.insert(nodesTicket_);
  emit changed();
}

void AccelerationWorkflow::onRegionsLoaded(const QString&, const QJsonArray& regions) {
  const quint64 ticket = api_->answering();
  ownTickets_.remove(ticket);
  if (ticket == 0 || ticket != regionsTicket_) return;
  regionsTicket_ = 0;
  emit regionsLoaded(regions);
}

void AccelerationWorkflow::onNodesLoaded(const QString&, const QString&, const QJsonArray& nodes) {
  const quint64 ticket = api_->answering();
  ownTickets_.remove(ticket);
  if (ticket == 0 || ticket != nodesTicket_) return;
  nodesTicket_ = 0;
  emit nodesLoaded(nodes);
  emit changed();
}
