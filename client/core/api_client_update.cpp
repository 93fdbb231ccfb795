// Release check and installer download.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QUrlQuery>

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

}  // namespace

void ApiClient::checkForUpdate() {
  QUrl url = endpointUrl(QStringLiteral("/api/v1/client/releases/latest"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("channel"), QStringLiteral("stable"));
  query.addQueryItem(QStringLiteral("platform"), QStringLiteral("windows-x64"));
  url.setQuery(query);
  QNetworkReply* reply = network->get(QNetworkRequest(url));
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    // Every outcome but a newer release stays silent: the check runs unasked at start-up.
    const ReplyResult result = takeReply(reply);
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

void ApiClient::downloadUpdate(const QUrl& downloadUrl, const QString& sha256,
                               qlonglong sizeBytes) {
  // Without an https source, a full digest and a size, nothing could be verified: refuse early.
  if (!downloadUrl.isValid() || downloadUrl.scheme() != QLatin1String("https") ||
      sha256.size() != 64 || sizeBytes < 1) {
    emit UpdateDownloadFailed(QStringLiteral("更新信息不完整"));
    return;
  }
  QNetworkReply* reply = network->get(QNetworkRequest(downloadUrl));
  connect(reply, &QNetworkReply::downloadProgress, this, &ApiClient::UpdateDownloadProgress);
  connect(reply, &QNetworkReply::finished, this, [this, reply, sha256, sizeBytes] {
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString errorText = reply->errorString();
    reply->deleteLater();

    if (status != 200 || body.size() != sizeBytes) {
      emit UpdateDownloadFailed(QStringLiteral("更新下载失败：%1").arg(errorText));
      return;
    }
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    if (digest.compare(sha256, Qt::CaseInsensitive) != 0) {
      emit UpdateDownloadFailed(QStringLiteral("更新文件校验失败，已停止安装"));
      return;
    }
    if (!QDir().mkpath(updateDirectory())) {
      emit UpdateDownloadFailed(QStringLiteral("无法创建更新临时目录"));
      return;
    }
    // Written beside the target and renamed over it only when complete, so a failed save leaves
    // any earlier installer untouched and never leaves a partial one.
    QSaveFile file(installerPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
      emit UpdateDownloadFailed(QStringLiteral("无法保存更新安装程序"));
      return;
    }
    emit UpdateDownloaded(installerPath());
  });
}
