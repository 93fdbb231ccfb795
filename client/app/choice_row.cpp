/*
 * Lays two label and box pairs in one grid and moves only the node's pair between the first and
 * second row. Resizes and layout requests both lead to arrange(), which compares the current width
 * with what a single row needs. The region's pair keeps its cells throughout.
 */
#include "choice_row.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>

namespace {

// Between the region's box and the node's label on a single row.
constexpr int kPairGap = 12;
// Column 2 holds no widget, only the gap; the node's pair therefore sits in columns 3 and 4.
constexpr int kGapColumn = 2;

}  // namespace

ChoiceRow::ChoiceRow(QWidget* regionLabel, QComboBox* regionBox, QWidget* nodeLabel,
                     QComboBox* nodeBox, QWidget* parent)
    : QWidget(parent),
      grid_(new QGridLayout(this)),
      regionLabel_(regionLabel),
      regionBox_(regionBox),
      nodeLabel_(nodeLabel),
      nodeBox_(nodeBox) {
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->addWidget(regionLabel_, 0, 0);
  grid_->addWidget(regionBox_, 0, 1);
  grid_->addWidget(nodeLabel_, 0, 3);
  grid_->addWidget(nodeBox_, 0, 4);
  grid_->setColumnMinimumWidth(kGapColumn, kPairGap);
  grid_->setColumnStretch(4, 1);
}

int ChoiceRow::oneRowWidth() const {
  const QMargins margins = contentsMargins() + grid_->contentsMargins();
  // Five columns have four spacings between them. The sum uses size hints and the fixed gap, not
  // the grid's present state, so wrapping can't change the answer and make the row flip back and
  // forth.
  return margins.left() + margins.right() + regionLabel_->sizeHint().width() +
         regionBox_->sizeHint().width() + kPairGap + nodeLabel_->sizeHint().width() +
         nodeBox_->minimumSizeHint().width() + 4 * grid_->horizontalSpacing();
}

QSize ChoiceRow::minimumSizeHint() const {
  const QMargins margins = contentsMargins() + grid_->contentsMargins();
  const int region = regionLabel_->sizeHint().width() + regionBox_->minimumSizeHint().width();
  const int node = nodeLabel_->sizeHint().width() + nodeBox_->minimumSizeHint().width();
  // Counts the wider pair even while both share a row; asking for the single row's width would
  // keep the parent layout from ever narrowing the row enough to wrap.
  return {margins.left() + margins.right() + qMax(region, node) + grid_->horizontalSpacing(),
          grid_->minimumSize().height()};
}

bool ChoiceRow::event(QEvent* event) {
  // A longer node name or another font asks for a new layout: the arrangement may change too.
  if (event->type() == QEvent::LayoutRequest) arrange();
  return QWidget::event(event);
}

void ChoiceRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

void ChoiceRow::arrange() {
  const bool wrap = width() < oneRowWidth();
  // Moving the widgets and updateGeometry() can cause further layout requests; this return ends
  // that cycle. With 420 needed, a width of 419 wraps and 420 doesn't.
  if (wrap == wrapped_) return;
  wrapped_ = wrap;
  grid_->removeWidget(nodeLabel_);
  grid_->removeWidget(nodeBox_);
  grid_->addWidget(nodeLabel_, wrap ? 1 : 0, wrap ? 0 : 3);
  grid_->addWidget(nodeBox_, wrap ? 1 : 0, wrap ? 1 : 4);
  grid_->setColumnMinimumWidth(kGapColumn, wrap ? 0 : kPairGap);
  // The stretch follows the layout: wrapped, both boxes share column 1 and fill the width; on one
  // row, only the node's box grows.
  grid_->setColumnStretch(1, wrap ? 1 : 0);
  grid_->setColumnStretch(4, wrap ? 0 : 1);
  updateGeometry();
}
