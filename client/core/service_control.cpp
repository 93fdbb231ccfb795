/*
 * Answers one-off service requests by blocking the caller in a nested event loop, and turns a
 * reply's fault or error code into one failure.
 */
#include "service_control.h"

#include <QEventLoop>

#include "protocol/control_frame.h"
#include "service_channel.h"

namespace proto = quorvane::protocol;

ServiceFailure ServiceReply::failure() const {
  if (fault != ServiceFault::None) return describeServiceFault(fault);
  return describeServiceError(answer.errorCode);
}

QString serviceServerName() {
#ifdef Q_OS_WIN
  return QString::fromLatin1(proto::kEndpointName.data(), qsizetype(proto::kEndpointName.size()));
#else
  return QString::fromStdString(proto::ControlSocketPath());
#endif
}

ServiceReply sendServiceRequest(quint16 operation, const QByteArray& payload) {
  ServiceChannel channel;
  QEventLoop loop;
  ServiceReply result;
  // The handler is connected before send(). quit() only ends a loop that is already running, so
  // the reply must arrive through loop.exec().
  QObject::connect(&channel, &ServiceChannel::replied, &loop,
                   [&](quint64, quint16, const ServiceReply& reply) {
                     result = reply;
                     loop.quit();
                   });
  channel.send(operation, payload);
  loop.exec();
  return result;
}
