#include "content_fit.h"

#include <QBoxLayout>
#include <QEvent>
#include <QListWidget>
#include <QScrollBar>
#include <QWidget>

#include "game_cover.h"
#include "game_tile.h"

namespace {

// Tiles shrink no further than this share of their size; below it the grid scrolls instead.
constexpr double kSmallestTileScale = 0.6;

}  // namespace

ContentFit::ContentFit(QWidget* column, QBoxLayout* layout, QListWidget* grid)
    : QObject(column), column_(column), layout_(layout), grid_(grid) {
  column_->installEventFilter(this);
  grid_->viewport()->installEventFilter(this);
}

void ContentFit::addStep(std::function<void(bool)> step) {
  steps_.append(std::move(step));
}

void ContentFit::watch(QWidget* widget) {
  widget->installEventFilter(this);
}

bool ContentFit::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == grid_->viewport()) {
    if (type == QEvent::Resize) scaleTiles();
  } else if (watched == column_) {
    if (type == QEvent::Resize) refit();
  } else if (type == QEvent::ShowToParent || type == QEvent::HideToParent) {
    refit();
  }
  return QObject::eventFilter(watched, event);
}

int ContentFit::gridChrome() const {
  // The frame width counts the style sheet's border and padding; the first row starts one
  // spacing below the top.
  return 2 * grid_->frameWidth() + grid_->spacing();
}

void ContentFit::refit() {
  if (refitting_ || steps_.isEmpty()) return;
  refitting_ = true;
  // Everything back, then give up height until a full row of full-size tiles fits.
  for (auto& step : steps_) step(false);
  grid_->setMinimumHeight(kGameGridSize.height() + gridChrome());
  for (auto& step : steps_) {
    // A step may hide widgets inside a child (the route details): its size counts anew.
    for (QWidget* child : column_->findChildren<QWidget*>()) {
      if (child->layout() == nullptr) continue;
      child->layout()->invalidate();
      child->updateGeometry();
    }
    layout_->invalidate();
    if (layout_->minimumSize().height() <= column_->height()) break;
    step(true);
  }
  // Whatever is still short is taken from the tiles (scaleTiles), never from the layout.
  grid_->setMinimumHeight(int(kGameGridSize.height() * kSmallestTileScale) + gridChrome());
  layout_->invalidate();
  refitting_ = false;
}

void ContentFit::scaleTiles() {
  const int room = grid_->viewport()->height() - 2 * grid_->spacing();
  const double scale = qBound(kSmallestTileScale, double(room) / kGameGridSize.height(), 1.0);
  const QSize cell = (QSizeF(kGameGridSize) * scale).toSize();
  if (cell == grid_->gridSize()) return;
  grid_->setIconSize((QSizeF(kCoverSize) * scale).toSize());
  grid_->setGridSize(cell);
  // The tiles moved: the chosen one stays in view.
  if (QListWidgetItem* chosen = grid_->currentItem()) grid_->scrollToItem(chosen);
}
