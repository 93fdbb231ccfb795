/*
 * Arranges buttons in one or two columns and steers the keyboard focus among them. Resizes of the
 * yielding widget reach eventFilter, which picks the column count and has the grid refilled.
 * Application-wide focus changes record which button lost the focus by being disabled and which
 * one holds it meanwhile; eventFilter reads that pair when a button is enabled again.
 */
#include "action_area.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QPushButton>
#include <utility>

namespace {

constexpr int kButtonSpacing = 12;
constexpr int kPairedSpacing = 8;
// Below this the cards above would show little more than a title.
constexpr int kUsefulYieldingHeight = 150;

}  // namespace

ActionArea::ActionArea(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("actionArea"));
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(0, 0, 0, 0);
  connect(qApp, &QApplication::focusChanged, this, &ActionArea::onFocusChanged);
}

void ActionArea::addButton(QPushButton* button) {
  buttons_.append(button);
  button->installEventFilter(this);
  place();
}

void ActionArea::setFocusSuccessor(QPushButton* from, QPushButton* to) {
  successors_.append(std::make_pair(from, to));
}

void ActionArea::pairWhenShort(QWidget* yielding) {
  yielding_ = yielding;
  yielding->installEventFilter(this);
}

void ActionArea::setColumns(int columns) {
  // Ends the chain of resizes: a new layout resizes the yielding widget, which leads back here
  // with the same count.
  if (columns == columns_) return;
  columns_ = columns;
  place();
}

int ActionArea::singleColumnHeight() const {
  int height = 0;
  // isHidden() is true only for buttons hidden explicitly, so those in a window not yet shown
  // still count. Three 40-pixel buttons give 3 * 40 + 2 * 12 = 144.
  for (const QPushButton* button : buttons_) {
    if (button->isHidden()) continue;
    if (height > 0) height += kButtonSpacing;
    height += button->minimumSizeHint().height();
  }
  return height;
}

void ActionArea::place() {
  for (QPushButton* button : buttons_) grid_->removeWidget(button);
  grid_->setHorizontalSpacing(kPairedSpacing);
  grid_->setVerticalSpacing(columns_ == 1 ? kButtonSpacing : kPairedSpacing);
  for (qsizetype i = 0; i < buttons_.size(); ++i)
    grid_->addWidget(buttons_[i], int(i / columns_), int(i % columns_));
  for (int column = 0; column < 2; ++column) grid_->setColumnStretch(column, column < columns_);
}

QPushButton* ActionArea::successorOf(QPushButton* button) const {
  for (const auto& [from, to] : successors_) {
    if (from == button && to->isEnabled() && to->isVisible()) return to;
  }
  // Wraps past the end and stops before reaching `button` again: from index 2 of 3 it tries 0,
  // then 1.
  const qsizetype at = buttons_.indexOf(button);
  for (qsizetype step = 1; step < buttons_.size(); ++step) {
    QPushButton* next = buttons_[(at + step) % buttons_.size()];
    if (next->isEnabled() && next->isVisible()) return next;
  }
  return nullptr;
}

void ActionArea::onFocusChanged(QWidget* old, QWidget* now) {
  auto* left = qobject_cast<QPushButton*>(old);
  if (left && buttons_.contains(left) && !left->isEnabled() && isVisible()) {
    // Qt hands the focus of a disabled widget to the next one in the window's chain; within the
    // area it goes to the button the user is likely to want next.
    if (QPushButton* next = successorOf(left)) {
      // Set before setFocus, which re-enters this method with `now` equal to `next`; otherwise
      // that call would clear the pair.
      displacedFrom_ = left;
      parkedOn_ = next;
      if (now != next) next->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  // Focus that went elsewhere is left there: with the pair cleared, a button enabled later does
  // not take it.
  if (now != parkedOn_) {
    displacedFrom_.clear();
    parkedOn_.clear();
  }
}

bool ActionArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched == yielding_) {
    if (event->type() == QEvent::Resize) {
      // What the widget above would get with the buttons in one column.
      const int single = singleColumnHeight();
      // Adding the current grid height makes the result independent of the present column count.
      // With three 40-pixel buttons paired (88 high) and 210 above, room is 210 + 88 - 144 = 154,
      // so one column is chosen; the widget then has 154 and the answer stays the same.
      const int room = yielding_->height() + grid_->sizeHint().height() - single;
      setColumns(room >= kUsefulYieldingHeight ? 1 : 2);
    }
    return QWidget::eventFilter(watched, event);
  }
  if (event->type() == QEvent::EnabledChange && displacedFrom_ && parkedOn_ &&
      parkedOn_->hasFocus()) {
    auto* button = static_cast<QPushButton*>(watched);
    QPushButton* wanted = nullptr;
    for (const auto& [from, to] : successors_) {
      if (from == displacedFrom_) wanted = to;
    }
    if (button->isEnabled() && button != parkedOn_ &&
        (button == displacedFrom_ || button == wanted)) {
      // displacedFrom_ is kept, so the original button can still regain the focus after its
      // successor has taken it.
      parkedOn_ = button;
      button->setFocus(Qt::OtherFocusReason);
    }
  }
  return QWidget::eventFilter(watched, event);
}
