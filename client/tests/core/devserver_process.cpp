/*
 * Runs the development server as a child process for tests and prepares TLS for it. start() blocks
 * until the server announces its port and builds the origin URL from that line; the destructor
 * stops the process. For https, a test makes a certificate, passes it to the server and adds it to
 * the trusted ones.
 */
#include "devserver_process.h"

#include <QDeadlineTimer>
#include <QSslCertificate>
#include <QSslConfiguration>

DevServerProcess::~DevServerProcess() {
  if (process_.state() != QProcess::NotRunning) {
    process_.terminate();
    // Asks politely first and kills after five seconds; the last wait reaps the killed process and
    // returns at once if it has already ended.
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }
}

bool DevServerProcess::start(const QStringList& arguments) {
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  // Port 0 lets the system choose a free port, so parallel test runs do not collide; the real one
  // is read from the output.
  process_.start(QStringLiteral(QUORVANE_DEVSERVER_PATH),
                 QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
  if (!process_.waitForStarted(5000)) {
    error_ = process_.errorString();
    return false;
  }
  const QDeadlineTimer deadline(10000);
  // Data may arrive in pieces, so this waits until a whole line is there, with ten seconds for all
  // waits together. A server that exits early also ends the wait, and its standard error becomes
  // the message.
  while (!process_.canReadLine()) {
    if (deadline.hasExpired() || !process_.waitForReadyRead(int(deadline.remainingTime()))) {
      error_ = QString::fromUtf8(process_.readAllStandardError());
      return false;
    }
  }
  const QByteArray line = process_.readLine().trimmed();
  const QByteArray prefix = "listening on 127.0.0.1:";
  if (!line.startsWith(prefix)) {
    error_ = QString::fromUtf8(line);
    return false;
  }
  const bool tls = arguments.contains(QStringLiteral("--cert"));
  origin_ = QUrl(QStringLiteral("%1://127.0.0.1:%2")
                     .arg(tls ? QStringLiteral("https") : QStringLiteral("http"),
                          QString::fromLatin1(line.mid(prefix.size()))));
  return true;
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
    // Both parts are needed: openssl's merged output explains a failed run, while errorString()
    // covers a program that could not be started.
    error = QString::fromUtf8(openssl.readAll()) + openssl.errorString();
    return false;
  }
  return true;
}

bool trustCertificate(const QString& certificatePath) {
  const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath);
  if (certificates.isEmpty()) return false;
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  // Added to a copy of the default configuration, which takes effect for the whole process once it
  // is set back.
  configuration.addCaCertificates(certificates);
  QSslConfiguration::setDefaultConfiguration(configuration);
  return true;
}
