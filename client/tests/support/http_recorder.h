// A tiny HTTP/1.1 server for tests: records every request as it arrived on the wire and answers
// each with the reply set for it, so header, body and status rules can be checked exactly. It can
// trickle its answers out (a back end that keeps a request alive with a byte now and then) and
// serve HTTPS with a test certificate.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

struct RecordedRequest {
  QByteArray method;
  QByteArray target;                             // as sent: path and query, percent-encoded
  QList<QPair<QByteArray, QByteArray>> headers;  // names as sent, values untrimmed at the end
  QByteArray body;

  bool hasHeader(const QByteArray& name) const;
  QByteArray header(const QByteArray& name) const;  // case-insensitive name match
};

struct CannedReply {
  int status = 200;
  QByteArray body;
  QByteArray contentType = "application/json";
  QList<QPair<QByteArray, QByteArray>> headers = {};  // extra headers, e.g. Location
};

class HttpRecorder : public QObject {
  Q_OBJECT

 public:
  explicit HttpRecorder(QObject* parent = nullptr);
  // HTTPS with this certificate and key (PEM), for requests that refuse plain HTTP.
  HttpRecorder(const QString& certificatePath, const QString& keyPath, QObject* parent = nullptr);
  ~HttpRecorder() override;

  QUrl origin() const;  // http(s)://127.0.0.1:PORT
  // Every following answer sends its head at once and then its body `bytes` at a time, one
  // piece every `every`; zero sends each answer whole.
  void drip(std::chrono::milliseconds every, int bytes = 1) {
    dripEvery_ = every;
    dripBytes_ = bytes;
  }
  // The reply for every following request (until changed).
  void setReply(const CannedReply& reply) { reply_ = reply; }
  const QList<RecordedRequest>& requests() const { return requests_; }
  void clear() { requests_.clear(); }

  // Chooses the reply per request; no reply holds the request until release() answers it.
  using Responder = std::function<std::optional<CannedReply>(const RecordedRequest&)>;
  void setResponder(Responder responder) { responder_ = std::move(responder); }
  // Requests held so far and not yet released, oldest first.
  QList<RecordedRequest> held() const;
  // Answers the held request at `index` (of held()).
  void release(int index, const CannedReply& reply);

 signals:
  void requestReceived();

 private:
  void listen();
  void onConnection();
  void onData(QTcpSocket* socket);
  void answer(QTcpSocket* socket, const CannedReply& reply);

  std::unique_ptr<QTcpServer> server_;
  bool tls_ = false;
  std::chrono::milliseconds dripEvery_{0};
  int dripBytes_ = 1;
  CannedReply reply_;
  QList<RecordedRequest> requests_;
  QHash<QTcpSocket*, QByteArray> pending_;
  Responder responder_;
  QList<QPair<QPointer<QTcpSocket>, RecordedRequest>> held_;
};
