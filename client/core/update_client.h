// The client update: the release check, the installer's download and its verification. It sends
// through the BackEndConnection it shares with ApiClient, so its tickets and answering() are of
// the same kind. Every outcome arrives later on the GUI thread as a signal.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

#include "back_end_connection.h"

class InstallerHold;

class UpdateClient : public QObject {
  Q_OBJECT

 public:
  // With a connection of its own.
  explicit UpdateClient(QObject* parent = nullptr);
  // Through `connection`, shared with the other clients of the back end (ApiClient).
  explicit UpdateClient(BackEndConnection* connection, QObject* parent = nullptr);
  ~UpdateClient() override;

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
  quint64 answering() const { return connection_->answering(); }
  // The connection its requests go through (time limits, tickets).
  BackEndConnection* connection() const { return connection_; }

 signals:
  void UpdateAvailable(QString version, QUrl downloadUrl, QString releaseNotes, bool mandatory,
                       QString sha256, qlonglong sizeBytes);
  void UpdateDownloadProgress(qlonglong received, qlonglong total);
  void UpdateDownloaded(QString installerPath);
  void UpdateDownloadFailed(QString message);

 private:
  using Verb = BackEndConnection::Verb;
  using RequestKind = BackEndConnection::RequestKind;

  // Digest of the saved installer, read through the hold kept for its start; then
  // UpdateDownloaded or UpdateDownloadFailed.
  void checkSavedInstaller(const QString& sha256);

  BackEndConnection* connection_;
  QList<QByteArray> releaseKeys_;                     // the build's release public keys
  std::unique_ptr<InstallerHold> verifiedInstaller_;  // the last download, checked and held
};
