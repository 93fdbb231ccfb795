// This client's acceleration sessions on the back end: the one being requested, and the ones being
// closed. A session that arrives for a request given up is closed at once, never started, and
// closed with the token it was created with (ApiClient keeps it). Each request carries an id made
// for it: a request given up before its answer, or one that failed, is withdrawn by that id, so
// the back end keeps nothing of it; a session whose tunnel runs is confirmed, so the back end
// keeps it (it ends unconfirmed sessions by itself).
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <optional>

class ApiClient;
struct NodeChoice;

class SessionRequests : public QObject {
  Q_OBJECT

 public:
  // Why a session is closed; the answer is told with it.
  enum class Close { Current, Rollback, Interrupted };

  // A confirmation the back end did not take is sent again this often, this many times in all,
  // well within the back end's bound for it (confirm_within_s, 120 s by default).
  static constexpr std::chrono::milliseconds kConfirmRetry{10000};
  static constexpr int kConfirmTries = 5;

  explicit SessionRequests(ApiClient* api, QObject* parent = nullptr);
  void setConfirmRetry(std::chrono::milliseconds after) { confirmRetry_ = after; }

  void request(const QString& gameId, const QString& regionId, const NodeChoice& node,
               const QString& publicKey);
  bool requesting() const { return requestTicket_ != 0; }
  // The session being requested is not wanted any more: closed as soon as it arrives.
  void abandonRequest();
  // The tunnel of `sessionId` runs: the back end is told to keep the session.
  void confirm(const QString& sessionId);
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
  // The close the reply being delivered answers, taken out of those waited for; none for another
  // asker's reply.
  std::optional<Closing> takeAnsweredClosing();
  void onStopped();
  void onStopFailed(const QString& message);
  // Asks the back end to drop whatever it made of the current request; `orphanTicket` is the
  // request still waited for as an orphan, or 0.
  void withdraw(quint64 orphanTicket);
  void onWithdrawn();
  void onWithdrawFailed();
  void sendConfirm();
  void onConfirmFailed();

  ApiClient* api_;
  quint64 requestTicket_ = 0;
  QString requestId_;                    // the current request's id, until answered or withdrawn
  QSet<quint64> orphanRequests_;         // requests whose session is closed on arrival
  QHash<quint64, quint64> withdrawals_;  // withdrawal in flight -> the orphan request it ends
  QHash<quint64, Closing> closing_;
  QString confirming_;  // the running session to confirm, until confirmed or closed
  quint64 confirmTicket_ = 0;
  int confirmTries_ = 0;
  std::chrono::milliseconds confirmRetry_ = kConfirmRetry;
};
