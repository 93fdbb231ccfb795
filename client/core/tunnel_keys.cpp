#include "tunnel_keys.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

constexpr int kStartWaitMs = 3000;
constexpr int kFinishWaitMs = 5000;

}  // namespace

QString pairsmithPath() {
#ifdef Q_OS_WIN
  return QCoreApplication::applicationDirPath() + QStringLiteral("/pairsmith.exe");
#else
  return QCoreApplication::applicationDirPath() + QStringLiteral("/pairsmith");
#endif
}

TunnelKeyRun runPairsmith(const QString& programPath) {
  TunnelKeyRun run;
  QProcess process;
  process.start(programPath, {QStringLiteral("keypair")}, QIODevice::ReadWrite);
  if (!process.waitForStarted(kStartWaitMs)) return run;
  if (!process.waitForFinished(kFinishWaitMs)) {
    // A hung generator must not outlive the attempt.
    process.kill();
    process.waitForFinished(kFinishWaitMs);
    return run;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return run;

  const QJsonObject document = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
  run.privateKey = document.value(QLatin1String("private_key")).toString();
  run.publicKey = document.value(QLatin1String("public_key")).toString();
  run.outcome = run.privateKey.isEmpty() || run.publicKey.isEmpty()
                    ? TunnelKeyRun::Outcome::Incomplete
                    : TunnelKeyRun::Outcome::Ok;
  return run;
}
