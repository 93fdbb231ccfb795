/*
 * Prepares requests, bounds how long and how large a reply may grow, and turns a finished reply
 * into a status with a JSON object. A limit that is exceeded notes its reason as a property on the
 * reply and then aborts it; abandonedText() reads that property back, and takeReply() uses it to
 * tell an abandoned transfer from an ordinary failure. The limits are attached to a live reply,
 * before takeReply() schedules it for deletion.
 */
#include "reply_handling.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimer>
#include <memory>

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
// The text of a time bound that ended the transfer.
const char kOutOfTimeProperty[] = "quorvaneOutOfTime";

void abandonForTime(QNetworkReply* reply, const QString& text) {
  if (reply->isFinished()) return;
  // Set before abort(), which emits finished(): a handler running inside that signal must already
  // find the text.
  reply->setProperty(kOutOfTimeProperty, text);
  reply->abort();
}

QTimer* startSingleShot(QNetworkReply* reply, std::chrono::milliseconds after,
                        const QString& text) {
  // Owned by the reply, so the timer cannot outlive it; it is also stopped on finished(), since a
  // finished reply may linger before deletion.
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, reply, [reply, text] { abandonForTime(reply, text); });
  QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
  timer->start(after);
  return timer;
}

}  // namespace

void allowSameOriginRedirects(QNetworkRequest& request) {
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::SameOriginRedirectPolicy);
}

// This timer is never restarted, so progress does not extend the deadline.
void limitDuration(QNetworkReply* reply, std::chrono::milliseconds deadline) {
  startSingleShot(reply, deadline,
                  QCoreApplication::translate("ReplyHandling", "服务器响应超时，请检查网络后重试"));
}

void limitDownloadPace(QNetworkReply* reply, std::chrono::milliseconds stretch, qint64 stretchBytes,
                       std::chrono::milliseconds ceiling) {
  // Two timers run side by side: this one is restarted whenever enough bytes arrive, the ceiling's
  // is not.
  QTimer* pace = startSingleShot(
      reply, stretch,
      QCoreApplication::translate("ReplyHandling", "下载速度过慢，请检查网络后重试"));
  startSingleShot(reply, ceiling,
                  QCoreApplication::translate("ReplyHandling", "下载时间过长，请检查网络后重试"));
  // Each stretch starts where the last one's bytes were reached.
  auto reached = std::make_shared<qint64>(0);
  QObject::connect(reply, &QNetworkReply::downloadProgress, pace,
                   [pace, reached, stretchBytes](qint64 received, qint64 total) {
                     // With a stretch of 1000 bytes and a total of 2500, the timer restarts at
                     // 1000 and 2000, and then only the last 500 are asked for. An unknown total
                     // is not positive and asks for the full stretch each time.
                     const qint64 needed =
                         total > 0 ? qMin(stretchBytes, total - *reached) : stretchBytes;
                     // A timer that has fired or been stopped must not be started again by late
                     // progress.
                     if (received - *reached < needed || !pace->isActive()) return;
                     *reached = received;
                     // start() without an argument reuses the interval of the first start.
                     pace->start();
                   });
}

void limitBody(QNetworkReply* reply, qint64 maxBytes) {
  const auto check = [reply, maxBytes](qint64 size) {
    // A body of exactly `maxBytes` passes. The property also keeps a second signal from aborting
    // the reply again.
    if (size <= maxBytes || reply->property(kTooLargeProperty).toBool()) return;
    reply->setProperty(kTooLargeProperty, true);
    reply->abort();
  };
  // Catches an announced length before the body arrives. A missing header converts to 0 and
  // passes, which leaves the check to the bytes received below.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, check] {
    check(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [check](qint64 received, qint64) { check(received); });
}

// The noted reasons come first because abort() itself leaves OperationCanceledError, which would
// otherwise read as inactivity.
QString abandonedText(const QNetworkReply* reply) {
  if (reply->property(kTooLargeProperty).toBool())
    return QCoreApplication::translate("ReplyHandling", "服务器响应异常（内容过大），请稍后重试");
  const QString outOfTime = reply->property(kOutOfTimeProperty).toString();
  if (!outOfTime.isEmpty()) return outOfTime;
  // Otherwise the client aborts a reply only when Qt's inactivity bound ran out.
  if (reply->error() == QNetworkReply::OperationCanceledError ||
      reply->error() == QNetworkReply::TimeoutError)
    return QCoreApplication::translate("ReplyHandling", "服务器长时间无响应，请检查网络后重试");
  return {};
}

ReplyResult takeReply(QNetworkReply* reply) {
  // An aborted reply may already be closed, and reading a closed device gives nothing but a
  // warning.
  const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
  ReplyResult result;
  // A missing attribute converts to 0, the value for a reply without an HTTP status.
  result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  result.abandonedText = abandonedText(reply);
  // Deletion waits for the event loop, so this may be called from the reply's own finished()
  // handler; the pointer must not be kept beyond that.
  reply->deleteLater();
  // An abandoned transfer is a failure whatever status it had; its partial body is never read.
  if (!result.abandonedText.isEmpty())
    result.status = 0;
  else
    result.object = QJsonDocument::fromJson(body).object();
  return result;
}

QString failureMessage(const QJsonObject& object, const QString& fallback) {
  const QJsonValue message = object.value(QLatin1String("message"));
  return message.isString() ? message.toString() : fallback;
}

// The abandoned text goes first: takeReply() leaves the object empty in that case, so the other
// overload could give only the fallback.
QString failureMessage(const ReplyResult& result, const QString& fallback) {
  if (!result.abandonedText.isEmpty()) return result.abandonedText;
  return failureMessage(result.object, fallback);
}

}  // namespace apiclient
