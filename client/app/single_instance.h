// One copy of the client per user. The first copy holds a lock file and listens on a local
// socket of the user's own; a later copy, finding the lock held, asks that copy to bring its
// window forward (also out of the tray) and ends, without a window of its own. An installer asks
// the same way for the running copy to stop the acceleration and quit (`client --quit-running`).
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

class QLocalServer;

class SingleInstance : public QObject {
 public:
  // `lockPath` and `serverName` lie in places only this user can reach (startup.h).
  SingleInstance(const QString& lockPath, const QString& serverName, QObject* parent = nullptr);

  // Takes the lock, once, without waiting: true when no other copy runs. A lock left by a copy
  // that died is taken over after the stale time.
  bool claim();
  // The first copy: `show` runs on the GUI thread each time a later copy starts, `quit` when a
  // later copy asks this one to end.
  bool listen(std::function<void()> show, std::function<void()> quit);
  // A later copy: asks the running one to show its window; false when it could not be reached.
  bool askRunningCopyToShow();
  // A later copy: asks the running one to stop the acceleration and quit, then waits until it has
  // ended (its lock is free), at most `limit`. False when it could not be reached, did not take
  // the request (a version without it) or still runs at the limit.
  bool askRunningCopyToQuit(std::chrono::milliseconds limit);

 private:
  QLockFile lock_;
  QString serverName_;
  QLocalServer* server_ = nullptr;
};
