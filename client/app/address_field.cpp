#include "address_field.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// QLineEdit keeps this much space between its contents edge and the text.
constexpr int kTextInset = 2;

}  // namespace

AddressField::AddressField(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textChanged, this, &AddressField::updateToolTip);
}

QRect AddressField::textArea() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  area = area.marginsRemoved(textMargins());
  // The clear button is a child widget at the trailing edge.
  for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isVisible() && child->x() > area.center().x()) area.setRight(child->x() - 1);
  }
  return area.adjusted(kTextInset, 0, -kTextInset, 0);
}

QString AddressField::shownText() const {
  if (hasFocus() || echoMode() != QLineEdit::Normal) return text();
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, textArea().width());
}

void AddressField::paintEvent(QPaintEvent* event) {
  const QString shown = shownText();
  if (shown == text()) {
    QLineEdit::paintEvent(event);
    return;
  }
  // The frame and background as the style sheet draws them, then the elided address.
  QPainter painter(this);
  QStyleOptionFrame option;
  initStyleOption(&option);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(textArea(), int(Qt::AlignLeft | Qt::AlignVCenter), shown);
}

void AddressField::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  updateToolTip();
}

void AddressField::updateToolTip() {
  const bool elided =
      fontMetrics().horizontalAdvance(text()) > textArea().width() && !text().isEmpty();
  setToolTip(elided ? text() : QString());
}
