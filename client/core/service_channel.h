// The client's channel to the service: requests queue up and run one exchange at a time (the
// service answers one request at a time), each on its own connection, driven by the socket's
// signals so that the GUI thread never waits. Every request gets a ticket; its reply comes back
// with that ticket, in the order the requests were made.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QTimer>
#include <optional>

#include "service_answer.h"

class QLocalSocket;

class ServiceChannel : public QObject {
  Q_OBJECT

 public:
  explicit ServiceChannel(QObject* parent = nullptr);
  ~ServiceChannel() override;

  // Queues one request; `payload` is empty for status and stop. Returns its ticket (never 0).
  quint64 send(quint16 operation, const QByteArray& payload = {});
  // Requests not yet answered, the running one included.
  int pending() const;

 signals:
  void replied(quint64 ticket, quint16 operation, const ServiceReply& reply);

 protected:
  // Called once connected, before anything is written: the one place where the endpoint's owner
  // is checked. Refusing ends the exchange with ServiceFault::ServerNotTrusted.
  virtual bool serverAccepted(QLocalSocket& socket);

 private:
  struct Exchange {
    quint64 ticket = 0;
    quint16 operation = 0;
    QByteArray payload;
    quint64 requestId = 0;
  };
  enum class Step { Connecting, Writing, ReadingHeader, ReadingBody };

  void runNext();
  void onConnected();
  void onBytesWritten();
  void onReadable();
  void onSocketGone();
  void onTimeout();
  // The exchange ended early at the current step: by the time limit, or by the connection.
  void failStep(bool timedOut);
  void fail(ServiceFault fault);
  void finish(ServiceReply reply);
  int headerWaitMs() const;

  QQueue<Exchange> queue_;
  std::optional<Exchange> current_;
  Step step_ = Step::Connecting;
  QLocalSocket* socket_ = nullptr;
  QTimer timer_;
  QByteArray received_;
  quint64 nextTicket_ = 1;
  quint32 status_ = 0;
  quint32 bodyLength_ = 0;
};

// The local server name: "Quorvane.Control.v1" on Windows (the named pipe); elsewhere the
// control socket's path, QUORVANE_CONTROL_SOCKET when set.
QString serviceServerName();

// One exchange, waited for: runs a ServiceChannel in a local event loop. For tools and tests; the
// window uses ServiceChannel itself.
ServiceReply sendServiceRequest(quint16 operation, const QByteArray& payload);
