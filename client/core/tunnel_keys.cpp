#include "tunnel_keys.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int kStartWaitMs = 3000;
constexpr int kFinishWaitMs = 5000;
// Reaping a killed generator, when its job goes away with the window.
constexpr int kKillWaitMs = 1000;

}  // namespace

QString pairsmithPath() {
#ifdef Q_OS_WIN
  return QCoreApplication::applicationDirPath() + QStringLiteral("/pairsmith.exe");
#else
  return QCoreApplication::applicationDirPath() + QStringLiteral("/pairsmith");
#endif
}

TunnelKeyRun keyPairFromOutput(const QByteArray& standardOutput) {
  TunnelKeyRun run;
  const QJsonObject document = QJsonDocument::fromJson(standardOutput).object();
  run.privateKey = document.value(QLatin1String("private_key")).toString();
  run.publicKey = document.value(QLatin1String("public_key")).toString();
  run.outcome = run.privateKey.isEmpty() || run.publicKey.isEmpty()
                    ? TunnelKeyRun::Outcome::Incomplete
                    : TunnelKeyRun::Outcome::Ok;
  return run;
}

TunnelKeyRun runPairsmith(const QString& programPath) {
  QProcess process;
  process.start(programPath, {QStringLiteral("keypair")}, QIODevice::ReadWrite);
  if (!process.waitForStarted(kStartWaitMs)) return {};
  if (!process.waitForFinished(kFinishWaitMs)) {
    // A hung generator must not outlive the attempt.
    process.kill();
    process.waitForFinished(kFinishWaitMs);
    return {};
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
  return keyPairFromOutput(process.readAllStandardOutput());
}

PairsmithJob::PairsmithJob(const QString& programPath, QObject* parent)
    : QObject(parent), program_(programPath) {
  limit_.setSingleShot(true);
  connect(&limit_, &QTimer::timeout, this, &PairsmithJob::fail);
  connect(&process_, &QProcess::started, this, [this] { limit_.start(kFinishWaitMs); });
  connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // A crash also arrives through finished(); only a failed start ends the run here.
    if (error == QProcess::FailedToStart) fail();
  });
  connect(&process_, &QProcess::finished, this, &PairsmithJob::onExited);
}

PairsmithJob::~PairsmithJob() {
  // A job dropped while pairsmith runs (the window closing): the process's end must not reach
  // this half-destroyed job, whose timer is already gone when the process member is destroyed.
  process_.disconnect(this);
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(kKillWaitMs);
  }
}

void PairsmithJob::start() {
  limit_.start(kStartWaitMs);
  process_.start(program_, {QStringLiteral("keypair")}, QIODevice::ReadWrite);
}

void PairsmithJob::onExited(int exitCode, QProcess::ExitStatus status) {
  if (status != QProcess::NormalExit || exitCode != 0) {
    fail();
    return;
  }
  done(keyPairFromOutput(process_.readAllStandardOutput()));
}

void PairsmithJob::fail() {
  done(TunnelKeyRun{});
}

void PairsmithJob::done(const TunnelKeyRun& run) {
  if (done_) return;
  done_ = true;
  limit_.stop();
  // A hung generator must not outlive the attempt; its end is not waited for.
  if (process_.state() != QProcess::NotRunning) process_.kill();
  QMetaObject::invokeMethod(
      this, [this, run] { emit finished(run); }, Qt::QueuedConnection);
}
