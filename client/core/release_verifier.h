// Decides whether a release document may be offered: it must be signed (Ed25519 over
// protocol/release_signature.h's canonical bytes) by one of the release keys this build carries,
// name this platform and channel, not have expired, and be newer than the running version.
// Anything else is not offered, and the reason is kept for the log.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>
#include <optional>

// Why an update was not offered or not started goes to Qt's message log under this category
// (standard error, or the debugger on Windows); the client keeps no log file.
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

// What the update check asked the back end for; a document signed for another platform or
// channel is not for this program.
inline constexpr char kReleasePlatform[] = "windows-x64";
inline constexpr char kReleaseChannel[] = "stable";

// A verified release, as the window offers it.
struct ReleaseOffer {
  QString version;
  QUrl downloadUrl;
  QString releaseNotes;
  bool mandatory = false;
  QString sha256;
  qlonglong sizeBytes = 0;
};

struct ReleaseVerdict {
  std::optional<ReleaseOffer> offer;
  QString reason;  // why there is no offer
};

ReleaseVerdict verifyRelease(const QJsonObject& release, const QList<QByteArray>& publicKeys,
                             const QDateTime& now, const QString& runningVersion);

// The release public keys fixed when the client was built (QUORVANE_RELEASE_PUBLIC_KEYS), decoded
// to 32 bytes each.
QList<QByteArray> builtInReleaseKeys();
