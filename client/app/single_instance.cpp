#include "single_instance.h"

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

}  // namespace

SingleInstance::SingleInstance(const QString& lockPath, const QString& serverName, QObject* parent)
    : QObject(parent), lock_(lockPath), serverName_(serverName) {
  lock_.setStaleLockTime(kStaleLockMs);
}

bool SingleInstance::claim() {
  return lock_.tryLock(0);
}

bool SingleInstance::listen(std::function<void()> show) {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Holding the lock, this copy owns the name: a socket left by a copy that died is removed.
  QLocalServer::removeServer(serverName_);
  connect(server_, &QLocalServer::newConnection, this, [this, show] {
    while (QLocalSocket* caller = server_->nextPendingConnection()) {
      connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
      connect(caller, &QLocalSocket::readyRead, this, [caller, show] {
        // Only the one request is understood; anything else is dropped with the connection.
        const bool asked = caller->readLine(kShowRequest.size() + 1) == kShowRequest;
        caller->disconnectFromServer();
        if (asked) show();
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
