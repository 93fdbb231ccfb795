// What one exchange with the service came to, read from its parts: the transport's outcome, the
// control status and the JSON body ({"state":"..."} or {"error":"<code>"}), and the user text for
// every way it can fail.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <string_view>

// How far an exchange got. Everything but None is a transport failure.
enum class ServiceFault {
  None,               // a complete, well-formed response arrived (any status)
  NotRunning,         // no connection within the limit: not installed, not running, busy
  ServerNotTrusted,   // connected, but the endpoint's owner is not the service
  SendFailed,         // the request was not fully written or not flushed in time
  MalformedResponse,  // response header invalid
  BodyUnread,         // the announced body did not arrive
  Timeout,            // found, but not connected, or not answered, within the limit
  ConnectionClosed,   // the service closed the connection before its answer was complete
};

// The body of a response, parsed.
struct ServiceAnswer {
  enum class Kind { State, Error, Other };
  Kind kind = Kind::Other;
  QString state;      // Kind::State: "idle", "accelerating" or whatever the service named
  QString errorCode;  // Kind::Error: the code as sent, error number included

  bool isIdle() const { return kind == Kind::State && state == u"idle"; }
  bool isAccelerating() const { return kind == Kind::State && state == u"accelerating"; }
};

// A JSON object with a string "error" is an error answer; otherwise one with a string "state" is
// a state answer; anything else (not JSON, another shape) is Other.
ServiceAnswer parseServiceAnswer(const QByteArray& body);

// A failure as the user sees it: a Chinese text that ends with what to do, and the raw code.
struct ServiceFailure {
  QString text;
  QString code;
  // "<text>（<code>）": the tool tip and the self-check's copied report, the only places a code is
  // shown.
  QString display() const;
};

// The one table of service failures: every error code the service sends (a code ending in an
// underscore matches with any error number after it) and every transport fault. An unknown code
// keeps its raw value with a general text.
ServiceFailure describeServiceError(const QString& code);
ServiceFailure describeServiceFault(ServiceFault fault);

// One exchange with the service, as it ended.
struct ServiceReply {
  bool ok = false;   // a complete, well-formed response with status 0 arrived
  QString response;  // the response body as UTF-8 text; empty when none was read
  ServiceFault fault = ServiceFault::NotRunning;
  quint32 status = 0;    // the control status, when a response arrived
  ServiceAnswer answer;  // the body, parsed

  // Why the exchange failed: the transport fault, else the service's error code.
  ServiceFailure failure() const;
  // The service answered with exactly this error code.
  bool refusedWith(std::string_view code) const;
};
