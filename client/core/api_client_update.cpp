// Release check and installer download.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QUrlQuery>
#include <memory>

#include "api_client.h"
#include "reply_handling.h"
#include "version_compare.h"

using namespace apiclient;

namespace {

QString updateDirectory() {
  return QDir::tempPath() + QStringLiteral("/Velmorante");
}

QString installerPath() {
  return updateDirectory() + QStringLiteral("/Velmorante-Update-Setup.exe");
}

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

quint64 ApiClient::checkForUpdate() {
  QUrl url = endpointUrl(QStringLiteral("/api/v1/client/releases/latest"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("channel"), QStringLiteral("stable"));
  query.addQueryItem(QStringLiteral("platform"), QStringLiteral("windows-x64"));
  url.setQuery(query);
  QNetworkRequest request(url);
  applyTransferRules(request, transferTimeoutMs_);
  return track(network->get(request), [this](const ReplyResult& result) {
    // Every outcome but a newer release stays silent: the check runs unasked at start-up.
    if (result.status != 200) return;
    const QJsonObject& release = result.object;
    const QString version = release.value(QLatin1String("version")).toString();
    if (!isNewerVersion(version, QCoreApplication::applicationVersion())) return;
    emit UpdateAvailable(
        version, QUrl(release.value(QLatin1String("download_url")).toString(), QUrl::TolerantMode),
        release.value(QLatin1String("release_notes")).toString(),
        release.value(QLatin1String("mandatory")).toBool(false),
        release.value(QLatin1String("sha256")).toString(),
        release.value(QLatin1String("size_bytes")).toInteger(0));
  });
}

quint64 ApiClient::downloadUpdate(const QUrl& downloadUrl, const QString& sha256,
                                  qlonglong sizeBytes) {
  const quint64 ticket = nextTicket();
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
  request.setTransferTimeout(transferTimeoutMs_);
  QNetworkReply* reply = network->get(request);
  connect(reply, &QNetworkReply::downloadProgress, this, &ApiClient::UpdateDownloadProgress);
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
    emit UpdateDownloaded(installerPath());
  });
  return ticket;
}
