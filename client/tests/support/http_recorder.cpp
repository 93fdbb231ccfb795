/*
 * Reads HTTP/1.1 requests off local sockets, keeps a copy of each and writes back a prepared
 * reply. Bytes gather per socket in pending_ until onData() sees a whole request, which it appends
 * to requests_ and either answers or parks in held_ for release(). Both routes end in answer(),
 * which closes the connection, so a connection carries one request. The plain and the TLS
 * constructor differ only in the server object they hand to listen().
 */
#include "http_recorder.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

bool RecordedRequest::hasHeader(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// The first match wins when a name is repeated. An absent header and an empty one both give an
// empty array; hasHeader() tells them apart.
QByteArray RecordedRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

HttpRecorder::HttpRecorder(QObject* parent)
    : QObject(parent), server_(std::make_unique<QTcpServer>()) {
  listen();
}

HttpRecorder::HttpRecorder(const QString& certificatePath, const QString& keyPath, QObject* parent)
    : QObject(parent), tls_(true) {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificateChain(QSslCertificate::fromPath(certificatePath));
  QFile key(keyPath);
  if (key.open(QIODevice::ReadOnly)) configuration.setPrivateKey(QSslKey(&key, QSsl::Rsa));
  // Kept in a local of its own type first, because server_ is a plain QTcpServer pointer without
  // setSslConfiguration().
  auto server = std::make_unique<QSslServer>();
  server->setSslConfiguration(configuration);
  server_ = std::move(server);
  listen();
}

HttpRecorder::~HttpRecorder() {
  // Connections still open (held requests) close with the server, after the members their
  // handlers use are gone: they must not reach those handlers.
  for (QTcpSocket* socket : server_->findChildren<QTcpSocket*>()) socket->disconnect(this);
}

void HttpRecorder::listen() {
  // Port 0 lets the system pick a free port, which origin() reads back, so recorders can run side
  // by side.
  server_->listen(QHostAddress::LocalHost, 0);
  // Announced once a connection is ready, after the handshake for HTTPS.
  connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this,
          &HttpRecorder::onConnection);
}

QUrl HttpRecorder::origin() const {
  return QUrl(QStringLiteral("%1://127.0.0.1:%2")
                  .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
                  .arg(server_->serverPort()));
}

void HttpRecorder::onConnection() {
  // One signal may stand for several waiting connections, so the queue is drained.
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      // Without this, a later socket at the same address would inherit the leftover bytes.
      pending_.remove(socket);
      socket->deleteLater();
    });
  }
}

// Runs for each chunk and parses from the start of the buffer until the request is whole, so
// nothing is recorded or answered for a partial one.
void HttpRecorder::onData(QTcpSocket* socket) {
  QByteArray& buffer = pending_[socket];
  buffer += socket->readAll();
  const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
  if (headerEnd < 0) return;

  RecordedRequest request;
  const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
  const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
  request.method = requestLine.value(0);
  request.target = requestLine.value(1);
  qsizetype contentLength = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    QByteArray line = lines[i];
    // Only the line's own CR goes; other trailing whitespace stays in the recorded value.
    if (line.endsWith('\r')) line.chop(1);
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    QByteArray value = line.mid(colon + 1);
    while (value.startsWith(' ')) value.remove(0, 1);
    request.headers.append({line.left(colon), value});
    if (line.left(colon).compare("content-length", Qt::CaseInsensitive) == 0)
      contentLength = value.trimmed().toLongLong();
  }
  // The 4 is the blank line's CRLFCRLF: with headerEnd 60 and a content length of 10, 74 bytes are
  // needed.
  if (buffer.size() < headerEnd + 4 + contentLength) return;  // body still arriving
  request.body = buffer.mid(headerEnd + 4, contentLength);
  buffer.clear();
  requests_.append(request);

  // A responder, once set, overrides reply_ entirely; its nullopt means hold.
  const std::optional<CannedReply> reply = responder_ ? responder_(request) : reply_;
  if (reply)
    answer(socket, *reply);
  else
    held_.append({socket, request});
  // Emitted after the request is stored and answered or held, so a slot can already call
  // release().
  emit requestReceived();
}

void HttpRecorder::answer(QTcpSocket* socket, const CannedReply& reply) {
  QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " Canned\r\n";
  for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
  // A 204 has no body, so the length and type headers are left out and reply.body is ignored.
  if (reply.status != 204) {
    response += "Content-Type: " + reply.contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
  }
  response += "Connection: close\r\n\r\n";
  const QByteArray body = reply.status != 204 ? reply.body : QByteArray();
  if (dripEvery_.count() == 0 || body.isEmpty()) {
    socket->write(response + body);
    socket->disconnectFromHost();
    return;
  }
  socket->write(response);
  // Owned by the socket, so the drip ends if the client leaves. A 5-byte body at 2 bytes a tick
  // goes out as 2, 2 and 1, the first after one interval.
  auto* timer = new QTimer(socket);
  const int bytes = dripBytes_;
  connect(timer, &QTimer::timeout, socket,
          [socket, timer, body, bytes, sent = qsizetype(0)]() mutable {
            socket->write(body.mid(sent, bytes));
            sent += bytes;
            if (sent < body.size()) return;
            timer->stop();
            socket->disconnectFromHost();
          });
  timer->start(dripEvery_);
}

QList<RecordedRequest> HttpRecorder::held() const {
  QList<RecordedRequest> out;
  for (const auto& entry : held_) out.append(entry.second);
  return out;
}

// Taking the entry shifts later indexes down by one. If the client has gone, the QPointer is null
// and the entry is just dropped.
void HttpRecorder::release(int index, const CannedReply& reply) {
  const auto entry = held_.takeAt(index);
  if (entry.first) answer(entry.first, reply);
}
