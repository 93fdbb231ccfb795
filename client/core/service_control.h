// Exchanges with the privileged service over its local control endpoint: connect, send one
// request frame, read one response frame, disconnect.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "service_answer.h"

struct ServiceReply {
  bool ok = false;   // a complete, well-formed response with status 0 arrived
  QString response;  // the response body as UTF-8 text; empty when none was read
  QString error;     // a user-facing text when ok is false
  ServiceFault fault = ServiceFault::NotRunning;
  quint32 status = 0;    // the control status, when a response arrived
  ServiceAnswer answer;  // the body, parsed

  // Why the exchange failed: the transport fault, else the service's error code.
  ServiceFailure failure() const;
};

// The local server name: "Quorvane.Control.v1" on Windows (the named pipe); elsewhere the
// control socket's path, QUORVANE_CONTROL_SOCKET when set.
QString serviceServerName();

// One exchange, waited for: runs a ServiceChannel in a local event loop. For tools and tests; the
// window uses ServiceChannel itself.
ServiceReply sendServiceRequest(quint16 operation, const QByteArray& payload);
