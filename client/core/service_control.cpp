#include "service_control.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <cstdint>
#include <span>

#include "protocol/control_frame.h"
#include "protocol/exact_io.h"

namespace proto = quorvane::protocol;

namespace {

constexpr int kWaitMs = 1000;
// The service answers a start only once the tunnel is up, which routinely takes longer than the
// ordinary wait; a start given only 1000 ms would be reported as failed while it still succeeds.
constexpr int kStartAnswerWaitMs = 30000;

ServiceReply failure(const QString& error) {
  ServiceReply reply;
  reply.error = error;
  return reply;
}

// Reads exactly out.size() bytes, waiting up to `waitMs` whenever nothing is buffered; each wait
// restarts the limit. A wait without data or a read of no bytes fails.
bool readExactly(QLocalSocket& socket, std::span<uint8_t> out, int waitMs) {
  return proto::ReadFully(
      [&socket, waitMs](std::span<uint8_t> chunk) -> std::size_t {
        if (socket.bytesAvailable() <= 0 && !socket.waitForReadyRead(waitMs)) return 0;
        const qint64 got =
            socket.read(reinterpret_cast<char*>(chunk.data()), static_cast<qint64>(chunk.size()));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
      },
      out);
}

bool writeAll(QLocalSocket& socket, const char* data, qint64 size) {
  return socket.write(data, size) == size;
}

// Waits until everything written has left the socket, within one limit for the whole flush.
bool flush(QLocalSocket& socket, int waitMs) {
  const QDeadlineTimer deadline(waitMs);
  while (socket.bytesToWrite() > 0) {
    if (deadline.hasExpired() || !socket.waitForBytesWritten(int(deadline.remainingTime())))
      return false;
  }
  return true;
}

}  // namespace

QString serviceServerName() {
#ifdef Q_OS_WIN
  return QString::fromLatin1(proto::kEndpointName.data(), qsizetype(proto::kEndpointName.size()));
#else
  const QString fromEnvironment = qEnvironmentVariable("QUORVANE_CONTROL_SOCKET");
  return fromEnvironment.isEmpty() ? QStringLiteral("/run/quorvane/Quorvane.Control.v1")
                                   : fromEnvironment;
#endif
}

ServiceReply sendServiceRequest(quint16 operation, const QByteArray& payload) {
  QLocalSocket socket;
  socket.connectToServer(serviceServerName(), QIODevice::ReadWrite);
  if (!socket.waitForConnected(kWaitMs)) return failure(QStringLiteral("后台加速服务未运行"));

  proto::RequestHeader request;
  request.op = operation;
  request.request_id = static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch());
  request.payload_length = static_cast<uint32_t>(payload.size());
  const proto::RequestHeaderBytes header = proto::EncodeRequestHeader(request);
  const bool sent =
      writeAll(socket, reinterpret_cast<const char*>(header.data()), qint64(header.size())) &&
      (payload.isEmpty() || writeAll(socket, payload.constData(), payload.size())) &&
      flush(socket, kWaitMs);
  if (!sent) return failure(QStringLiteral("发送服务请求失败"));

  const int headerWaitMs =
      operation == static_cast<quint16>(proto::ControlOp::Start) ? kStartAnswerWaitMs : kWaitMs;
  proto::ResponseHeaderBytes raw{};
  if (!readExactly(socket, raw, headerWaitMs)) return failure(QStringLiteral("服务响应格式不正确"));
  const proto::ResponseHeader response = proto::DecodeResponseHeader(raw);
  // `reserved` is deliberately not looked at. A request id of 0 (access denied before the header
  // was read) never equals the time-based id sent, so it is refused here too.
  if (response.magic != proto::kMagic || response.version != proto::kVersion ||
      response.request_id != request.request_id || response.body_length > proto::kMaxBodyLength) {
    return failure(QStringLiteral("服务响应格式不正确"));
  }

  QByteArray body(qsizetype(response.body_length), '\0');
  if (!readExactly(socket, std::span(reinterpret_cast<uint8_t*>(body.data()), body.size()),
                   kWaitMs)) {
    return failure(QStringLiteral("读取服务响应失败"));
  }

  ServiceReply reply;
  reply.response = QString::fromUtf8(body);
  if (response.status != static_cast<uint32_t>(proto::ControlStatus::Ok)) {
    reply.error = QStringLiteral("服务拒绝了请求");
    return reply;
  }
  reply.ok = true;
  return reply;
}
