#include "game_filter.h"

bool tileMatchesSearch(const QString& tileText, const QString& filter) {
  const QString trimmed = filter.trimmed();
  return trimmed.isEmpty() || tileText.contains(trimmed, Qt::CaseInsensitive);
}

bool tileMatchesRecent(const QString& tileText, const QString& slug, const QString& filter,
                       const QStringList& recent) {
  return tileMatchesSearch(tileText, filter) && recent.contains(slug);
}
