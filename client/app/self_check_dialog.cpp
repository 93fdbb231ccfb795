/*
 * Builds four fixed rows once and afterwards only repaints them from the check it points at. Each
 * stepChanged signal carries an index; showStep redraws the rows up to it from check_->steps() and
 * sets the later ones to waiting. Index 0 marks a new run and locks the copy and repeat buttons,
 * and onFinished counts the failures and unlocks them. The dialog keeps no results of its own, so
 * check_ must stay alive as long as its buttons can be clicked.
 */
#include "self_check_dialog.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "self_check.h"

namespace {

// The class declares no Q_OBJECT, so tr() would look these texts up under QDialog; the context is
// named by hand instead.
QString dialogText(const char* text) {
  return QCoreApplication::translate("SelfCheckDialog", text);
}

// The outcome's colour: the palette's green, red and grey, as the route card uses them.
QString outcomeColour(SelfCheckStep::Outcome outcome) {
  // There is no default label, so a compiler can warn when an outcome is added; Skipped breaks out
  // to the grey below.
  switch (outcome) {
    case SelfCheckStep::Outcome::Passed:
      return QStringLiteral("#3ddc97");
    case SelfCheckStep::Outcome::Failed:
      return QStringLiteral("#ff6b6b");
    case SelfCheckStep::Outcome::Running:
      return QStringLiteral("#f5c451");
    case SelfCheckStep::Outcome::Skipped:
      break;
  }
  return QStringLiteral("#8a9ab0");
}

}  // namespace

SelfCheckDialog::SelfCheckDialog(SelfCheck* check, std::function<void()> runAgain, QWidget* parent)
    : QDialog(parent), check_(check) {
  setObjectName(QStringLiteral("selfCheckDialog"));
  setWindowTitle(dialogText("线路自检"));
  setModal(false);
  // Wide enough for the tunnel's line (handshake and both rates) on one or two lines.
  setMinimumWidth(560);

  auto* layout = new QVBoxLayout(this);
  summary_ = new QLabel;
  summary_->setObjectName(QStringLiteral("selfCheckSummary"));
  summary_->setWordWrap(true);
  layout->addWidget(summary_);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(2, 1);
  // This order has to match that of check_->steps(), because showStep pairs row i with step i.
  for (SelfCheckStep::Kind kind : {SelfCheckStep::Kind::Service, SelfCheckStep::Kind::BackEnd,
                                   SelfCheckStep::Kind::Node, SelfCheckStep::Kind::Tunnel}) {
    // Read before the append, so the rows count from 0 to 3 and the object names end in the same
    // numbers.
    const int row = static_cast<int>(rows_.size());
    auto* name = new QLabel(SelfCheck::stepName(kind));
    Row r{new QLabel, new QLabel, new QLabel};
    r.outcome->setObjectName(QStringLiteral("selfCheckOutcome%1").arg(row));
    r.finding->setObjectName(QStringLiteral("selfCheckFinding%1").arg(row));
    r.finding->setWordWrap(true);
    r.time->setAlignment(Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(name, row, 0, Qt::AlignTop);
    grid->addWidget(r.outcome, row, 1, Qt::AlignTop);
    grid->addWidget(r.finding, row, 2);
    grid->addWidget(r.time, row, 3);
    rows_.append(r);
  }
  // The labels have no parent until here: joining the dialog's layout hands them to the dialog,
  // which then deletes them.
  layout->addLayout(grid);

  auto* buttons = new QDialogButtonBox;
  copyButton_ = buttons->addButton(dialogText("复制诊断信息"), QDialogButtonBox::ActionRole);
  copyButton_->setObjectName(QStringLiteral("copyDiagnosticsButton"));
  againButton_ = buttons->addButton(dialogText("重新检查"), QDialogButtonBox::ActionRole);
  againButton_->setObjectName(QStringLiteral("dialogSecondaryButton"));
  QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
  close->setText(dialogText("关闭"));
  close->setIcon(QIcon());  // the platform's close icon, where it has one, is not the window's look
  close->setObjectName(QStringLiteral("dialogSecondaryButton"));
  layout->addWidget(buttons);

  // The standard Close button has the reject role, so its click arrives as rejected(); the two
  // ActionRole buttons leave the dialog open.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  connect(copyButton_, &QPushButton::clicked, this, [this] {
    // The report is fetched at the click, so it reflects the check's state at that moment.
    QGuiApplication::clipboard()->setText(check_->report());
    summary_->setText(dialogText("诊断信息已复制，可粘贴给客服"));
  });
  connect(againButton_, &QPushButton::clicked, this, std::move(runAgain));
  connect(check_, &SelfCheck::stepChanged, this, &SelfCheckDialog::showStep);
  connect(check_, &SelfCheck::finished, this, &SelfCheckDialog::onFinished);
}

void SelfCheckDialog::showStep(int index) {
  if (index == 0) {
    summary_->setText(dialogText("正在检查加速线路…"));
    copyButton_->setEnabled(false);
    againButton_->setEnabled(false);
  }
  for (int i = 0; i < rows_.size(); ++i) {
    // The size test keeps steps()[i] in range. With index 1 and at least two steps, rows 0 and 1
    // are known and rows 2 and 3 wait.
    const bool known = i < check_->steps().size() && i <= index;
    const SelfCheckStep step = known ? check_->steps()[i] : SelfCheckStep{};
    const Row& row = rows_[i];
    if (!known || (i == index && step.outcome == SelfCheckStep::Outcome::Running)) {
      row.outcome->setText(known ? SelfCheck::outcomeName(SelfCheckStep::Outcome::Running)
                                 : dialogText("等待"));
      row.outcome->setStyleSheet(
          QStringLiteral("color: %1;").arg(outcomeColour(SelfCheckStep::Outcome::Running)));
      // Clears what an earlier run left in the current row and those after it; rows before the
      // index keep their text.
      if (i >= index) {
        row.finding->clear();
        row.time->clear();
      }
      continue;
    }
    row.outcome->setText(SelfCheck::outcomeName(step.outcome));
    row.outcome->setStyleSheet(QStringLiteral("color: %1;").arg(outcomeColour(step.outcome)));
    row.finding->setText(step.finding);
    row.finding->setToolTip(step.code);
    row.time->setText(dialogText("%1 ms").arg(step.elapsedMs));
  }
}

void SelfCheckDialog::onFinished() {
  int failed = 0;
  for (const SelfCheckStep& step : check_->steps()) {
    if (step.outcome == SelfCheckStep::Outcome::Failed) ++failed;
  }
  // Skipped steps do not count as failures, so a run of passed and skipped steps gets the first
  // text.
  summary_->setText(failed == 0
                        ? dialogText("检查完成，线路正常")
                        : dialogText("检查完成，%1 项异常，可复制诊断信息发给客服").arg(failed));
  copyButton_->setEnabled(true);
  againButton_->setEnabled(true);
  // Must follow setEnabled(true), since a disabled button does not take the focus.
  copyButton_->setFocus();
  adjustSize();  // findings that wrap need the height they did not have while running
}
