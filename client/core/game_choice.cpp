/*
 * Turns a choice of game or region into a request and lets through only the answer to the latest
 * one. Each load stores its ticket, and the handlers compare it with the ticket being answered. If
 * game A's regions were asked for under ticket 5 and game B's under 6, the answer to 5 no longer
 * matches and is dropped.
 */
#include "game_choice.h"

#include "api_client.h"
#include "sign_in.h"

GameChoice::GameChoice(ApiClient* api, const SignIn* signIn, QObject* parent)
    : QObject(parent), api_(api), signIn_(signIn) {
  connect(api_, &ApiClient::RegionsLoaded, this,
          [this](const QString&, const QJsonArray& regions) { onRegionsLoaded(regions); });
  connect(
      api_, &ApiClient::NodesLoaded, this,
      [this](const QString&, const QString&, const QJsonArray& nodes) { onNodesLoaded(nodes); });
  connect(api_, &ApiClient::RegionsFailed, this,
          [this](const QString&, const QString& message) { onFailed(message); });
  connect(api_, &ApiClient::NodesFailed, this,
          [this](const QString&, const QString&, const QString& message) { onFailed(message); });
}

void GameChoice::selectGame(const QString& id, const QString& slug) {
  gameId_ = id;
  gameSlug_ = slug;
  regionId_.clear();
  // Forgotten before gameChanged goes out, so answers for the old game are already stale, even if
  // signed out and no new request follows.
  regionsTicket_ = 0;
  nodesTicket_ = 0;
  emit gameChanged();
  if (!signIn_->isSignedIn()) {
    emit signInRequired();
    return;
  }
  regionsTicket_ = api_->loadRegions(id);
}

void GameChoice::clearGame() {
  gameId_.clear();
  gameSlug_.clear();
  regionId_.clear();
  regionsTicket_ = 0;
  nodesTicket_ = 0;
  emit gameChanged();
}

void GameChoice::selectRegion(const QString& id) {
  if (gameId_.isEmpty()) return;
  regionId_ = id;
  nodesTicket_ = api_->loadNodes(gameId_, id);
}

void GameChoice::onRegionsLoaded(const QJsonArray& regions) {
  const quint64 ticket = api_->answering();
  // Zero means both "nothing awaited" and "no reply being delivered", so equality alone would
  // accept 0 == 0.
  if (ticket == 0 || ticket != regionsTicket_) return;
  // Cleared before the signal, so a receiver that chooses again from its slot keeps its new
  // ticket.
  regionsTicket_ = 0;
  emit regionsLoaded(regions);
}

void GameChoice::onNodesLoaded(const QJsonArray& nodes) {
  const quint64 ticket = api_->answering();
  if (ticket == 0 || ticket != nodesTicket_) return;
  nodesTicket_ = 0;
  emit nodesLoaded(nodes);
}

void GameChoice::onFailed(const QString& message) {
  const quint64 ticket = api_->answering();
  if (ticket == 0 || (ticket != regionsTicket_ && ticket != nodesTicket_)) return;
  if (ticket == regionsTicket_) regionsTicket_ = 0;
  if (ticket == nodesTicket_) nodesTicket_ = 0;
  emit failed(message);
}
