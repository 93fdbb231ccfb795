/*
 * Runs a blocking accept loop on the object's own thread and takes one connection at a time, one
 * frame per connection. Tests steer it from their thread: the flags the loop polls are atomics,
 * while the recorded requests, canned bodies and accelerating state sit behind one mutex. A frame
 * has to pass the access, frame and version checks before its payload is read; it is then recorded
 * and answered from the current state.
 */
#include "control_server.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMutexLocker>
#include <memory>

#include "protocol/control_frame.h"

namespace proto = quorvane::protocol;

namespace {

QByteArray bodyOf(std::string_view text) {
  return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray errorBody(const QByteArray& code) {
  return QByteArrayLiteral("{\"error\":\"") + code + QByteArrayLiteral("\"}");
}

// The 2000 ms limit applies to each wait, not to the whole read. A size of 0 returns true without
// touching the socket, which is how a request without a payload passes.
bool readExactly(QLocalSocket& socket, char* out, qint64 size) {
  qint64 done = 0;
  while (done < size) {
    if (socket.bytesAvailable() <= 0 && !socket.waitForReadyRead(2000)) return false;
    const qint64 got = socket.read(out + done, size - done);
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

}  // namespace

ControlServer::ControlServer(const QString& socketPath) : path_(socketPath) {
  start();
  // Blocks until run() has made its listen call, so a test cannot connect ahead of it.
  ready_.acquire();
}

ControlServer::~ControlServer() {
  // The loop sees the flag at its next 20 ms poll, though a read in progress can delay that by up
  // to 2 s per wait. Joining here keeps the members alive while run() still uses them.
  stopping_ = true;
  wait();
}

QList<ControlServer::Request> ControlServer::requests() const {
  QMutexLocker lock(&mutex_);
  return requests_;
}

QList<quint16> ControlServer::operations() const {
  QMutexLocker lock(&mutex_);
  QList<quint16> ops;
  for (const Request& request : requests_) ops.append(request.op);
  return ops;
}

int ControlServer::statsPolls() const {
  QMutexLocker lock(&mutex_);
  return statsPolls_;
}

void ControlServer::clearRequests() {
  QMutexLocker lock(&mutex_);
  requests_.clear();
}

bool ControlServer::accelerating() const {
  QMutexLocker lock(&mutex_);
  return accelerating_;
}

void ControlServer::setAccelerating(bool accelerating) {
  QMutexLocker lock(&mutex_);
  accelerating_ = accelerating;
}

void ControlServer::refuseStarts(const QByteArray& code) {
  QMutexLocker lock(&mutex_);
  refusal_ = code;
}

void ControlServer::setStatusBody(const QByteArray& body) {
  QMutexLocker lock(&mutex_);
  statusBody_ = body;
}

void ControlServer::setStatsBody(const QByteArray& body) {
  QMutexLocker lock(&mutex_);
  statsBody_ = body;
}

void ControlServer::setStartBody(const QByteArray& body) {
  QMutexLocker lock(&mutex_);
  startBody_ = body;
}

void ControlServer::holdStarts(bool hold) {
  holdStarts_ = hold;
}

void ControlServer::releaseStart() {
  // The semaphore keeps its count, so a release made before the start arrives lets that start
  // through. A held start uses up one release.
  startGate_.release();
}

void ControlServer::denyAccess(bool deny) {
  denyAccess_ = deny;
}

void ControlServer::onStart(std::function<void()> hook) {
  QMutexLocker lock(&mutex_);
  startHook_ = std::move(hook);
}

ControlServer::Answer ControlServer::answer(quint16 op, const QByteArray& payload) {
  {
    QMutexLocker lock(&mutex_);
    if (op == quint16(proto::ControlOp::Stats))
      ++statsPolls_;
    else
      requests_.append({op, payload});
  }
  return answerRecorded(op, payload);
}

ControlServer::Answer ControlServer::answerRecorded(quint16 op, const QByteArray& payload) {
  QMutexLocker lock(&mutex_);
  switch (static_cast<proto::ControlOp>(op)) {
    case proto::ControlOp::Status:
      if (!statusBody_.isEmpty()) return {0, statusBody_};
      return {0, bodyOf(accelerating_ ? proto::body::kAccelerating : proto::body::kIdle)};
    case proto::ControlOp::Start:
      // The hook runs with mutex_ held, so it must not call methods of this object that lock it,
      // such as requests().
      if (startHook_) startHook_();
      // The order decides which error wins: a second start without a stop gets
      // tunnel_already_running even if a refusal code is set, and an empty payload is looked at
      // last. A refused start leaves accelerating_ as it was.
      if (accelerating_) return {4, errorBody("tunnel_already_running")};
      if (!refusal_.isEmpty()) return {4, errorBody(refusal_)};
      if (payload.isEmpty()) return {4, errorBody("invalid_tunnel_config")};
      accelerating_ = true;
      return {0, startBody_.isEmpty() ? bodyOf(proto::body::kAccelerating) : startBody_};
    case proto::ControlOp::Stop:
      accelerating_ = false;
      return {0, bodyOf(proto::body::kIdle)};
    case proto::ControlOp::Stats:
      if (!statsBody_.isEmpty()) return {0, statsBody_};
      break;  // answered as a service without the operation would
  }
  return {1, bodyOf(proto::body::kUnknownOperation)};
}

void ControlServer::run() {
  QLocalServer server;
  QLocalServer::removeServer(path_);
  server.listen(path_);
  ready_.release();

  while (!stopping_) {
    bool timedOut = false;
    if (!server.waitForNewConnection(20, &timedOut)) continue;
    std::unique_ptr<QLocalSocket> socket(server.nextPendingConnection());
    if (!socket) continue;

    proto::RequestHeaderBytes raw{};
    if (!readExactly(*socket, reinterpret_cast<char*>(raw.data()), qint64(raw.size()))) continue;
    const proto::RequestHeader request = proto::DecodeRequestHeader(raw);

    Answer reply;
    proto::ResponseHeader header;
    header.request_id = request.request_id;
    if (denyAccess_) {
      reply = {3, bodyOf(proto::body::kAccessDenied)};
      header.request_id = 0;
    } else if (request.magic != proto::kMagic ||
               request.payload_length > proto::kMaxPayloadLength) {
      reply = {1, bodyOf(proto::body::kInvalidFrame)};
    } else if (request.version != proto::kVersion) {
      reply = {2, bodyOf(proto::body::kUnsupportedVersion)};
    } else {
      QByteArray payload(qsizetype(request.payload_length), '\0');
      if (!readExactly(*socket, payload.data(), payload.size())) continue;
      if (request.op == quint16(proto::ControlOp::Start) && holdStarts_) {
        {
          // Recorded before the wait, so a test can see the start while it is held.
          // answerRecorded() then replies without adding it a second time.
          QMutexLocker lock(&mutex_);
          requests_.append({request.op, payload});
        }
        ++startsWaiting_;
        while (!startGate_.tryAcquire(1, 20) && !stopping_) {
        }
        --startsWaiting_;
        reply = answerRecorded(request.op, payload);
      } else {
        reply = answer(request.op, payload);
      }
    }

    header.status = reply.status;
    header.body_length = quint32(reply.body.size());
    const proto::ResponseHeaderBytes out = proto::EncodeResponseHeader(header);
    // This thread runs no event loop, so bytes still pending after the writes are pushed out by
    // the waits below, before the socket is closed.
    socket->write(reinterpret_cast<const char*>(out.data()), qint64(out.size()));
    socket->write(reply.body);
    while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(2000)) {
    }
    socket->disconnectFromServer();
  }
  server.close();
}
