/*
 * Sends requests to the back end and delivers their outcomes under numbered tickets. A request is
 * built on the configured base address and goes out through send(), which applies the time limits;
 * track() then caps the reply's body and runs the handler once it finishes. The handlers share
 * answering_, which holds a ticket only while that ticket's handler runs.
 */
#include "back_end_connection.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QUuid>

#include "reply_handling.h"

BackEndConnection::BackEndConnection(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)) {
  // Taken as given: only scheme and authority survive into requests (endpointUrl).
  const QString base = qEnvironmentVariableIsSet(kApiUrlVariable)
                           ? qEnvironmentVariable(kApiUrlVariable)
                           : QStringLiteral(QUORVANE_DEFAULT_API_URL);
  baseUrl_ = QUrl(base, QUrl::TolerantMode);
}

BackEndConnection::~BackEndConnection() = default;

QString BackEndConnection::deviceId() const {
  // Read from the settings on every use, never cached, so every instance agrees on one value.
  QSettings settings;
  // QSettings is built without names and takes the application's, so those must be set before the
  // first call or the id is filed elsewhere.
  QString id = settings.value(QStringLiteral("device/id")).toString();
  if (id.isEmpty()) {
    id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    settings.setValue(QStringLiteral("device/id"), id);
  }
  return id;
}

// A path in the base address is replaced, not extended: with a base path of /v1, asking for /games
// gives /games.
QUrl BackEndConnection::endpointUrl(const QString& path) const {
  QUrl url = baseUrl_;
  // Decoded mode: a "%" in the path is literal and the URL layer encodes what a path cannot carry.
  url.setPath(path, QUrl::DecodedMode);
  url.setQuery(QString());
  url.setFragment(QString());
  return url;
}

QNetworkRequest BackEndConnection::backEndRequest(const QString& path) const {
  QNetworkRequest request(endpointUrl(path));
  apiclient::allowSameOriginRedirects(request);
  return request;
}

void BackEndConnection::setTransferTimeout(int milliseconds) {
  // Applies to requests sent from now on. The deadlines stay: with 20000 here, an exchange still
  // ends at its default 15000.
  limits_.exchangeInactivity = std::chrono::milliseconds(milliseconds);
  limits_.downloadInactivity = std::chrono::milliseconds(milliseconds);
}

QNetworkReply* BackEndConnection::send(Verb verb, QNetworkRequest request, RequestKind kind,
                                       const QByteArray& body) {
  const bool download = kind == RequestKind::Download;
  request.setTransferTimeout(
      int((download ? limits_.downloadInactivity : limits_.exchangeInactivity).count()));
  QNetworkReply* reply = verb == Verb::Get    ? network_->get(request)
                         : verb == Verb::Post ? network_->post(request, body)
                                              : network_->deleteResource(request);
  if (download)
    apiclient::limitDownloadPace(reply, limits_.downloadStretch, limits_.downloadStretchBytes,
                                 limits_.downloadCeiling);
  else
    apiclient::limitDuration(reply, limits_.exchangeDeadline);
  return reply;
}

quint64 BackEndConnection::track(QObject* asker, QNetworkReply* reply,
                                 std::function<void(const apiclient::ReplyResult&)> handle) {
  const quint64 ticket = nextTicket();
  apiclient::limitBody(reply, apiclient::kMaxJsonReplyBytes);
  connect(reply, &QNetworkReply::finished, asker, [this, reply, ticket, handle] {
    const apiclient::ReplyResult result = apiclient::takeReply(reply);
    // Handlers can nest: if ticket 8 is answered inside the handler of 7, answering_ must return
    // to 7 afterwards, not to 0.
    const quint64 outer = answering_;
    answering_ = ticket;
    handle(result);
    answering_ = outer;
  });
  return ticket;
}

// The answer is delivered before the ticket is returned, so during emitAnswer the number can be
// had only from answering().
quint64 BackEndConnection::answerAtOnce(const std::function<void()>& emitAnswer) {
  const quint64 ticket = nextTicket();
  const quint64 outer = answering_;
  answering_ = ticket;
  emitAnswer();
  answering_ = outer;
  return ticket;
}
