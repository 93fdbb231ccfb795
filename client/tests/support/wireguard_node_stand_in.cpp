/*
 * Answers each request on a local socket with success and closes the connection, after apply() has
 * folded the request into the peer set. Requests change only peers_ and setRequests_, which tests
 * read back.
 */
#include "wireguard_node_stand_in.h"

#include <QLocalSocket>

WireGuardNodeStandIn::WireGuardNodeStandIn(const QString& path, QObject* parent) : QObject(parent) {
  // A socket file left by an earlier run would make listen() fail.
  QLocalServer::removeServer(path);
  server_.listen(path);
  connect(&server_, &QLocalServer::newConnection, this, &WireGuardNodeStandIn::onConnection);
}

QByteArray WireGuardNodeStandIn::keyHex(const QString& base64) {
  return QByteArray::fromBase64(base64.toLatin1()).toHex();
}

void WireGuardNodeStandIn::onConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // A request ends with an empty line; until then it stays in the socket's buffer.
      const QByteArray pending = socket->peek(socket->bytesAvailable());
      const qsizetype end = pending.indexOf("\n\n");
      if (end < 0) return;
      apply(socket->readAll().left(end));
      socket->write("errno=0\n\n");
      socket->disconnectFromServer();
    });
  }
}

void WireGuardNodeStandIn::apply(const QByteArray& request) {
  const QList<QByteArray> lines = request.split('\n');
  // Other requests still get errno=0 from the caller but change nothing here.
  if (lines.value(0) != "set=1") return;
  ++setRequests_;
  QByteArray key;
  bool remove = false;
  for (const QByteArray& line : lines) {
    if (line.startsWith("public_key=")) key = line.mid(int(qstrlen("public_key=")));
    if (line == "remove=true") remove = true;
  }
  if (key.isEmpty()) return;
  // Peers form a set, so setting a known key again or removing an unknown one leaves it unchanged,
  // though setRequests_ still grows.
  if (remove)
    peers_.remove(key);
  else
    peers_.insert(key);
}
