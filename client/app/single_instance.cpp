#include "single_instance.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr int kStaleLockMs = 30000;
// The later copy waits this long for the running one to take its request; it has no window, so
// the wait blocks nothing the user sees.
constexpr int kRequestWaitMs = 2000;
const QByteArray kShowRequest("show\n");
const QByteArray kQuitRequest("quit\n");
// The running copy's answer to a quit request, before it starts to quit: a copy that does not
// know the request closes without it, and the asker need not wait for it to end.
const QByteArray kQuitAccepted("quitting\n");
constexpr qint64 kLongestLine = 16;
// How often a quit request looks whether the running copy has released its lock.
constexpr int kLockPollMs = 100;

}  // namespace

SingleInstance::SingleInstance(const QString& lockPath, const QString& serverName, QObject* parent)
    : QObject(parent), lock_(lockPath), serverName_(serverName) {
  lock_.setStaleLockTime(kStaleLockMs);
}

bool SingleInstance::claim() {
  return lock_.tryLock(0);
}

bool SingleInstance::listen(std::function<void()> show, std::function<void()> quit) {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Holding the lock, this copy owns the name: a socket left by a copy that died is removed.
  QLocalServer::removeServer(serverName_);
  connect(server_, &QLocalServer::newConnection, this, [this, show, quit] {
    while (QLocalSocket* caller = server_->nextPendingConnection()) {
      connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
      connect(caller, &QLocalSocket::readyRead, this, [caller, show, quit] {
        // Only the two requests are understood; anything else is dropped with the connection.
        const QByteArray request = caller->readLine(kLongestLine);
        if (request == kQuitRequest) caller->write(kQuitAccepted);
        caller->disconnectFromServer();  // after what was written has gone
        if (request == kShowRequest) show();
        if (request == kQuitRequest) quit();
      });
    }
  });
  return server_->listen(serverName_);
}

bool SingleInstance::askRunningCopyToShow() {
#ifdef Q_OS_WIN
  // Only the process the user just started may bring a window to the front; it lends that right
  // to the running copy.
  AllowSetForegroundWindow(ASFW_ANY);
#endif
  QLocalSocket socket;
  socket.connectToServer(serverName_);
  if (!socket.waitForConnected(kRequestWaitMs)) return false;
  socket.write(kShowRequest);
  const bool sent = socket.waitForBytesWritten(kRequestWaitMs);
  socket.disconnectFromServer();
  return sent;
}

bool SingleInstance::askRunningCopyToQuit(std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(limit);
  {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(kRequestWaitMs)) return false;
    socket.write(kQuitRequest);
    if (!socket.waitForBytesWritten(kRequestWaitMs)) return false;
    while (!socket.canReadLine() && socket.waitForReadyRead(kRequestWaitMs)) {
    }
    if (socket.readLine(kLongestLine) != kQuitAccepted) return false;
  }
  // The running copy holds its lock until its process ends; a copy killed meanwhile leaves a
  // lock that is taken over at once (its process is gone).
  while (!lock_.tryLock(kLockPollMs)) {
    if (deadline.hasExpired()) return false;
  }
  return true;
}
