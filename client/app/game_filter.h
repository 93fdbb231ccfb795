// Which game tiles the search field and the recent tab leave visible.
#pragma once

#include <QString>
#include <QStringList>

// What a player may type to find a game.
struct GameNames {
  QString name;         // as the catalogue shows it (often Chinese)
  QString slug;         // "cs2", "pubg"
  QString englishName;  // empty when the back end supplies none
};

// True when `filter`, trimmed, is empty or occurs, ignoring case, in the name, the slug or the
// English name.
bool gameMatchesSearch(const GameNames& game, const QString& filter);

// The recent tab: the search applies and the slug must be in `recent` (exact).
bool gameMatchesRecent(const GameNames& game, const QString& filter, const QStringList& recent);
