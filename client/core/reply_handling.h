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

struct ReplyResult {
  int status = 0;  // 0 when the reply carries no HTTP status (refused, unresolved, TLS, abort)
  QJsonObject object;
};

// Reads the whole body, takes the HTTP status, schedules the reply for deletion and parses the
// body's top-level object. A body that is empty, not JSON or not an object gives an empty object.
ReplyResult takeReply(QNetworkReply* reply);

// The reply's "message" when it is a JSON string (an empty one included), else `fallback`.
QString failureMessage(const QJsonObject& object, const QString& fallback);

}  // namespace apiclient
