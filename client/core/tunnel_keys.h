// Runs the pairsmith program beside the client for a fresh WireGuard key pair.
#pragma once

#include <QString>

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

TunnelKeyRun runPairsmith(const QString& programPath);
