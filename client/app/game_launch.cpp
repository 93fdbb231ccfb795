/*
 * Looks a game slug up in a fixed table of Steam application numbers and builds the launch address
 * from the match. A slug outside the table gives no value, which callers must handle.
 */
#include "game_launch.h"

#include <QHash>

std::optional<QUrl> steamLaunchUrl(const QString& slug) {
  // Built once, on the first call, and only read afterwards.
  static const QHash<QString, int> kSteamApps{
      {QStringLiteral("cs2"), 730},
      {QStringLiteral("pubg"), 578080},
      {QStringLiteral("apex-legends"), 1172470},
      {QStringLiteral("delta-force"), 2507950},
      {QStringLiteral("repo"), 3241660},
      {QStringLiteral("vrchat"), 438100},
      {QStringLiteral("war-thunder-international"), 236390},
      {QStringLiteral("yugioh-master-duel"), 1449850},
      {QStringLiteral("goose-goose-duck"), 1568590},
      {QStringLiteral("naraka-bladepoint"), 1203220},
      {QStringLiteral("a-way-out"), 1222700},
      {QStringLiteral("call-of-duty"), 1938090},
  };
  const auto found = kSteamApps.constFind(slug);
  if (found == kSteamApps.constEnd()) return std::nullopt;
  return QUrl(QStringLiteral("steam://rungameid/%1").arg(found.value()));
}
