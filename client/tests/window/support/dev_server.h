// The development back end as a child process on a free loopback port.
#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class DevServer {
 public:
  // Starts devserver on the data file and waits for its "listening on" line.
  explicit DevServer(const QString& dataPath, const QStringList& extraArguments = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  bool isRunning() const { return !origin_.isEmpty(); }
  QString origin() const { return origin_; }  // http://127.0.0.1:PORT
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
  QString origin_;
  bool paused_ = false;
};
