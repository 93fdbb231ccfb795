/*
 * Decides by substring search whether a game stays visible, optionally narrowed to recently used
 * slugs.
 */
#include "game_filter.h"

bool gameMatchesSearch(const GameNames& game, const QString& filter) {
  // A filter of blanks alone becomes empty and matches every game.
  const QString trimmed = filter.trimmed();
  return trimmed.isEmpty() || game.name.contains(trimmed, Qt::CaseInsensitive) ||
         game.slug.contains(trimmed, Qt::CaseInsensitive) ||
         game.englishName.contains(trimmed, Qt::CaseInsensitive);
}

bool gameMatchesRecent(const GameNames& game, const QString& filter, const QStringList& recent) {
  return gameMatchesSearch(game, filter) && recent.contains(game.slug);
}
