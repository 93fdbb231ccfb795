/*
 * Plays a single exchange on a worker thread: listen, take one client, read one frame, send what
 * the responder returns, then note what arrived. The result crosses threads without a lock, so it
 * may be read only after the thread has been joined.
 */
#include "fake_control_service.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace proto = quorvane::protocol;

QByteArray makeResponse(const proto::RequestHeader& request, quint32 status,
                        const QByteArray& body) {
  proto::ResponseHeader header;
  header.request_id = request.request_id;
  header.status = status;
  // The length is taken from the body, so a test that needs a wrong one has to build its bytes
  // itself.
  header.body_length = static_cast<uint32_t>(body.size());
  const proto::ResponseHeaderBytes bytes = proto::EncodeResponseHeader(header);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())) + body;
}

FakeControlService::FakeControlService(const QString& path, Responder responder, int answerDelayMs,
                                       AfterAnswer afterAnswer)
    : responder_(std::move(responder)), answerDelayMs_(answerDelayMs), afterAnswer_(afterAnswer) {
  std::promise<bool> listening;
  std::future<bool> ready = listening.get_future();
  thread_.reset(QThread::create([this, path, &listening] { serve(path, listening); }));
  thread_->start();
  ready.wait();
}

FakeControlService::~FakeControlService() {
  join();
}

void FakeControlService::join() {
  // Without a client this lasts until the 10 s accept limit in serve() runs out. A repeated call
  // returns at once.
  if (thread_) thread_->wait();
}

void FakeControlService::serve(const QString& path, std::promise<bool>& listening) {
  QLocalServer server;
  QLocalServer::removeServer(path);
  listening.set_value(server.listen(path));
  if (!server.waitForNewConnection(10000)) return;
  QLocalSocket* socket = server.nextPendingConnection();

  // Read the 20-byte header and the payload it announces.
  QByteArray request;
  // Reads no more than is asked for: with a payload_length of 12 the first call stops at 20 bytes
  // and the second at 32. It gives false after 5 s of silence, and received_ then stays empty.
  const auto readUntil = [&](qsizetype size) {
    while (request.size() < size) {
      if (socket->bytesAvailable() <= 0 && !socket->waitForReadyRead(5000)) return false;
      request += socket->read(size - request.size());
    }
    return true;
  };
  if (!readUntil(qsizetype(proto::kRequestHeaderSize))) return;
  const auto header =
      proto::DecodeRequestHeader(std::span<const uint8_t, proto::kRequestHeaderSize>(
          reinterpret_cast<const uint8_t*>(request.constData()), proto::kRequestHeaderSize));
  if (!readUntil(qsizetype(proto::kRequestHeaderSize + header.payload_length))) return;

  if (answerDelayMs_ > 0) QThread::msleep(answerDelayMs_);
  socket->write(responder_(header));
  while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(5000)) {
  }
  if (afterAnswer_ == AfterAnswer::HangUp) {
    received_ = request;
    socket->disconnectFromServer();
    return;
  }
  // Keep everything else the client sends until it hangs up (it should send nothing more).
  while (socket->state() == QLocalSocket::ConnectedState && socket->waitForReadyRead(3000))
    request += socket->readAll();
  // Picks up bytes still buffered when the loop ended, such as those that came in together with
  // the hang-up.
  request += socket->readAll();
  received_ = request;
  socket->disconnectFromServer();
}
