// A tiny HTTP/1.1 server for tests: records every request as it arrived on the wire and answers
// each with the reply set for it, so header, body and status rules can be checked exactly.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <functional>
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
  ~HttpRecorder() override;

  QUrl origin() const;  // http://127.0.0.1:PORT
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
  void onConnection();
  void onData(QTcpSocket* socket);
  static void answer(QTcpSocket* socket, const CannedReply& reply);

  QTcpServer server_;
  CannedReply reply_;
  QList<RecordedRequest> requests_;
  QHash<QTcpSocket*, QByteArray> pending_;
  Responder responder_;
  QList<QPair<QPointer<QTcpSocket>, RecordedRequest>> held_;
};
