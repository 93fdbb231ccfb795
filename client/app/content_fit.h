// Keeps at least one full row of game tiles in view on a short window: the content column gives
// up height a step at a time, in the order the steps were added (the hero card first), and only
// as many steps as the window's height needs; what is still missing after the last step is taken
// from the tiles, which then shrink (down to a floor) to keep one whole row.
#pragma once

#include <QList>
#include <QObject>
#include <functional>

class QBoxLayout;
class QListWidget;
class QWidget;

class ContentFit : public QObject {
 public:
  // `column` holds `layout`, whose last stretching item is `grid`.
  ContentFit(QWidget* column, QBoxLayout* layout, QListWidget* grid);

  // A step that gives up height when called with true, and gives it back with false.
  void addStep(std::function<void(bool compact)> step);
  // A widget whose showing or hiding changes what the column needs (the route details).
  void watch(QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refit();
  void scaleTiles();
  // What the grid takes beyond one row of cells: its frame, padding and tile spacing.
  int gridChrome() const;

  QWidget* column_;
  QBoxLayout* layout_;
  QListWidget* grid_;
  QList<std::function<void(bool)>> steps_;
  bool refitting_ = false;
};
