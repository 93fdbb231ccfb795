/*
 * Prepares requests and turns finished replies into results. The transfer rules go on a request
 * before it is sent, limitBody() on the reply while it is still arriving, and takeReply() comes
 * last because it schedules the reply for deletion. An oversized reply is marked with a dynamic
 * property, which is how abandonedText() later tells a size abort from a timeout.
 */
#include "reply_handling.h"

#include <QCoreApplication>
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

namespace {

const char kTooLargeProperty[] = "quorvaneBodyTooLarge";

}  // namespace

void applyTransferRules(QNetworkRequest& request, int transferTimeoutMs) {
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::SameOriginRedirectPolicy);
  request.setTransferTimeout(transferTimeoutMs);
}

void limitBody(QNetworkReply* reply, qint64 maxBytes) {
  const auto check = [reply, maxBytes](qint64 size) {
    // A body of exactly maxBytes is allowed. The property test keeps a reply from being aborted
    // twice when more progress signals follow.
    if (size <= maxBytes || reply->property(kTooLargeProperty).toBool()) return;
    // Marked before abort(), because abort() can run the finished handlers before it returns and
    // they need to see the mark.
    reply->setProperty(kTooLargeProperty, true);
    reply->abort();
  };
  // Refuses by the announced length before the body arrives. Without a Content-Length header the
  // value reads as 0 and passes, leaving the count of received bytes below to enforce the limit.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, check] {
    check(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [check](qint64 received, qint64) { check(received); });
}

QString abandonedText(const QNetworkReply* reply) {
  // Tested first: a size abort also sets OperationCanceledError and would otherwise be reported as
  // a timeout.
  if (reply->property(kTooLargeProperty).toBool())
    return QCoreApplication::translate("ReplyHandling", "服务器响应异常（内容过大），请稍后重试");
  // The client aborts a reply only for its size or when the transfer limit ran out.
  if (reply->error() == QNetworkReply::OperationCanceledError ||
      reply->error() == QNetworkReply::TimeoutError)
    return QCoreApplication::translate("ReplyHandling", "服务器长时间无响应，请检查网络后重试");
  return {};
}

ReplyResult takeReply(QNetworkReply* reply) {
  // An aborted reply is closed, and reading a closed device yields only a warning and no data.
  const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
  ReplyResult result;
  result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  result.abandonedText = abandonedText(reply);
  // Deferred deletion lets this be called from the reply's own signal handlers, and keeps the
  // reply valid until control returns to the event loop.
  reply->deleteLater();
  // An abandoned transfer is a failure whatever status it had; its partial body is never read.
  if (!result.abandonedText.isEmpty())
    result.status = 0;
  else
    result.object = QJsonDocument::fromJson(body).object();
  return result;
}

QString failureMessage(const QJsonObject& object, const QString& fallback) {
  // A body that did not parse has become an empty object by now, so it too ends in the fallback.
  const QJsonValue message = object.value(QLatin1String("message"));
  return message.isString() ? message.toString() : fallback;
}

QString failureMessage(const ReplyResult& result, const QString& fallback) {
  if (!result.abandonedText.isEmpty()) return result.abandonedText;
  return failureMessage(result.object, fallback);
}

}  // namespace apiclient
