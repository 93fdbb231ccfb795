// The route self-check's dialog: one row per step (its outcome, what it found, its time), a
// button that copies the plain-text diagnostic report, one that checks again, and close. Not
// modal: the window stays usable while the steps run.
#pragma once

#include <QDialog>
#include <QList>
#include <functional>

class QLabel;
class QPushButton;
class SelfCheck;

class SelfCheckDialog : public QDialog {
 public:
  // `runAgain` starts the check anew for the window's current choice ("重新检查").
  SelfCheckDialog(SelfCheck* check, std::function<void()> runAgain, QWidget* parent);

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
