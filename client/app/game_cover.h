// Cover pictures of the game tiles: the picture shipped for the slug, cut to the tile, or a
// painted cover in colours derived from the slug.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

inline constexpr QSize kCoverSize(240, 150);

struct CoverColors {
  QColor first;   // top-left end of the gradient
  QColor second;  // bottom-right end
};

// Stable for a slug from run to run: hues come from qHash with seed 0.
CoverColors coverColors(const QString& slug);

// The middle kCoverSize part of a picture already scaled to cover kCoverSize.
QRect coverCropRect(const QSize& scaled);

// The picture scaled to cover kCoverSize (aspect kept, smooth) and cut from the middle.
QImage croppedCover(const QImage& picture);

QImage paintedCover(const QString& name, const QString& slug);

// ":/branding/assets/games/<slug>.jpg" when it loads, else the painted cover.
QIcon gameCover(const QString& name, const QString& slug);

// The same cover, made on first use and kept in a cache of a few screens' worth of covers.
QPixmap cachedGameCover(const QString& name, const QString& slug);
