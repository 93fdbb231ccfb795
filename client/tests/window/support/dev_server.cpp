/*
 * Runs the devserver program as a child process and takes its address from the first line it
 * prints. The constructor blocks for that line, and origin_ stays empty when the start, the wait
 * or the match fails, which is what isRunning() reads. Signals freeze and continue the child, and
 * the destructor ends it through stop().
 */
#include "dev_server.h"

#include <signal.h>

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QString kProgram = QStringLiteral(QUORVANE_DEVSERVER_PATH);

}  // namespace

DevServer::DevServer(const QString& dataPath, const QStringList& extraArguments) {
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(kProgram, QStringList{QStringLiteral("--data"), dataPath} + extraArguments);
  if (!process_.waitForStarted(5000)) return;
  // Output can arrive in pieces, so this waits for a whole line; the 10 s limit applies to each
  // wait, not to their sum.
  while (!process_.canReadLine()) {
    if (!process_.waitForReadyRead(10000)) return;
  }
  static const QRegularExpression listening(QStringLiteral("^listening on (\\S+:\\d+)"));
  const QRegularExpressionMatch match =
      listening.match(QString::fromUtf8(process_.readLine()).trimmed());
  if (match.hasMatch()) origin_ = QStringLiteral("http://") + match.captured(1);
}

DevServer::~DevServer() {
  stop();
}

void DevServer::pause() {
  if (process_.state() == QProcess::Running && !paused_) {
    ::kill(pid_t(process_.processId()), SIGSTOP);
    paused_ = true;
  }
}

void DevServer::resume() {
  if (process_.state() == QProcess::Running && paused_) {
    ::kill(pid_t(process_.processId()), SIGCONT);
    paused_ = false;
  }
}

void DevServer::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  // A process held by SIGSTOP does not act on SIGTERM until it is continued, so terminate() would
  // run out its 5 s.
  resume();
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

QJsonObject DevServer::hashPassword(const QString& password) {
  QProcess process;
  process.start(kProgram, {QStringLiteral("--hash-password")});
  process.write(password.toUtf8() + '\n');
  process.closeWriteChannel();
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
  return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}
