// One exchange with the privileged service over its local control endpoint: connect, send one
// request frame, read one response frame, disconnect.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

struct ServiceReply {
  bool ok = false;   // a complete, well-formed response with status 0 arrived
  QString response;  // the response body as UTF-8 text; empty when none was read
  QString error;     // a user-facing text when ok is false
};

// The local server name: "Quorvane.Control.v1" on Windows (the named pipe); elsewhere the
// control socket's path, QUORVANE_CONTROL_SOCKET when set.
QString serviceServerName();

// Blocks the calling thread until the exchange ends or a wait runs out.
ServiceReply sendServiceRequest(quint16 operation, const QByteArray& payload);
