// The game and region the user chose, and the back end's lists for them. Each request is matched
// to its answer by its ticket: an answer, or a failure, for a game or region no longer chosen is
// dropped without a word.
#pragma once

#include <QJsonArray>
#include <QObject>
#include <QString>

class ApiClient;
class SignIn;

class GameChoice : public QObject {
  Q_OBJECT

 public:
  GameChoice(ApiClient* api, const SignIn* signIn, QObject* parent = nullptr);

  QString gameId() const { return gameId_; }
  QString gameSlug() const { return gameSlug_; }
  QString regionId() const { return regionId_; }

  // A game's regions are asked for at once; signed out, nothing is asked (signInRequired).
  void selectGame(const QString& id, const QString& slug);
  void clearGame();
  void selectRegion(const QString& id);

 signals:
  // Another game was chosen, or none: whatever was under way for the old one is over.
  void gameChanged();
  void signInRequired();
  void regionsLoaded(const QJsonArray& regions);  // for the current game only
  void nodesLoaded(const QJsonArray& nodes);      // for the current game and region only
  // The current game's regions or nodes did not come; `message` says why.
  void failed(const QString& message);

 private:
  void onRegionsLoaded(const QJsonArray& regions);
  void onNodesLoaded(const QJsonArray& nodes);
  void onFailed(const QString& message);

  ApiClient* api_;
  const SignIn* signIn_;
  QString gameId_;
  QString gameSlug_;
  QString regionId_;
  quint64 regionsTicket_ = 0;
  quint64 nodesTicket_ = 0;
};
