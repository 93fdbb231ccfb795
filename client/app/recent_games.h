// The list of recently accelerated games (settings key "games/recent"): slugs, newest first.
#pragma once

#include <QString>
#include <QStringList>

inline constexpr int kRecentGamesLimit = 8;

// `recent` with `slug` moved or inserted at the front, its other copies removed, and cut to the
// limit. An empty slug (no game chosen any more) leaves the list as it is.
QStringList withRecentGame(QStringList recent, const QString& slug);

QStringList recentGames();
void recordRecentGame(const QString& slug);
