#include "node_box.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "node_list_model.h"

namespace {

// Between the mark and the text, as QComboBox draws its item.
constexpr int kMarkGap = 4;

}  // namespace

NodeBox::NodeBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::currentIndexChanged, this, [this] { update(); });
}

void NodeBox::setNodes(QAbstractItemModel* nodes) {
  setModel(nodes);
  connect(nodes, &QAbstractItemModel::modelReset, this, &QWidget::updateGeometry);
  connect(nodes, &QAbstractItemModel::dataChanged, this, &QWidget::updateGeometry);
}

QString NodeBox::closedText(int row) const {
  return itemData(row, NodeListModel::NameRole).toString();
}

int NodeBox::closedTextRoom() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  return field.width() - iconSize().width() - kMarkGap;
}

int NodeBox::widthFor(int textWidth) const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QSize content(textWidth + iconSize().width() + kMarkGap,
                      qMax(fontMetrics().height(), iconSize().height()));
  return style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, this).width();
}

QSize NodeBox::minimumSizeHint() const {
  // Room for the longest name (or the placeholder), so the layout never squeezes one.
  int widest = fontMetrics().horizontalAdvance(placeholderText());
  for (int row = 0; row < count(); ++row)
    widest = qMax(widest, fontMetrics().horizontalAdvance(closedText(row)));
  return {widthFor(widest), QComboBox::minimumSizeHint().height()};
}

QSize NodeBox::sizeHint() const {
  return minimumSizeHint().expandedTo(QComboBox::minimumSizeHint());
}

void NodeBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  if (currentIndex() >= 0) option.currentText = closedText(currentIndex());
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
