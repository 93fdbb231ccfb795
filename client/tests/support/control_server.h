// An in-test stand-in for the service's control endpoint: a local socket server on its own thread
// (the client blocks the GUI thread while it waits for an answer) that answers frames the way the
// service does and records every request.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>

class ControlServer : public QThread {
 public:
  struct Request {
    quint16 op = 0;
    QByteArray payload;
  };

  // Listens on `socketPath` before it returns.
  explicit ControlServer(const QString& socketPath);
  ~ControlServer() override;

  // Every request but the statistics polls, which a running tunnel makes on a timer of its own
  // and statsPolls() counts.
  QList<Request> requests() const;
  QList<quint16> operations() const;
  void clearRequests();
  int statsPolls() const;

  bool accelerating() const;
  void setAccelerating(bool accelerating);
  // Every start is refused with status 4 and {"error":"<code>"} until cleared with an empty code.
  void refuseStarts(const QByteArray& code);
  // Status requests are answered with this body (status 0) instead of the state; empty resets.
  void setStatusBody(const QByteArray& body);
  // Runs on the server's thread when a start request arrives, before it is answered.
  void onStart(std::function<void()> hook);
  // Stats requests are answered with this body (status 0); empty (the default) answers them as a
  // service without the operation does, with "unknown_operation".
  void setStatsBody(const QByteArray& body);
  // Successful starts are answered with this body instead of the accelerating state.
  void setStartBody(const QByteArray& body);
  // While held, a start request is read and recorded but answered only after releaseStart().
  void holdStarts(bool hold);
  void releaseStart();
  int startsWaiting() const { return startsWaiting_; }
  // Every caller is refused the way the service refuses one outside an active session: status 3,
  // request id 0, nothing read.
  void denyAccess(bool deny);

 protected:
  void run() override;

 private:
  struct Answer {
    quint32 status = 0;
    QByteArray body;
  };
  Answer answer(quint16 op, const QByteArray& payload);  // records, then answers
  Answer answerRecorded(quint16 op, const QByteArray& payload);

  const QString path_;
  QSemaphore ready_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> holdStarts_{false};
  std::atomic<bool> denyAccess_{false};
  std::atomic<int> startsWaiting_{0};
  QSemaphore startGate_;
  mutable QMutex mutex_;
  QList<Request> requests_;
  bool accelerating_ = false;
  QByteArray refusal_;
  QByteArray statusBody_;
  QByteArray startBody_;
  QByteArray statsBody_;
  int statsPolls_ = 0;
  std::function<void()> startHook_;
};
