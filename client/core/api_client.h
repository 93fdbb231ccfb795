// The client's only gateway to the REST back end. Every operation sends one request and returns
// at once; its outcome arrives later on the GUI thread as exactly one of the signals below.
//
// Each operation returns a ticket (never 0). While a signal for a reply is being emitted,
// answering() names the ticket of the request it answers, so a receiver can tell a reply to the
// request it is waiting for from a late one.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

#include "node_prober.h"

class InstallerHold;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
namespace apiclient {
struct ReplyResult;
}

// Names the back end's address in place of the built-in one (the development back end, tests).
inline constexpr char kApiUrlVariable[] = "QUORVANE_API_URL";

// Every time bound a request to the back end has, by kind. Qt's transfer timeout ends a request
// that moves no byte for its inactivity bound; the deadline ends one that keeps trickling.
struct RequestTimeLimits {
  // Sign-in, profile, catalogue, sessions and the release check: small JSON answers, each over
  // within the deadline from the moment it is sent.
  std::chrono::milliseconds exchangeInactivity{10000};
  std::chrono::milliseconds exchangeDeadline{15000};
  // The installer download may take long on a slow line, but never stalls: every stretch must
  // bring stretchBytes more (or the rest), and the whole download ends by the ceiling.
  std::chrono::milliseconds downloadInactivity{30000};
  std::chrono::milliseconds downloadStretch{60000};
  qint64 downloadStretchBytes = 64 * 1024;
  std::chrono::milliseconds downloadCeiling{2 * 60 * 60 * 1000};
};

class ApiClient : public QObject {
  Q_OBJECT

 public:
  explicit ApiClient(QObject* parent = nullptr);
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

  // Client update.
  // Offered only when signed by one of the build's release keys (release_verifier.h).
  quint64 checkForUpdate();
  quint64 downloadUpdate(const QUrl& downloadUrl, const QString& sha256, qlonglong sizeBytes);
  // The installer UpdateDownloaded named, still held open as it was when its digest was checked;
  // null for any other path. Whoever starts it keeps the hold until the start has returned.
  std::unique_ptr<InstallerHold> takeVerifiedInstaller(const QString& installerPath);
  // Once started, the downloaded installer has done its work: it is deleted at the next start of
  // the client (not at once: while this copy quits, the installer still runs from the file).
  static void rememberStartedInstaller();
  // At a start: deletes the installer a previous run started; kept for the next start while it
  // cannot be deleted yet (it still runs). Nothing happens when none was started.
  static void removeStartedInstaller();

  // The ticket of the request whose reply is being delivered; 0 outside a reply's signal.
  quint64 answering() const { return answering_; }
  // Shorter bounds for tests.
  void setTimeLimits(const RequestTimeLimits& limits) { limits_ = limits; }
  const RequestTimeLimits& timeLimits() const { return limits_; }
  // How long a request may go without any byte moving before it is abandoned as timed out.
  void setTransferTimeout(int milliseconds);

 signals:
  void LoginSucceeded(QString account);
  void ProfileLoaded(QJsonObject profile);
  void GamesLoaded(QJsonArray games);
  void RegionsLoaded(QString gameId, QJsonArray regions);
  void NodesLoaded(QString gameId, QString regionId, QJsonArray nodes);
  void SessionCreated(QJsonObject session);
  void AccelerationFailed(QString message);
  void SessionStopped();
  void SessionRequestWithdrawn();
  void SessionRequestWithdrawFailed(QString message);
  void SessionConfirmed();
  void SessionConfirmFailed(QString message);
  void UpdateAvailable(QString version, QUrl downloadUrl, QString releaseNotes, bool mandatory,
                       QString sha256, qlonglong sizeBytes);
  void UpdateDownloadProgress(qlonglong received, qlonglong total);
  void UpdateDownloaded(QString installerPath);
  void UpdateDownloadFailed(QString message);
  void RequestFailed(QString message);

 private:
  QString deviceId() const;
  QUrl endpointUrl(const QString& path) const;
  // Same-origin redirects for a request to the back end.
  QNetworkRequest backEndRequest(const QString& path) const;
  enum class Verb { Get, Post, Delete };
  enum class RequestKind { Exchange, Download };
  // Every request goes out here, with its kind's time limits (RequestTimeLimits): the inactivity
  // bound on the request, the deadline on its reply.
  QNetworkReply* send(Verb verb, QNetworkRequest request, RequestKind kind = RequestKind::Exchange,
                      const QByteArray& body = QByteArray());
  // Bounds the reply's body and runs `handle` on its outcome with
  // answering() set to the new ticket.
  quint64 track(QNetworkReply* reply, std::function<void(const apiclient::ReplyResult&)> handle);
  quint64 nextTicket() { return ++lastTicket_; }
  // Digest of the saved installer, read through the hold kept for its start; then
  // UpdateDownloaded or UpdateDownloadFailed.
  void checkSavedInstaller(const QString& sha256);

  QNetworkAccessManager* network;
  QUrl baseUrl;
  QString accessToken;
  QString refreshToken;
  QHash<QString, QString> sessionTokens;  // session id -> the token that created it
  QHash<QString, QString> requestTokens;  // request id of a start under way -> its token
  quint64 lastTicket_ = 0;
  quint64 answering_ = 0;
  RequestTimeLimits limits_;
  QList<QByteArray> releaseKeys_;                     // the build's release public keys
  std::unique_ptr<InstallerHold> verifiedInstaller_;  // the last download, checked and held
};
