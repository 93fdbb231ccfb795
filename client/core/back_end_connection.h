// What every request to the back end shares: the network manager, the back end's address, this
// device's id, the time limits, and the tickets. ApiClient and UpdateClient send through one
// connection, so a ticket names one request of either, and answering() tells any receiver which
// request the reply being delivered answers.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
namespace apiclient {
struct ReplyResult;
}

// Names the back end's address in place of the built-in one (the development back end, tests).
inline constexpr char kApiUrlVariable[] = "QUORVANE_API_URL";

// Every time bound a request to the back end has, by kind. Qt's transfer timeout ends a request
// that moves no byte for its inactivity bound; the deadline ends one that keeps trickling.
struct RequestTimeLimits {
  // Sign-in, profile, catalogue, sessions and the release check: small JSON answers, each over
  // within the deadline from the moment it is sent.
  std::chrono::milliseconds exchangeInactivity{10000};
  std::chrono::milliseconds exchangeDeadline{15000};
  // The installer download may take long on a slow line, but never stalls: every stretch must
  // bring stretchBytes more (or the rest), and the whole download ends by the ceiling.
  std::chrono::milliseconds downloadInactivity{30000};
  std::chrono::milliseconds downloadStretch{60000};
  qint64 downloadStretchBytes = 64 * 1024;
  std::chrono::milliseconds downloadCeiling{2 * 60 * 60 * 1000};
};

class BackEndConnection : public QObject {
  Q_OBJECT

 public:
  explicit BackEndConnection(QObject* parent = nullptr);
  ~BackEndConnection() override;

  enum class Verb { Get, Post, Delete };
  enum class RequestKind { Exchange, Download };

  // This installation's id, made once and kept in the settings.
  QString deviceId() const;
  // `path` on the back end: only the configured address's scheme and authority are kept.
  QUrl endpointUrl(const QString& path) const;
  // A request for `path` on the back end that follows same-origin redirects only.
  QNetworkRequest backEndRequest(const QString& path) const;

  // Every request goes out here, with its kind's time limits (RequestTimeLimits): the inactivity
  // bound on the request, the deadline on its reply.
  QNetworkReply* send(Verb verb, QNetworkRequest request, RequestKind kind = RequestKind::Exchange,
                      const QByteArray& body = QByteArray());
  // Bounds the reply's body and runs `handle` on its outcome with answering() set to the new
  // ticket, which it returns; not once `asker` (whose signals `handle` emits) is gone.
  quint64 track(QObject* asker, QNetworkReply* reply,
                std::function<void(const apiclient::ReplyResult&)> handle);
  // A new ticket for a request answered at once: `emitAnswer` runs with answering() set to it.
  quint64 answerAtOnce(const std::function<void()>& emitAnswer);
  // A new ticket (never 0), unique among all requests sent through this connection.
  quint64 nextTicket() { return ++lastTicket_; }

  // The ticket of the request whose reply is being delivered; 0 outside a reply's signal.
  quint64 answering() const { return answering_; }
  // Shorter bounds for tests.
  void setTimeLimits(const RequestTimeLimits& limits) { limits_ = limits; }
  const RequestTimeLimits& timeLimits() const { return limits_; }
  // How long a request may go without any byte moving before it is abandoned as timed out.
  void setTransferTimeout(int milliseconds);

 private:
  QNetworkAccessManager* network_;
  QUrl baseUrl_;
  quint64 lastTicket_ = 0;
  quint64 answering_ = 0;
  RequestTimeLimits limits_;
};
