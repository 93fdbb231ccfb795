/*
 * Produces a fixed-size cover for a game, from a bundled picture if one loads and otherwise by
 * painting one. Both ways meet in coverImage(), which feeds the icon and the cached pixmap alike.
 * Only cachedGameCover() keeps its result; gameCover() loads or paints again on each call.
 */
#include "game_cover.h"

#include <QFont>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

#include "style_sheet.h"
#include "ui_texts.h"

namespace {

QFont coverFont(int pointSize, int weight) {
  QFont font;
  font.setFamilies(uiFontFamilies());
  font.setPointSize(pointSize);
  font.setWeight(QFont::Weight(weight));
  return font;
}
// Room in Qt's pixmap cache for more covers than a 4K screen shows at once (about 150).
constexpr int kCoverCacheKiB = 32 * 1024;

QImage coverImage(const QString& name, const QString& slug) {
  const QImage picture(QStringLiteral(":/branding/assets/games/%1.jpg").arg(slug));
  return picture.isNull() ? paintedCover(name, slug) : croppedCover(picture);
}

}  // namespace

CoverColors coverColors(const QString& slug) {
  const auto h = static_cast<quint32>(qHash(slug, 0));
  // Unsigned arithmetic makes the wrap well defined. A hash of 350 gives hues 350 and 45 (405 less
  // 360); 4294967295 gives 255 and, after wrapping to 54, 54. Changing the width of this sum would
  // recolour such covers.
  const quint32 shifted = h + 55u;  // wraps at 32 bits
  return {QColor::fromHsv(int(h % 360u), 175, 150), QColor::fromHsv(int(shifted % 360u), 210, 70)};
}

QRect coverCropRect(const QSize& scaled) {
  // Half of the surplus is cut from each side: a 300 by 150 picture starts at x 30, y 0. A picture
  // smaller than the cover starts at 0 instead of a negative offset.
  const int x = qMax(0, (scaled.width() - kCoverSize.width()) / 2);
  const int y = qMax(0, (scaled.height() - kCoverSize.height()) / 2);
  return QRect(QPoint(x, y), kCoverSize);
}

QImage croppedCover(const QImage& picture) {
  const QImage scaled =
      picture.scaled(kCoverSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  return scaled.copy(coverCropRect(scaled.size()));
}

QImage paintedCover(const QString& name, const QString& slug) {
  QImage cover(kCoverSize, QImage::Format_ARGB32_Premultiplied);
  cover.fill(Qt::transparent);
  QPainter painter(&cover);
  painter.setRenderHint(QPainter::Antialiasing);

  const CoverColors colors = coverColors(slug);
  QLinearGradient gradient(0, 0, kCoverSize.width(), kCoverSize.height());
  gradient.setColorAt(0, colors.first);
  gradient.setColorAt(1, colors.second);
  painter.fillRect(cover.rect(), gradient);

  painter.setPen(QColor(255, 255, 255, 28));
  painter.setBrush(Qt::NoBrush);
  // Both rings reach past the cover's edges and are clipped there. They are drawn before the text
  // so that it stays on top.
  painter.drawEllipse(QPointF(205, 28), 70, 70);
  painter.drawEllipse(QPointF(28, 138), 82, 82);

  painter.setPen(Qt::white);
  painter.setFont(coverFont(29, QFont::Bold));
  // Four characters at most, to suit the large font; the box leaves 18 pixels free on either side.
  painter.drawText(QRect(18, 18, 204, 78), Qt::AlignLeft | Qt::AlignBottom, name.left(4));

  painter.setPen(QColor(255, 255, 255, 190));
  painter.setFont(coverFont(10, QFont::DemiBold));
  painter.drawText(QRect(18, 105, 204, 28), Qt::AlignLeft | Qt::AlignBottom,
                   UiTexts::coverTagline());
  return cover;
}

QIcon gameCover(const QString& name, const QString& slug) {
  return QIcon(QPixmap::fromImage(coverImage(name, slug)));
}

QPixmap cachedGameCover(const QString& name, const QString& slug) {
  // The limit is shared by the whole application, so it is only raised, never lowered. At four
  // bytes a pixel a cover takes about 140 KiB, which leaves room for some 230.
  if (QPixmapCache::cacheLimit() < kCoverCacheKiB) QPixmapCache::setCacheLimit(kCoverCacheKiB);
  // A painted cover shows the name, so both name and slug pick the entry.
  const QString key = QStringLiteral("velmorante-cover\n") + slug + QChar(u'\n') + name;
  QPixmap cover;
  // The cache may drop entries at any time, so a miss is normal and simply makes the cover again.
  if (QPixmapCache::find(key, &cover)) return cover;
  cover = QPixmap::fromImage(coverImage(name, slug));
  QPixmapCache::insert(key, cover);
  return cover;
}
