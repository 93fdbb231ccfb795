// The client's only gateway to the REST back end. Every operation sends one request and returns
// at once; its outcome arrives later on the GUI thread as exactly one of the signals below.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

class ApiClient : public QObject {
  Q_OBJECT

 public:
  explicit ApiClient(QObject* parent = nullptr);

  // Sign-in, sign-out and the member profile.
  void login(const QString& account, const QString& password);
  bool isSignedIn() const;
  void signOut();
  void loadProfile();

  // Catalogue and acceleration sessions.
  void loadGames();
  void loadRegions(const QString& gameId);
  void loadNodes(const QString& gameId, const QString& regionId);
  void createSession(const QString& gameId, const QString& regionId, const QString& preferredNodeId,
                     const QString& clientPublicKey, int latencyMs);
  void stopSession(const QString& sessionId);

  // Client update.
  void checkForUpdate();
  void downloadUpdate(const QUrl& downloadUrl, const QString& sha256, qlonglong sizeBytes);

 signals:
  void LoginSucceeded(QString account);
  void ProfileLoaded(QJsonObject profile);
  void GamesLoaded(QJsonArray games);
  void RegionsLoaded(QString gameId, QJsonArray regions);
  void NodesLoaded(QString gameId, QString regionId, QJsonArray nodes);
  void SessionCreated(QJsonObject session);
  void AccelerationFailed(QString message);
  void SessionStopped();
  void UpdateAvailable(QString version, QUrl downloadUrl, QString releaseNotes, bool mandatory,
                       QString sha256, qlonglong sizeBytes);
  void UpdateDownloadProgress(qlonglong received, qlonglong total);
  void UpdateDownloaded(QString installerPath);
  void UpdateDownloadFailed(QString message);
  void RequestFailed(QString message);

 private:
  QString deviceId() const;
  QUrl endpointUrl(const QString& path) const;

  QNetworkAccessManager* network;
  QUrl baseUrl;
  QString accessToken;
  QString refreshToken;
};
