/*
 * Keeps the list in QSettings: recording reads the stored slugs, reorders them in a function that
 * touches no settings, and writes the result back.
 */
#include "recent_games.h"

#include <QSettings>

namespace {

const QLatin1String kRecentKey("games/recent");

}  // namespace

QStringList withRecentGame(QStringList recent, const QString& slug) {
  if (slug.isEmpty()) return recent;
  recent.removeAll(slug);
  recent.prepend(slug);
  while (recent.size() > kRecentGamesLimit) recent.removeLast();
  return recent;
}

QStringList recentGames() {
  return QSettings().value(kRecentKey).toStringList();
}

void recordRecentGame(const QString& slug) {
  QSettings().setValue(kRecentKey, withRecentGame(recentGames(), slug));
}
