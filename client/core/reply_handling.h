// Request and reply conventions shared by every request to the back end.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <chrono>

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

// Same-origin redirects only: credentials never follow a redirect to another host.
void allowSameOriginRedirects(QNetworkRequest& request);

// Aborts the reply once `deadline` has passed, however steadily its bytes trickle in; takeReply
// then reports it as timed out.
void limitDuration(QNetworkReply* reply, std::chrono::milliseconds deadline);

// A download's pace: aborts the reply when a `stretch` passes without `stretchBytes` more arriving
// (or the rest, when less is left), or when the whole transfer outlasts `ceiling`.
void limitDownloadPace(QNetworkReply* reply, std::chrono::milliseconds stretch, qint64 stretchBytes,
                       std::chrono::milliseconds ceiling);

// Aborts the reply once its body (announced or received) exceeds `maxBytes`; takeReply then
// reports it as too large.
void limitBody(QNetworkReply* reply, qint64 maxBytes);

// The text for a transfer the client abandoned (a time bound or the size limit), else empty.
QString abandonedText(const QNetworkReply* reply);

// Reads the whole body, takes the HTTP status, schedules the reply for deletion and parses the
// body's top-level object. A body that is empty, not JSON or not an object gives an empty object.
ReplyResult takeReply(QNetworkReply* reply);

// The reply's "message" when it is a JSON string (an empty one included), else `fallback`.
QString failureMessage(const QJsonObject& object, const QString& fallback);
// As above, but a transfer the client abandoned says so instead.
QString failureMessage(const ReplyResult& result, const QString& fallback);

}  // namespace apiclient
