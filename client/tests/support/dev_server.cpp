/*
 * Drives helper programs as child processes with bounded waits. The back end is started on port 0,
 * and the port it prints on standard output becomes the origin that tests use; from then on
 * signals freeze, thaw or end it. The free functions make a certificate with openssl and add it to
 * the process-wide TLS defaults, which has to happen before the connections that should accept it
 * are set up.
 */
#include "dev_server.h"

#include <signal.h>

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {

const QString kProgram = QStringLiteral(QUORVANE_DEVSERVER_PATH);

}  // namespace

DevServer::~DevServer() {
  stop();
}

bool DevServer::start(const QStringList& arguments) {
  // Its log goes to the test's own output; only the announcement is read here.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(kProgram, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
  if (!process_.waitForStarted(5000)) {
    error_ = process_.errorString();
    return false;
  }
  // One 10 s budget covers the whole wait: output without a newline wakes the loop but does not
  // extend it.
  const QDeadlineTimer deadline(10000);
  while (!process_.canReadLine()) {
    if (deadline.hasExpired() || !process_.waitForReadyRead(int(deadline.remainingTime()))) {
      error_ = QStringLiteral("devserver announced no port (its output is above)");
      return false;
    }
  }
  const QByteArray line = process_.readLine().trimmed();
  const QByteArray prefix = "listening on 127.0.0.1:";
  if (!line.startsWith(prefix)) {
    error_ = QString::fromUtf8(line);
    return false;
  }
  // The scheme follows from --cert alone: with it, an announced port 4443 gives an https origin on
  // 4443, without it an http one.
  const bool tls = arguments.contains(QStringLiteral("--cert"));
  origin_ = QUrl(QStringLiteral("%1://127.0.0.1:%2")
                     .arg(tls ? QStringLiteral("https") : QStringLiteral("http"),
                          QString::fromLatin1(line.mid(prefix.size()))));
  return true;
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
  // A stopped process keeps SIGTERM pending until it is continued, so without this the terminate
  // below would run into the 5 s limit and end in a kill.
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
  // Closing the channel gives the program end of input after the one line.
  process.closeWriteChannel();
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
  return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

bool makeTestCertificate(const QString& directory, TestCertificate& out, QString& error) {
  out.certificatePath = directory + QStringLiteral("/cert.pem");
  out.keyPath = directory + QStringLiteral("/key.pem");
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start(
      QStringLiteral("openssl"),
      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
       QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
       QStringLiteral("-keyout"), out.keyPath, QStringLiteral("-out"), out.certificatePath});
  if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
      openssl.exitCode() != 0) {
    // If openssl could not be started there is no output, and errorString() is what tells why.
    error = QString::fromUtf8(openssl.readAll()) + openssl.errorString();
    return false;
  }
  return true;
}

bool trustCertificate(const QString& certificatePath) {
  const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath);
  if (certificates.isEmpty()) return false;
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  // Adds to the authorities already configured instead of replacing them.
  configuration.addCaCertificates(certificates);
  QSslConfiguration::setDefaultConfiguration(configuration);
  return true;
}
