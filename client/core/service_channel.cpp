#include "service_channel.h"

#include <QDateTime>
#include <QEventLoop>
#include <QLocalSocket>
#include <span>

#include "protocol/control_frame.h"

#ifdef Q_OS_WIN
#include "server_identity.h"
#endif

namespace proto = quorvane::protocol;

namespace {

constexpr int kWaitMs = int(proto::limits::kControllerWait.count());

}  // namespace

ServiceChannel::ServiceChannel(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &ServiceChannel::onTimeout);
}

ServiceChannel::~ServiceChannel() {
  if (socket_ != nullptr) {
    socket_->disconnect(this);
    socket_->abort();
  }
}

quint64 ServiceChannel::send(quint16 operation, const QByteArray& payload) {
  const quint64 ticket = nextTicket_++;
  queue_.enqueue({ticket, operation, payload, 0});
  // Started from the event loop, never inside the caller: a reply is always delivered after
  // send() has returned its ticket.
  if (!current_) QMetaObject::invokeMethod(this, &ServiceChannel::runNext, Qt::QueuedConnection);
  return ticket;
}

int ServiceChannel::pending() const {
  return int(queue_.size()) + (current_ ? 1 : 0);
}

bool ServiceChannel::serverAccepted(QLocalSocket& socket) {
#ifdef Q_OS_WIN
  // Any program could have created the pipe's name before the service: its server must be the
  // running QuorvaneService, or the tunnel document and its private key would go to that program.
  const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
  return quorvane::controller::VerifyPipeServer(pipe).trusted;
#else
  // The Linux socket lives in a directory only root can write to.
  Q_UNUSED(socket);
  return true;
#endif
}

void ServiceChannel::runNext() {
  if (current_ || queue_.isEmpty()) return;
  current_ = queue_.dequeue();
  received_.clear();
  step_ = Step::Connecting;
  socket_ = new QLocalSocket(this);
  connect(socket_, &QLocalSocket::connected, this, &ServiceChannel::onConnected);
  connect(socket_, &QLocalSocket::bytesWritten, this, &ServiceChannel::onBytesWritten);
  connect(socket_, &QLocalSocket::readyRead, this, &ServiceChannel::onReadable);
  connect(socket_, &QLocalSocket::disconnected, this, &ServiceChannel::onSocketGone);
  connect(socket_, &QLocalSocket::errorOccurred, this, &ServiceChannel::onSocketGone);
  timer_.start(kWaitMs);
  socket_->connectToServer(serviceServerName(), QIODevice::ReadWrite);
}

void ServiceChannel::onConnected() {
  if (!current_ || step_ != Step::Connecting) return;
  if (!serverAccepted(*socket_)) {
    ServiceReply reply;
    reply.fault = ServiceFault::ServerNotTrusted;
    finish(reply);
    return;
  }
  step_ = Step::Writing;
  proto::RequestHeader request;
  request.op = current_->operation;
  current_->requestId = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
  request.request_id = current_->requestId;
  request.payload_length = static_cast<uint32_t>(current_->payload.size());
  const proto::RequestHeaderBytes header = proto::EncodeRequestHeader(request);
  const qint64 headerSize = qint64(header.size());
  const QByteArray& payload = current_->payload;
  const bool queued =
      socket_->write(reinterpret_cast<const char*>(header.data()), headerSize) == headerSize &&
      (payload.isEmpty() || socket_->write(payload) == payload.size());
  if (!queued) {
    fail(ServiceFault::SendFailed);
    return;
  }
  timer_.start(kWaitMs);  // one limit for the whole flush
  if (socket_->bytesToWrite() == 0) onBytesWritten();
}

void ServiceChannel::onBytesWritten() {
  if (!current_ || step_ != Step::Writing || socket_->bytesToWrite() > 0) return;
  step_ = Step::ReadingHeader;
  timer_.start(headerWaitMs());
  onReadable();
}

int ServiceChannel::headerWaitMs() const {
  // An operation the table does not know is answered at once, with "unknown_operation".
  const proto::ControlOperation* operation = proto::FindOperation(current_->operation);
  return operation ? int(operation->answer_wait.count()) : kWaitMs;
}

