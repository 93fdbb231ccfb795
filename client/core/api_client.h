// The client's only gateway to the REST back end. Every operation sends one request and returns
// at once; its outcome arrives later on the GUI thread as exactly one signal of the operation's
// own pair (a success and a failure signal), so a failure reaches only those who asked for that
// kind of request, never a shared failure signal.
//
// Each operation returns a ticket (never 0). While a signal for a reply is being emitted,
// answering() names the ticket of the request it answers, so a receiver can tell a reply to the
// request it is waiting for from a late one, or from another asker's.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class InstallerHold;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
namespace apiclient {
struct ReplyResult;
}

// Names the back end's address in place of the built-in one (the development back end, tests).
inline constexpr char kApiUrlVariable[] = "QUORVANE_API_URL";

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
  quint64 createSession(const QString& gameId, const QString& regionId,
                        const QString& preferredNodeId, const QString& clientPublicKey,
                        int latencyMs);
  // Sent with the token the session was created with (the current one for a session unknown to
  // this client), also after a sign-out or under another account.
  quint64 stopSession(const QString& sessionId);

  // Client update.
  // Offered only when signed by one of the build's release keys (release_verifier.h).
  quint64 checkForUpdate();
  quint64 downloadUpdate(const QUrl& downloadUrl, const QString& sha256, qlonglong sizeBytes);
  // The installer UpdateDownloaded named, still held open as it was when its digest was checked;
  // null for any other path. Whoever starts it keeps the hold until the start has returned.
  std::unique_ptr<InstallerHold> takeVerifiedInstaller(const QString& installerPath);

  // The ticket of the request whose reply is being delivered; 0 outside a reply's signal.
  quint64 answering() const { return answering_; }
  // How long a request may go without any byte moving before it is abandoned as timed out.
  void setTransferTimeout(int milliseconds) { transferTimeoutMs_ = milliseconds; }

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
  void UpdateAvailable(QString version, QUrl downloadUrl, QString releaseNotes, bool mandatory,
                       QString sha256, qlonglong sizeBytes);
  void UpdateDownloadProgress(qlonglong received, qlonglong total);
  void UpdateDownloaded(QString installerPath);
  void UpdateDownloadFailed(QString message);

 private:
  QString deviceId() const;
  QUrl endpointUrl(const QString& path) const;
  // Time limit and same-origin redirects for a request to the back end.
  QNetworkRequest backEndRequest(const QString& path) const;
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
  quint64 lastTicket_ = 0;
  quint64 answering_ = 0;
  int transferTimeoutMs_ = 15000;
  QList<QByteArray> releaseKeys_;                     // the build's release public keys
  std::unique_ptr<InstallerHold> verifiedInstaller_;  // the last download, checked and held
};
