// The development back end as a child process on a free loopback port, for one test or suite.
#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

class DevServer {
 public:
  DevServer() = default;
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Starts it with --port 0 and `arguments` (--data FILE, --cert FILE --key FILE for HTTPS, ...)
  // and reads the port it announces. On false, errorText() says why.
  bool start(const QStringList& arguments = {});
  bool isRunning() const { return !origin_.isEmpty() && process_.state() == QProcess::Running; }
  QUrl origin() const { return origin_; }  // http(s)://127.0.0.1:PORT
  QString errorText() const { return error_; }
  qint64 pid() const { return process_.processId(); }

  // SIGSTOP: the kernel still accepts connections, but nothing is ever answered.
  void pause();
  void resume();
  // Ends the process: every later request fails at the transport.
  void stop();

  // The stored form of a password, as devserver --hash-password prints it.
  static QJsonObject hashPassword(const QString& password);

 private:
  QProcess process_;
  QUrl origin_;
  QString error_;
  bool paused_ = false;
};

// A throw-away self-signed certificate for 127.0.0.1 made with the openssl program, and the
// process-wide trust in it. The key stays in `directory`, which the caller removes.
struct TestCertificate {
  QString certificatePath;
  QString keyPath;
};
bool makeTestCertificate(const QString& directory, TestCertificate& out, QString& error);
bool trustCertificate(const QString& certificatePath);
