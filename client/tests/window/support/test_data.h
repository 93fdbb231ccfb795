// The back end's data for the window tests: accounts, games, regions and nodes chosen so that
// every text the window derives from them shows up.
#pragma once

#include <QJsonObject>
#include <QString>

namespace testdata {

inline const QString kPassword = QStringLiteral("correct horse");
inline const QString kTrialAccount = QStringLiteral("trial@example.com");        // 10 days left
inline const QString kGrantAccount = QStringLiteral("grant@example.com");        // 30 days
inline const QString kRegularAccount = QStringLiteral("regular@example.com");    // 100 days
inline const QString kExpiredAccount = QStringLiteral("expired@example.com");    // ended 3 days ago
inline const QString kNoMemberAccount = QStringLiteral("nomember@example.com");  // never had one

// Games by slug (names in the comments):
//   cs2            "Counter-Strike 2": game processes, one region "香港区" with six nodes
//   pubg           "PUBG: BATTLEGROUNDS": no processes, rules "global-fallback"; regions "亚服"
//                  (one node without location or egress address) and "欧服" (no node)
//   gta5-enhanced  "GTA V Enhanced": no processes, no rules; region "北美" with node hk-2
//   indie-racer    "Indie Racer": no region, no cover picture
//   apex-legends   "Apex Legends": like gta5-enhanced
// The first node of cs2's region is hk-2 ("Hong Kong Node 2", hk, score 38, egress 203.0.113.7).
QJsonObject sampleData(const QJsonObject& passwordHash);

// The data above written to `path`; false when the file cannot be written.
bool writeSampleData(const QString& path, const QJsonObject& passwordHash);

}  // namespace testdata
