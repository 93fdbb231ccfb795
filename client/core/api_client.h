// The back end's sign-in, member profile, catalogue and acceleration sessions (the client update
// is UpdateClient's; both send through a BackEndConnection). Every operation sends one request and
// returns at once; its outcome arrives later on the GUI thread as exactly one signal of the
// operation's own pair (a success and a failure signal), so a failure reaches only those who asked
// for that kind of request, never a shared failure signal.
//
// Each operation returns a ticket (never 0, unique on its connection). While a signal for a reply
// is being emitted, answering() names the ticket of the request it answers, so a receiver can tell
// a reply to the request it is waiting for from a late one, or from another asker's.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include "back_end_connection.h"
#include "node_prober.h"

class ApiClient : public QObject {
  Q_OBJECT

 public:
  // With a connection of its own.
  explicit ApiClient(QObject* parent = nullptr);
  // Through `connection`, shared with the other clients of the back end (UpdateClient).
  explicit ApiClient(BackEndConnection* connection, QObject* parent = nullptr);
  ~ApiClient() override;

  // Sign-in, sign-out and the member profile.
  quint64 login(const QString& account, const QString& password);
  bool isSignedIn() const;
  // Forgets the sign-in. Sessions still open keep the token they were created with, so that they
  // can still be closed.
  void signOut();
  quint64 loadProfile();

  // Catalogue and acceleration sessions.
  quint64 loadGames();
  quint64 loadRegions(const QString& gameId);
  quint64 loadNodes(const QString& gameId, const QString& regionId);
  // `probes`: this computer's measurements of the region's nodes (sessionProbes). `requestId`
  // (newSessionRequestId(), one per start attempt; empty: none sent) lets the attempt be withdrawn
  // before its answer has come.
  quint64 createSession(const QString& gameId, const QString& regionId,
                        const QString& preferredNodeId, const QString& clientPublicKey,
                        const QList<NodeProbe>& probes = {}, const QString& requestId = QString());
  // Sent with the token the session was created with (the current one for a session unknown to
  // this client), also after a sign-out or under another account.
  quint64 stopSession(const QString& sessionId);
  // 32 lower-case hexadecimal digits from the system's secure random source.
  static QString newSessionRequestId();
  // Ends whatever session the request `requestId` created, or keeps the back end from creating
  // it; sent with the token of that request. Later SessionRequestWithdrawn or
  // SessionRequestWithdrawFailed.
  quint64 withdrawSessionRequest(const QString& requestId);
  // The tunnel runs: the back end keeps the session. Later SessionConfirmed or
  // SessionConfirmFailed.
  quint64 confirmSession(const QString& sessionId);

  // The ticket of the request whose reply is being delivered; 0 outside a reply's signal.
  quint64 answering() const { return connection_->answering(); }
  // The connection its requests go through (time limits, tickets).
  BackEndConnection* connection() const { return connection_; }

 signals:
  void LoginSucceeded(QString account);
  void LoginFailed(QString message);
  void ProfileLoaded(QJsonObject profile);
  void ProfileFailed(QString message);
  void GamesLoaded(QJsonArray games);
  void GamesFailed(QString message);
  void RegionsLoaded(QString gameId, QJsonArray regions);
  void RegionsFailed(QString gameId, QString message);
  void NodesLoaded(QString gameId, QString regionId, QJsonArray nodes);
  void NodesFailed(QString gameId, QString regionId, QString message);
  void SessionCreated(QJsonObject session);
  void AccelerationFailed(QString message);  // the session was not created
  void SessionStopped();
  void SessionStopFailed(QString sessionId, QString message);
  void SessionRequestWithdrawn();
  void SessionRequestWithdrawFailed(QString message);
  void SessionConfirmed();
  void SessionConfirmFailed(QString message);

 private:
  using Verb = BackEndConnection::Verb;
  using RequestKind = BackEndConnection::RequestKind;

  BackEndConnection* connection_;
  QString accessToken;
  QString refreshToken;
  QHash<QString, QString> sessionTokens;  // session id -> the token that created it
  QHash<QString, QString> requestTokens;  // request id of a start under way -> its token
};
