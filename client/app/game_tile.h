// One tile of the game grid. Its cover is made only when the view paints the tile, and kept in a
// bounded cache, so a catalogue of thousands of games costs neither seconds nor gigabytes.
#pragma once

#include <QJsonObject>
#include <QListWidgetItem>

#include "game_filter.h"

inline constexpr int kGameIdRole = Qt::UserRole;
inline constexpr int kGameSlugRole = Qt::UserRole + 1;
inline constexpr int kGameEnglishNameRole = Qt::UserRole + 2;
inline constexpr QSize kGameTileSize(260, 208);
// The grid's cell: a tile and the space around it.
inline constexpr QSize kGameGridSize(270, 218);

class GameTile : public QListWidgetItem {
 public:
  // From one element of the catalogue: "id", "slug", "name" and, when present, "name_en".
  explicit GameTile(const QJsonObject& game);

  QVariant data(int role) const override;
  GameNames names() const;
};
