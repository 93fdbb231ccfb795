// This client's acceleration sessions on the back end: the one being requested, and the ones being
// closed. A session that arrives for a request given up is closed at once, never started, and
// closed with the token it was created with (ApiClient keeps it).
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

class ApiClient;
struct NodeChoice;

class SessionRequests : public QObject {
  Q_OBJECT

 public:
  // Why a session is closed; the answer is told with it.
  enum class Close { Current, Rollback, Interrupted };

  explicit SessionRequests(ApiClient* api, QObject* parent = nullptr);

  void request(const QString& gameId, const QString& regionId, const NodeChoice& node,
               const QString& publicKey);
  bool requesting() const { return requestTicket_ != 0; }
  // The session being requested is not wanted any more: closed as soon as it arrives.
  void abandonRequest();
  // `stopAfter`: a stop frame is to follow the back end's confirmation.
  void close(const QString& sessionId, Close kind, bool stopAfter);
  // Nothing is on its way to or from the back end.
  bool settled() const;

 signals:
  void created(const QJsonObject& session);
  void createFailed(const QString& message);
  void closed(SessionRequests::Close kind, bool stopAfter);
  // The session stays open on the back end; `message` says why.
  void closeFailed(SessionRequests::Close kind, const QString& message);
  // An abandoned session came and went: one thing less on its way.
  void orphanGone();

 private:
  struct Closing {
    Close kind = Close::Current;
    bool stopAfter = true;
    bool orphan = false;
  };
  void onCreated(const QJsonObject& session);
  void onCreateFailed(const QString& message);
  void onStopped();
  void onStopFailed(const QString& message);

  ApiClient* api_;
  quint64 requestTicket_ = 0;
  QSet<quint64> orphanRequests_;  // requests whose session is closed on arrival
  QHash<quint64, Closing> closing_;
};
