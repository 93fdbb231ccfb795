#include "game_connection_guard.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "acceleration_workflow.h"
#include "ui_texts.h"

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
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QDialog::finished, this,
          [box, go, answered = std::move(answered)] { answered(box->clickedButton() == go); });
  box->open();
}
