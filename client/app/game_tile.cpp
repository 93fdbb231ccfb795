/*
 * Stores a catalogue entry's texts in item roles, and computes the icon and, inside a grid with a
 * set cell size, the size hint each time the view asks.
 */
#include "game_tile.h"

#include <QIcon>
#include <QListWidget>

#include "game_cover.h"

GameTile::GameTile(const QJsonObject& game)
    : QListWidgetItem(game.value(QLatin1String("name")).toString()) {
  setTextAlignment(Qt::AlignHCenter);
  setSizeHint(kGameTileSize);
  setData(kGameIdRole, game.value(QLatin1String("id")).toString());
  setData(kGameSlugRole, game.value(QLatin1String("slug")).toString());
  // Optional: older back ends send no English name.
  const QString englishName = game.value(QLatin1String("name_en")).toString();
  if (!englishName.isEmpty()) setData(kGameEnglishNameRole, englishName);
}

// Subtracts the fixed 10-pixel margin from the current cell: a 162x131 cell gives a 152x121 tile.
// Reading text() here does not recurse endlessly, as its display role falls through to the base
// class.
QVariant GameTile::data(int role) const {
  if (role == Qt::DecorationRole)
    return QIcon(cachedGameCover(text(), QListWidgetItem::data(kGameSlugRole).toString()));
  // Tiles follow the grid's cell, which shrinks on a short window (ContentFit).
  if (role == Qt::SizeHintRole && listWidget() && listWidget()->gridSize().isValid())
    return listWidget()->gridSize() - (kGameGridSize - kGameTileSize);
  return QListWidgetItem::data(role);
}

// An English name never stored reads back as an empty string.
GameNames GameTile::names() const {
  return {text(), QListWidgetItem::data(kGameSlugRole).toString(),
          QListWidgetItem::data(kGameEnglishNameRole).toString()};
}
