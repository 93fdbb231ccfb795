// Runs the development back end as a child process on a free loopback port for one test.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QUrl>

class DevServerProcess {
 public:
  DevServerProcess() = default;
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  // Starts it with --port 0 and the extra arguments, and reads the port it announces. HTTPS when
  // the arguments carry --cert and --key.
  bool start(const QStringList& arguments = {});
  QUrl origin() const { return origin_; }
  QString errorText() const { return error_; }

 private:
  QProcess process_;
  QUrl origin_;
  QString error_;
};

// A throw-away self-signed certificate for 127.0.0.1 made with the openssl program, and the
// process-wide trust in it. The key stays in `directory`, which the caller removes.
struct TestCertificate {
  QString certificatePath;
  QString keyPath;
};
bool makeTestCertificate(const QString& directory, TestCertificate& out, QString& error);
bool trustCertificate(const QString& certificatePath);
