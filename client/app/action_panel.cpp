/*
 * Builds four buttons and keeps which of them can be pressed in step with the workflow, the node
 * list and the membership flag. Each source of change ends in refresh(), which works the button
 * states out afresh. A click first announces the user's action or goes straight to the launch;
 * starts and stops are passed on as signals, while a cancel goes directly to the workflow.
 */
#include "action_panel.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

#include "acceleration_workflow.h"
#include "game_choice.h"
#include "game_launch.h"
#include "node_list.h"
#include "ui_texts.h"
#include "widget_parts.h"

ActionPanel::ActionPanel(AccelerationWorkflow* workflow, const GameChoice* choice,
                         const NodeList* nodes, QWidget* parent)
    : ActionArea(parent), workflow_(workflow), choice_(choice), nodes_(nodes) {
  selfCheck_ = makeButton(UiTexts::selfCheckButton(), QStringLiteral("ghostButton"));
  start_ = makeButton(UiTexts::startButton(), QStringLiteral("startButton"));
  launch_ = makeButton(UiTexts::launchButton(), QStringLiteral("launchButton"));
  stop_ = makeButton(UiTexts::stopButton(), QStringLiteral("secondaryButton"));
  // These three stay disabled until the first refresh(), which the constructor doesn't call
  // itself: a change signal or setMembershipLapsed() brings it. The self-check is never disabled
  // here.
  start_->setEnabled(false);
  launch_->setEnabled(false);
  stop_->setEnabled(false);
  addButton(selfCheck_);
  addButton(start_);
  addButton(launch_);
  addButton(stop_);
  // A start is followed by its stop, and a stop by the next start.
  setFocusSuccessor(start_, stop_);
  setFocusSuccessor(stop_, start_);

  connect(selfCheck_, &QAbstractButton::clicked, this, &ActionPanel::selfCheckRequested);
  connect(start_, &QAbstractButton::clicked, this, &ActionPanel::onStartClicked);
  connect(stop_, &QAbstractButton::clicked, this, &ActionPanel::onStopClicked);
  connect(launch_, &QAbstractButton::clicked, this, &ActionPanel::onLaunchClicked);
  connect(workflow_, &AccelerationWorkflow::changed, this, &ActionPanel::refresh);
  connect(nodes_, &NodeList::listChanged, this, &ActionPanel::refresh);
}

void ActionPanel::setMembershipLapsed(bool lapsed) {
  lapsed_ = lapsed;
  refresh();
}

void ActionPanel::refresh() {
  start_->setEnabled(workflow_->canStart() && nodes_->count() > 0 && !lapsed_);
  // The one secondary button stops a tunnel, or cancels a start on its way.
  const bool cancel = workflow_->canCancel();
  stop_->setText(cancel ? UiTexts::cancelButton() : UiTexts::stopButton());
  stop_->setEnabled(cancel || workflow_->canStop());
  // The launch is for the game the tunnel runs for, not for one chosen since.
  launch_->setEnabled(workflow_->state() == AccelerationWorkflow::State::Accelerating &&
                      !workflow_->sessionId().isEmpty() &&
                      workflow_->startedGameId() == choice_->gameId());
}

void ActionPanel::onStartClicked() {
  emit userActed();
  // Disabled before the signal goes out, so a slot that runs an event loop can't receive a second
  // press. The closing refresh() offers the button again if the workflow can still start.
  start_->setEnabled(false);
  emit startRequested();
  refresh();
}

void ActionPanel::onStopClicked() {
  emit userActed();
  stop_->setEnabled(false);
  // Asked at the moment of the click rather than read from the button's text. A start still on its
  // way is cancelled without the signal; otherwise the request goes out, and refresh() re-enables
  // the button if the tunnel can still be stopped.
  if (workflow_->canCancel())
    workflow_->cancelStart();
  else
    emit stopRequested();
  refresh();
}

void ActionPanel::onLaunchClicked() {
  // The slug is the started game's, matching the rule that enables the button. Without a link for
  // it, the player gets the not-configured message instead.
  if (const std::optional<QUrl> url = steamLaunchUrl(workflow_->startedGameSlug())) {
    // The desktop refuses a steam:// link when no program is registered for it.
    if (!QDesktopServices::openUrl(*url))
      QMessageBox::information(window(), UiTexts::launchTitle(), UiTexts::steamMissing(),
                               QMessageBox::Ok);
    return;
  }
  QMessageBox::information(window(), UiTexts::launchTitle(), UiTexts::launchNotConfigured(),
                           QMessageBox::Ok);
}
