// The route self-check's dialog: one row per step (its outcome, what it found, its time), a
// button that copies the plain-text diagnostic report, one that checks again, and close. Not
// modal: the window stays usable while the steps run.
#pragma once

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class SelfCheck;

class SelfCheckDialog : public QDialog {
 public:
  SelfCheckDialog(SelfCheck* check, QWidget* parent);

 private:
  struct Row {
    QLabel* outcome = nullptr;
    QLabel* finding = nullptr;
    QLabel* time = nullptr;
  };
  void showStep(int index);
  void onFinished();

  SelfCheck* check_;
  QList<Row> rows_;
  QLabel* summary_ = nullptr;
  QPushButton* copyButton_ = nullptr;
  QPushButton* againButton_ = nullptr;
};