void ServiceChannel::onReadable() {
  if (!current_ || (step_ != Step::ReadingHeader && step_ != Step::ReadingBody)) return;
  if (step_ == Step::ReadingHeader) {
    const qint64 wanted = qint64(proto::kResponseHeaderSize) - received_.size();
    const QByteArray got = socket_->read(wanted);
    if (got.isEmpty()) return;
    received_ += got;
    timer_.start(headerWaitMs());  // every arrival restarts the wait
    if (received_.size() < qsizetype(proto::kResponseHeaderSize)) return;

    proto::ResponseHeaderBytes raw{};
    std::copy(received_.cbegin(), received_.cend(), raw.begin());
    const proto::ResponseHeader header = proto::DecodeResponseHeader(raw);
    // A caller refused before its header was read gets request id 0: that answer belongs to this
    // exchange all the same (one request per connection) and is read as the refusal it is.
    const bool idMatches =
        header.request_id == current_->requestId ||
        (header.request_id == 0 &&
         header.status == static_cast<uint32_t>(proto::ControlStatus::AccessDenied));
    // `reserved` is deliberately not looked at.
    if (header.magic != proto::kMagic || header.version != proto::kVersion || !idMatches ||
        header.body_length > proto::kMaxBodyLength) {
      fail(ServiceFault::MalformedResponse);
      return;
    }
    status_ = header.status;
    bodyLength_ = header.body_length;
    received_.clear();
    step_ = Step::ReadingBody;
    timer_.start(kWaitMs);
  }

  if (received_.size() < qsizetype(bodyLength_)) {
    const QByteArray got = socket_->read(qint64(bodyLength_) - received_.size());
    if (!got.isEmpty()) {
      received_ += got;
      timer_.start(kWaitMs);
    }
  }
  if (received_.size() < qsizetype(bodyLength_)) return;

  ServiceReply reply;
  reply.fault = ServiceFault::None;
  reply.status = status_;
  reply.response = QString::fromUtf8(received_);
  reply.answer = parseServiceAnswer(received_);
  reply.ok = status_ == static_cast<uint32_t>(proto::ControlStatus::Ok);
  finish(reply);
}

void ServiceChannel::onSocketGone() {
  if (!current_) return;
  // What arrived before the close still counts, also a refusal that came (and the service's side
  // closed) before the request was flushed.
  if (step_ == Step::Writing && socket_->bytesAvailable() > 0) step_ = Step::ReadingHeader;
  onReadable();
  if (current_) failStep(false);
}

void ServiceChannel::onTimeout() {
  if (current_) failStep(true);
}

void ServiceChannel::failStep(bool timedOut) {
  // What the user reads says which it was: no service, a service that did not answer in time,
  // or one that hung up mid-exchange. A connection still under way when the time is up has
  // found a service (one that is busy), not none.
  switch (step_) {
    case Step::Connecting:
      fail(timedOut ? ServiceFault::Timeout : ServiceFault::NotRunning);
      return;
    case Step::Writing:
      fail(ServiceFault::SendFailed);
      return;
    case Step::ReadingHeader:
      fail(timedOut ? ServiceFault::Timeout : ServiceFault::ConnectionClosed);
      return;
    case Step::ReadingBody:
      fail(timedOut ? ServiceFault::Timeout : ServiceFault::BodyUnread);
      return;
  }
}

void ServiceChannel::fail(ServiceFault fault) {
  ServiceReply reply;
  reply.fault = fault;
  finish(reply);
}

void ServiceChannel::finish(ServiceReply reply) {
  timer_.stop();
  if (socket_ != nullptr) {
    socket_->disconnect(this);
    socket_->abort();  // closes the connection: exactly one request per connection
    socket_->deleteLater();
    socket_ = nullptr;
  }
  const Exchange done = *current_;
  current_.reset();
  if (!queue_.isEmpty())
    QMetaObject::invokeMethod(this, &ServiceChannel::runNext, Qt::QueuedConnection);
  emit replied(done.ticket, done.operation, reply);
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
  QObject::connect(&channel, &ServiceChannel::replied, &loop,
                   [&](quint64, quint16, const ServiceReply& reply) {
                     result = reply;
                     loop.quit();
                   });
  channel.send(operation, payload);
  loop.exec();
  return result;
}
