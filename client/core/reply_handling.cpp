#include "reply_handling.h"

#include <QJsonDocument>
#include <QNetworkReply>

namespace apiclient {

void setJsonContentType(QNetworkRequest& request) {
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
}

void setBearer(QNetworkRequest& request, const QString& accessToken) {
  request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + accessToken.toUtf8());
}

QByteArray compactJson(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

ReplyResult takeReply(QNetworkReply* reply) {
  const QByteArray body = reply->readAll();
  ReplyResult result;
  result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  reply->deleteLater();
  result.object = QJsonDocument::fromJson(body).object();
  return result;
}

QString failureMessage(const QJsonObject& object, const QString& fallback) {
  const QJsonValue message = object.value(QLatin1String("message"));
  return message.isString() ? message.toString() : fallback;
}

}  // namespace apiclient
