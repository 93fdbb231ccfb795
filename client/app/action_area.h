// The sidebar's foot: the buttons that start and stop acceleration. It lies outside any scroll
// area, so they are on screen at every window size; on a short window they pair up in two
// columns. It also keeps the keyboard focus among them: a button disabled by its own press hands
// the focus to the next useful one instead of to the search field, and gets it back (or gives it
// to its successor) when it is offered again.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QGridLayout;
class QPushButton;

class ActionArea : public QWidget {
 public:
  explicit ActionArea(QWidget* parent = nullptr);

  // Appends a button, in reading order.
  void addButton(QPushButton* button);
  // Where the focus goes when `from` is disabled while it has it (default: the next button).
  void setFocusSuccessor(QPushButton* from, QPushButton* to);
  // Pairs the buttons in two columns while a single column would leave `yielding` (the widget
  // above that gives way to the buttons) less than a useful height.
  void pairWhenShort(QWidget* yielding);
  void setColumns(int columns);
  // The height a single column of the buttons takes.
  int singleColumnHeight() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  void onFocusChanged(QWidget* old, QWidget* now);
  QPushButton* successorOf(QPushButton* button) const;

  QGridLayout* grid_ = nullptr;
  QList<QPushButton*> buttons_;
  QList<std::pair<QPushButton*, QPushButton*>> successors_;
  QWidget* yielding_ = nullptr;
  int columns_ = 1;
  // The button whose disabling moved the focus away, and the one that holds it meanwhile.
  QPointer<QPushButton> displacedFrom_;
  QPointer<QPushButton> parkedOn_;
};
