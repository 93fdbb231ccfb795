// Request and reply conventions shared by every ApiClient operation.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace apiclient {

// Content-Type "application/json"; set only on requests that carry a body.
void setJsonContentType(QNetworkRequest& request);

// "Authorization: Bearer <token>". With an empty token the value is "Bearer " alone, so the back
// end, not the client, decides how to answer an unauthorised call.
void setBearer(QNetworkRequest& request, const QString& accessToken);

// Compact serialisation: no spaces, no line breaks.
QByteArray compactJson(const QJsonObject& object);

// The most a JSON answer may hold; a longer one is abandoned as it arrives.
inline constexpr qint64 kMaxJsonReplyBytes = 4 * 1024 * 1024;

struct ReplyResult {
  int status = 0;  // 0 when the reply carries no HTTP status (refused, unresolved, TLS, abort)
  QJsonObject object;
  // Set when the client itself abandoned the transfer: a fixed text that replaces any default.
  QString abandonedText;
};

// Same-origin redirects only (credentials never follow a redirect to another host) and a limit
// on how long the transfer may stall.
void applyTransferRules(QNetworkRequest& request, int transferTimeoutMs);

// Aborts the reply once its body (announced or received) exceeds `maxBytes`; takeReply then
// reports it as too large.
void limitBody(QNetworkReply* reply, qint64 maxBytes);

// The text for a transfer the client abandoned (time limit or size limit), else empty.
QString abandonedText(const QNetworkReply* reply);

// Reads the whole body, takes the HTTP status, schedules the reply for deletion and parses the
// body's top-level object. A body that is empty, not JSON or not an object gives an empty object.
ReplyResult takeReply(QNetworkReply* reply);

// The reply's "message" when it is a JSON string (an empty one included), else `fallback`.
QString failureMessage(const QJsonObject& object, const QString& fallback);
// As above, but a transfer the client abandoned says so instead.
QString failureMessage(const ReplyResult& result, const QString& fallback);

}  // namespace apiclient
