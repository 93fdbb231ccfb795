// Runs the pairsmith program beside the client for a fresh WireGuard key pair.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

struct TunnelKeyRun {
  enum class Outcome {
    RunFailed,   // missing, not started in 3000 ms, not finished in 5000 ms, crashed or exit != 0
    Incomplete,  // exit 0 but "private_key" or "public_key" missing or empty
    Ok,
  };
  Outcome outcome = Outcome::RunFailed;
  QString privateKey;  // as read; meaningful unless outcome is RunFailed
  QString publicKey;
};

// The application directory followed by "/pairsmith.exe" on Windows, "/pairsmith" elsewhere.
QString pairsmithPath();

// The key pair document pairsmith printed, read; `outcome` is Ok or Incomplete.
TunnelKeyRun keyPairFromOutput(const QByteArray& standardOutput);

// Waits for the run; for tools and tests.
TunnelKeyRun runPairsmith(const QString& programPath);

// One run that never blocks: `finished` comes from the event loop, exactly once.
class PairsmithJob : public QObject {
  Q_OBJECT

 public:
  PairsmithJob(const QString& programPath, QObject* parent = nullptr);
  ~PairsmithJob() override;
  void start();

 signals:
  void finished(const TunnelKeyRun& run);

 private:
  void onExited(int exitCode, QProcess::ExitStatus status);
  void fail();
  void done(const TunnelKeyRun& run);

  QString program_;
  QProcess process_;
  QTimer limit_;
  bool done_ = false;
};
