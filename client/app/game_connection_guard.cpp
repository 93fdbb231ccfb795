#include "game_connection_guard.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "acceleration_workflow.h"
#include "phrase_label.h"
#include "ui_texts.h"

namespace {

// A message box wraps its text at a width of its own choosing, between any two Chinese
// characters; the question is broken between its phrases instead wherever it needs two lines (a
// narrow screen, a large scale). The width kept is well inside the box's own limit (half the
// screen, at most 500 pixels, less its icon and margins).
void breakBetweenPhrases(QMessageBox* box, const QWidget* window) {
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  const QScreen* screen = window->screen();
  if (!label || !screen) return;
  const int width = qMin(screen->availableGeometry().width() / 2, 500) - 120;
  box->setText(PhraseLabel::fittedLines(box->text(), label->fontMetrics(), width).join(u'\n'));
}

}  // namespace

GameConnectionGuard::GameConnectionGuard(AccelerationWorkflow* workflow, QWidget* window)
    : QObject(window), workflow_(workflow), window_(window) {
  setAsk(nullptr);
  // Every state change and every reading of the statistics.
  connect(workflow_, &AccelerationWorkflow::changed, this, &GameConnectionGuard::refreshNotice);
}

void GameConnectionGuard::setAsk(Ask ask) {
  if (!ask) {
    ask = [this](const QString& action, std::function<void(bool)> answered) {
      askInBox(action, std::move(answered));
    };
  }
  ask_ = std::move(ask);
}

bool GameConnectionGuard::stopNeedsConfirmation() const {
  return workflow_->canStop() && workflow_->gameConnected();
}

void GameConnectionGuard::confirmStop(const QString& action, const std::function<void()>& proceed) {
  if (asking_) return;
  if (!stopNeedsConfirmation()) {
    proceed();
    return;
  }
  asking_ = true;
  ask_(action, [this, proceed](bool confirmed) {
    asking_ = false;
    // The answer may come after the tunnel ended by itself: the stop then finds nothing to stop,
    // and a quit goes on as asked.
    if (confirmed) proceed();
  });
}

void GameConnectionGuard::refreshNotice() {
  const bool advised = workflow_->gameReconnectAdvised();
  if (advised == noticeShown_) return;
  noticeShown_ = advised;
  emit statusNote(advised ? StatusNote::post(StatusTopic::Game, StatusLevel::Warning,
                                             UiTexts::gameReconnectNotice())
                          : StatusNote::withdraw(StatusTopic::Game));
}

void GameConnectionGuard::askInBox(const QString& action, std::function<void(bool)> answered) {
  auto* box = new QMessageBox(QMessageBox::Warning, action, UiTexts::stopCutsGame(),
                              QMessageBox::NoButton, window_);
  box->setObjectName(QStringLiteral("stopConfirmation"));
  box->setTextFormat(Qt::PlainText);
  QPushButton* go = box->addButton(action, QMessageBox::DestructiveRole);
  // Styled as the window's stop is; staying in the game is the default, also for Esc.
  go->setObjectName(QStringLiteral("dialogSecondaryButton"));
  QPushButton* stay = box->addButton(UiTexts::cancelButton(), QMessageBox::RejectRole);
  box->setDefaultButton(stay);
  box->setEscapeButton(stay);
  stay->setMinimumWidth(go->sizeHint().width());
  breakBetweenPhrases(box, window_);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QDialog::finished, this,
          [box, go, answered = std::move(answered)] { answered(box->clickedButton() == go); });
  box->open();
}
