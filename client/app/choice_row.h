// The route panel's choice row: the region's label and box, then the node's. On one row while
// the row has room for both boxes whole, else with the node below the region, so that the node
// box never cuts a name (a narrow window, a large scale).
#pragma once

#include <QWidget>

class QComboBox;
class QGridLayout;

class ChoiceRow : public QWidget {
 public:
  ChoiceRow(QWidget* regionLabel, QComboBox* regionBox, QWidget* nodeLabel, QComboBox* nodeBox,
            QWidget* parent = nullptr);

  bool wrapped() const { return wrapped_; }
  // Wide enough for the wrapped rows: the row never widens the window.
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // What the single row needs: both labels and both boxes at their sizes, with the gap.
  int oneRowWidth() const;
  void arrange();

  QGridLayout* grid_;
  QWidget* regionLabel_;
  QComboBox* regionBox_;
  QWidget* nodeLabel_;
  QComboBox* nodeBox_;
  bool wrapped_ = false;
};
