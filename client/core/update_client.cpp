#include "update_client.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QUrlQuery>
#include <memory>

#include "installer_hold.h"
#include "release_verifier.h"
#include "reply_handling.h"

using namespace apiclient;

namespace {

// The user's own data folder: a folder other users can write (the shared temporary folder on
// some systems) would let them replace the installer between its check and its start.
QString updateDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
         QStringLiteral("/updates");
}

QString installerPath() {
  return updateDirectory() + QStringLiteral("/Velmorante-Update-Setup.exe");
}

// Set while a started installer waits to be deleted.
const QString kInstallerStartedKey = QStringLiteral("update/installerStarted");

// One download in flight: the bytes go straight into a file beside the target (QSaveFile) and
// through the digest, so the installer is never held in memory and a partial one never replaces
// anything.
struct Download {
  QSaveFile file{installerPath()};
  QCryptographicHash digest{QCryptographicHash::Sha256};
  qint64 received = 0;
  bool tooLarge = false;
  bool writeFailed = false;
};

}  // namespace

UpdateClient::UpdateClient(QObject* parent) : UpdateClient(new BackEndConnection, parent) {
  connection_->setParent(this);
}

UpdateClient::UpdateClient(BackEndConnection* connection, QObject* parent)
    : QObject(parent), connection_(connection), releaseKeys_(builtInReleaseKeys()) {}

UpdateClient::~UpdateClient() = default;

quint64 UpdateClient::checkForUpdate() {
  QUrl url = connection_->endpointUrl(QStringLiteral("/api/v1/client/releases/latest"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("channel"), QLatin1String(kReleaseChannel));
  query.addQueryItem(QStringLiteral("platform"), QLatin1String(kReleasePlatform));
  url.setQuery(query);
  QNetworkRequest request(url);
  allowSameOriginRedirects(request);
  return connection_->track(
      this, connection_->send(Verb::Get, request), [this](const ReplyResult& result) {
        // Every outcome but a verified, newer release stays silent: the check runs unasked at
        // start-up. Only the log says why.
        if (result.status != 200) {
          qCInfo(lcUpdate) << "no update: the release check answered" << result.status;
          return;
        }
        const ReleaseVerdict verdict =
            verifyRelease(result.object, releaseKeys_, QDateTime::currentDateTimeUtc(),
                          QCoreApplication::applicationVersion());
        if (!verdict.offer) {
          qCInfo(lcUpdate).noquote() << "no update:" << verdict.reason;
          return;
        }
        const ReleaseOffer& offer = *verdict.offer;
        emit UpdateAvailable(offer.version, offer.downloadUrl, offer.releaseNotes, offer.mandatory,
                             offer.sha256, offer.sizeBytes);
      });
}

quint64 UpdateClient::downloadUpdate(const QUrl& downloadUrl, const QString& sha256,
                                     qlonglong sizeBytes) {
  const quint64 ticket = connection_->nextTicket();
  // An earlier download's hold goes: on Windows it would keep the new file from replacing it.
  verifiedInstaller_.reset();
  // Without an https source, a full digest and a size, nothing could be verified: refuse early.
  if (!downloadUrl.isValid() || downloadUrl.scheme() != QLatin1String("https") ||
      sha256.size() != 64 || sizeBytes < 1) {
    emit UpdateDownloadFailed(tr("更新信息不完整"));
    return ticket;
  }
  if (!QDir().mkpath(updateDirectory())) {
    emit UpdateDownloadFailed(tr("无法创建更新临时目录"));
    return ticket;
  }
  auto download = std::make_shared<Download>();
  if (!download->file.open(QIODevice::WriteOnly)) {
    emit UpdateDownloadFailed(tr("无法保存更新安装程序"));
    return ticket;
  }

  QNetworkRequest request(downloadUrl);
  // The download carries no credential, and release files are often served from another host:
  // redirects are followed as long as they stay on https.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = connection_->send(Verb::Get, request, RequestKind::Download);
  connect(reply, &QNetworkReply::downloadProgress, this, &UpdateClient::UpdateDownloadProgress);
  connect(reply, &QNetworkReply::readyRead, this, [reply, download, sizeBytes] {
    if (download->tooLarge || download->writeFailed) return;
    const QByteArray chunk = reply->readAll();
    download->received += chunk.size();
    // Not one byte beyond the announced size is kept: the transfer ends here.
    if (download->received > sizeBytes) {
      download->tooLarge = true;
      reply->abort();
      return;
    }
    download->digest.addData(chunk);
    if (download->file.write(chunk) != chunk.size()) {
      download->writeFailed = true;
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, download, sha256, sizeBytes] {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString errorText = reply->errorString();
    const QString abandoned = download->tooLarge ? QString() : abandonedText(reply);
    reply->deleteLater();

    if (download->writeFailed) {
      download->file.cancelWriting();
      emit UpdateDownloadFailed(tr("无法保存更新安装程序"));
      return;
    }
    if (download->tooLarge || status != 200 || download->received != sizeBytes) {
      download->file.cancelWriting();
      emit UpdateDownloadFailed(tr("更新下载失败：%1")
                                    .arg(download->tooLarge ? tr("文件大小与发布信息不符")
                                         : abandoned.isEmpty() ? errorText
                                                               : abandoned));
      return;
    }
    const QString digest = QString::fromLatin1(download->digest.result().toHex());
    if (digest.compare(sha256, Qt::CaseInsensitive) != 0) {
      download->file.cancelWriting();
      emit UpdateDownloadFailed(tr("更新文件校验失败，已停止安装"));
      return;
    }
    if (!download->file.commit()) {
      emit UpdateDownloadFailed(tr("无法保存更新安装程序"));
      return;
    }
    // Only the owner may touch it; outside Windows it also runs as a program.
    QFile::setPermissions(installerPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    checkSavedInstaller(sha256);
  });
  return ticket;
}

void UpdateClient::checkSavedInstaller(const QString& sha256) {
  // The check that counts reads the saved file through the handle that then stays open until the
  // installer has started. On a worker thread: the GUI thread never waits on the disk.
  struct Check {
    std::unique_ptr<InstallerHold> hold;
    QByteArray digest;
  };
  auto check = std::make_shared<Check>();
  check->hold = InstallerHold::open(installerPath());
  if (!check->hold) {
    emit UpdateDownloadFailed(tr("更新文件校验失败，已停止安装"));
    return;
  }
  QThread* worker = QThread::create([check] { check->digest = check->hold->sha256Hex(); });
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  connect(worker, &QThread::finished, this, [this, check, sha256] {
    if (QString::fromLatin1(check->digest).compare(sha256, Qt::CaseInsensitive) != 0) {
      emit UpdateDownloadFailed(tr("更新文件校验失败，已停止安装"));
      return;
    }
    verifiedInstaller_ = std::move(check->hold);
    emit UpdateDownloaded(verifiedInstaller_->path());
  });
  worker->start();
}

std::unique_ptr<InstallerHold> UpdateClient::takeVerifiedInstaller(const QString& installerPath) {
  if (!verifiedInstaller_ || verifiedInstaller_->path() != installerPath) return nullptr;
  return std::move(verifiedInstaller_);
}

void UpdateClient::rememberStartedInstaller() {
  QSettings().setValue(kInstallerStartedKey, true);
}

void UpdateClient::removeStartedInstaller() {
  QSettings settings;
  if (!settings.value(kInstallerStartedKey).toBool()) return;
  if (!QFile::exists(installerPath()) || QFile::remove(installerPath()))
    settings.remove(kInstallerStartedKey);
}
