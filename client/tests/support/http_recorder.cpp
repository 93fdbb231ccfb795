/*
 * Collects bytes per connection until a whole request is in, records it, and then either answers
 * it and closes the connection or keeps it for a later release. The work is done in signal
 * handlers on the owner's event loop, so no locks are used and a test has to let that loop run for
 * requests to arrive.
 */
#include "http_recorder.h"

#include <QTcpSocket>

bool RecordedRequest::hasHeader(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QByteArray RecordedRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    // With repeated headers the first value wins. An absent header and an empty one both give an
    // empty result; hasHeader() tells them apart.
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

HttpRecorder::HttpRecorder(QObject* parent) : QObject(parent) {
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, &HttpRecorder::onConnection);
}

HttpRecorder::~HttpRecorder() {
  // Connections still open (held requests) close with the server, after the members their
  // handlers use are gone: they must not reach those handlers.
  for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) socket->disconnect(this);
}

QUrl HttpRecorder::origin() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
}

void HttpRecorder::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      pending_.remove(socket);
      // Deletion is deferred because the socket is still emitting its signal. Held entries for it
      // then turn null through their QPointer.
      socket->deleteLater();
    });
  }
}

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
    if (line.endsWith('\r')) line.chop(1);
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    QByteArray value = line.mid(colon + 1);
    while (value.startsWith(' ')) value.remove(0, 1);
    request.headers.append({line.left(colon), value});
    if (line.left(colon).compare("content-length", Qt::CaseInsensitive) == 0)
      contentLength = value.trimmed().toLongLong();
  }
  // With headerEnd at 50 and a Content-Length of 10, 64 bytes are needed. At 60 the buffer is
  // kept, and the headers are parsed afresh on the next read.
  if (buffer.size() < headerEnd + 4 + contentLength) return;  // body still arriving
  request.body = buffer.mid(headerEnd + 4, contentLength);
  // The reference must not be used past this point: answering can disconnect the socket, whose
  // handler removes the entry it refers to.
  buffer.clear();
  requests_.append(request);

  const std::optional<CannedReply> reply = responder_ ? responder_(request) : reply_;
  if (reply)
    answer(socket, *reply);
  else
    held_.append({socket, request});
  emit requestReceived();
}

void HttpRecorder::answer(QTcpSocket* socket, const CannedReply& reply) {
  QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " Canned\r\n";
  for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
  // A 204 reply carries no body in HTTP, so it gets no type or length either.
  if (reply.status != 204) {
    response += "Content-Type: " + reply.contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
  }
  response += "Connection: close\r\n\r\n";
  if (reply.status != 204) response += reply.body;
  socket->write(response);
  socket->disconnectFromHost();
}

QList<RecordedRequest> HttpRecorder::held() const {
  QList<RecordedRequest> out;
  for (const auto& entry : held_) out.append(entry.second);
  return out;
}

void HttpRecorder::release(int index, const CannedReply& reply) {
  // Later entries move down: after index 1 of three is released, the third is at 1. The index must
  // lie within held(). If the client has gone, the entry is dropped unanswered.
  const auto entry = held_.takeAt(index);
  if (entry.first) answer(entry.first, reply);
}
