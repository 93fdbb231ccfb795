// The acceleration workflow as the window shows it: game, region and node choice, start, stop,
// self-check. The state lives in AccelerationWorkflow; the handlers here pass the user's actions
// to it and keep the widgets in step with what it reports.
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "acceleration_workflow.h"
#include "api_client.h"
#include "game_choice.h"
#include "main_window.h"
#include "node_list.h"
#include "phrase_label.h"
#include "recent_games.h"
#include "service_monitor.h"
#include "status_line.h"
#include "tunnel_document.h"
#include "tunnel_health.h"
#include "ui_texts.h"

namespace {

// While a tunnel runs, the route card's second line (traffic and handshake) keeps two lines of
// its own from the start, so that the card does not grow or shrink as the figures change.
const QList<int> kTrafficLineSlots{0, 2};

}  // namespace

void MainWindow::connectWorkflow() {
  // Only a click or Enter on a tile chooses a game: focus entering the grid makes a tile current
  // without the user choosing it.
  connect(gameList, &QListWidget::itemClicked, this, &MainWindow::onGameChosen);
  connect(gameList, &QListWidget::itemActivated, this, &MainWindow::onGameChosen);
  // A reloaded library has no chosen tile: the choice made on the old one ends with it.
  connect(api, &ApiClient::GamesLoaded, this, [this] {
    if (!choice->gameId().isEmpty()) onGameChanged(nullptr);
  });
  connect(regionCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onRegionChanged);
  connect(nodeCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onNodeChanged);
  connect(selfCheckButton, &QAbstractButton::clicked, this, &MainWindow::onSelfCheckClicked);
  connect(startButton, &QAbstractButton::clicked, this, &MainWindow::onStartClicked);
  connect(stopButton, &QAbstractButton::clicked, this, &MainWindow::onStopClicked);
  connect(switchNodeButton, &QAbstractButton::clicked, this, &MainWindow::onSwitchClicked);

  connect(workflow, &AccelerationWorkflow::changed, this, &MainWindow::refreshButtons);
  connect(workflow, &AccelerationWorkflow::statusChanged, this,
          [this](const QString& text, const QString& detail, StatusLevel level) {
            statusLine->post(StatusLine::Topic::Tunnel, level, text, detail);
          });
  connect(workflow, &AccelerationWorkflow::signInRequired, this, &MainWindow::onSignInRequired);
  connect(choice, &GameChoice::signInRequired, this, &MainWindow::onSignInRequired);
  connect(choice, &GameChoice::regionsLoaded, this, &MainWindow::onRegionsLoaded);
  connect(choice, &GameChoice::nodesLoaded, this, &MainWindow::onNodesLoaded);
  connect(workflow, &AccelerationWorkflow::tunnelStarted, this, &MainWindow::onTunnelStarted);
  connect(workflow, &AccelerationWorkflow::tunnelStopped, this, &MainWindow::onTunnelStopped);
  connect(workflow, &AccelerationWorkflow::tunnelInterrupted, this,
          &MainWindow::onTunnelInterrupted);
  connect(choice, &GameChoice::failed, this, &MainWindow::onChoiceFailed);
  connect(serviceMonitor, &ServiceMonitor::statusChanged, this,
          [this](const QString& text, const QString& detail, StatusLevel level) {
            if (text.isEmpty())
              statusLine->withdraw(StatusLine::Topic::Service);
            else
              statusLine->post(StatusLine::Topic::Service, level, text, detail);
          });
  connect(workflow, &AccelerationWorkflow::trafficChanged, this, &MainWindow::onTrafficChanged);
  connect(workflow, &AccelerationWorkflow::quitReady, this, &MainWindow::finishQuit);
}

void MainWindow::refreshButtons() {
  startButton->setEnabled(workflow->canStart() && nodeList->count() > 0 && !membershipLapsed);
  // The one secondary button stops a tunnel, or cancels a start on its way.
  const bool cancel = workflow->canCancel();
  stopButton->setText(cancel ? UiTexts::cancelButton() : UiTexts::stopButton());
  stopButton->setEnabled(cancel || workflow->canStop());
  // The launch is for the game the tunnel runs for, not for one chosen since.
  launchButton->setEnabled(workflow->state() == AccelerationWorkflow::State::Accelerating &&
                           !workflow->sessionId().isEmpty() &&
                           workflow->startedGameId() == choice->gameId());
  refreshSwitchOffer();
}

void MainWindow::onGameChosen(QListWidgetItem* item) {
  // The same tile again changes nothing once its nodes are listed; before that (a request that
  // failed or timed out) it is how the user tries again.
  if (item != nullptr && !choice->gameId().isEmpty() &&
      item->data(Qt::UserRole).toString() == choice->gameId() && nodeList->count() > 0)
    return;
  statusLine->userActed();
  if (item != nullptr && gameList->currentItem() != item) {
    gameList->blockSignals(true);
    gameList->setCurrentItem(item);
    gameList->blockSignals(false);
  }
  onGameChanged(item);
}

void MainWindow::onSignInRequired() {
  accountLabel->setText(UiTexts::signInBeforeStart());
  accountInput->setFocus(Qt::OtherFocusReason);
}

// A game tile was chosen, or none (the list was cleared).
void MainWindow::onGameChanged(QListWidgetItem* item) {
  gameSlug.clear();
  gameName.clear();
  nodeName.clear();
  nodeLocation.clear();
  regionCombo->clear();
  regionCombo->setEnabled(false);
  nodeList->clear();
  nodeCombo->setEnabled(false);
  // What the old choice's lists said is over.
  statusLine->withdraw(StatusLine::Topic::Choice);
  statusLine->withdraw(StatusLine::Topic::Nodes);
  if (item == nullptr) {
    choice->clearGame();
    setRouteCardState("interrupted", false);
    routeCard->setText(UiTexts::routeMatching());
    nodeStep->setText(UiTexts::nodeWaiting());
    serverStep->setText(UiTexts::serverWaiting());
    return;
  }
  gameSlug = item->data(Qt::UserRole + 1).toString();
  gameName = item->text();
  routeExplorer->show();
  setRouteCardState("interrupted", false);
  selectedGame->setText(UiTexts::gameDetails().arg(gameName));
  userNetworkStep->setText(UiTexts::userNetworkReady());
  if (!api->isSignedIn()) {
    // Nothing is asked of the back end for a signed-out user; the member card says why, once.
    routeCard->setText(UiTexts::routeAfterSignIn());
    nodeStep->setText(UiTexts::nodeAfterSignIn());
    serverStep->setText(UiTexts::serverAfterSignIn());
    choice->selectGame(item->data(Qt::UserRole).toString(), gameSlug);
    return;
  }
  routeCard->setText(UiTexts::routeMatching());
  nodeStep->setText(UiTexts::nodeMatching());
  serverStep->setText(UiTexts::serverLoading());
  statusLine->post(StatusLine::Topic::Choice, StatusLevel::Progress, UiTexts::loadingRegions());
  choice->selectGame(item->data(Qt::UserRole).toString(), gameSlug);
}

// The regions of the current game (the workflow drops any other game's).
void MainWindow::onRegionsLoaded(const QJsonArray& regions) {
  if (regions.isEmpty()) {
    statusLine->post(StatusLine::Topic::Choice, StatusLevel::Warning, UiTexts::noRegions());
    serverStep->setText(UiTexts::serverNoRegions());
    return;
  }
  regionCombo->blockSignals(true);
  regionCombo->clear();
  for (const QJsonValue& value : regions) {
    const QJsonObject region = value.toObject();
    regionCombo->addItem(region.value(QLatin1String("name")).toString(),
                         region.value(QLatin1String("id")).toString());
  }
  // A combo with a placeholder does not pick its first item by itself.
  regionCombo->setCurrentIndex(0);
  regionCombo->blockSignals(false);
  regionCombo->setEnabled(regionCombo->count() > 0);

  const QString regionName = regionCombo->currentText();
  serverStep->setText(UiTexts::serverRegion().arg(regionName));
  routeCard->setText(UiTexts::routeTestingNodes().arg(regionName));
  statusLine->post(StatusLine::Topic::Choice, StatusLevel::Progress, UiTexts::loadingNodeLatency());
  choice->selectRegion(regionCombo->currentData(Qt::UserRole).toString());
}

// The user picked another region.
void MainWindow::onRegionChanged(int index) {
  if (index < 0 || choice->gameId().isEmpty()) return;
  statusLine->userActed();
  serverStep->setText(UiTexts::serverRegion().arg(regionCombo->itemText(index)));
  nodeList->clear();
  statusLine->withdraw(StatusLine::Topic::Nodes);
  nodeCombo->setEnabled(false);
  nodeStep->setText(UiTexts::nodeTestingLatency());
  choice->selectRegion(regionCombo->itemData(index, Qt::UserRole).toString());
  refreshButtons();
}

void MainWindow::onStartClicked() {
  const NodeChoice node = nodeList->chosen();
  statusLine->userActed();
  startButton->setEnabled(false);
  workflow->start(node, regionCombo->currentText());
  refreshButtons();
}

void MainWindow::onTunnelStarted(const StartedTunnel& tunnel) {
  const QString egressIp = tunnel.session.value(QLatin1String("egress_ip")).toString();
  setRouteCardState("interrupted", false);
  connectedRoute = connectedRouteCardText(tunnel.node.name, tunnel.node.location, egressIp);
  routeCard->setLineSlots(kTrafficLineSlots);
  routeCard->setText(connectedRoute);
  followRouteCard(true);
  connectedNodeStep = UiTexts::nodeConnectedAt().arg(tunnel.node.location);
  nodeStep->setText(connectedNodeStep);
  serverStep->setText(UiTexts::serverRegion().arg(tunnel.regionName));
  recordRecentGame(tunnel.gameSlug);
  refreshButtons();
}

void MainWindow::onTrafficChanged() {
  const QString base = connectedRoute.isEmpty() ? UiTexts::routeTunnelRunning() : connectedRoute;
  const QString traffic = tunnelTrafficText(workflow->tunnelHealth());
  const bool silent = workflow->nodeSilent();
  showRouteSilent(silent);
  routeCard->setLineSlots(kTrafficLineSlots);
  if (silent) {
    const QString hint = workflow->switchOffered() && switchTargetIndex() >= 0
                             ? UiTexts::nodeSwitchHint()
                             : UiTexts::nodeChangeHint();
    routeCard->setText(QStringLiteral("%1\n%2\n%3").arg(base, traffic, hint));
    nodeStep->setText(UiTexts::nodeSilent());
    return;
  }
  if (workflow->recovering()) {
    routeCard->setText(QStringLiteral("%1\n%2").arg(base, traffic));
    nodeStep->setText(UiTexts::nodeRecovering());
    return;
  }
  routeCard->setText(traffic.isEmpty() ? base : QStringLiteral("%1\n%2").arg(base, traffic));
  nodeStep->setText(connectedNodeStep.isEmpty() ? UiTexts::nodeConnected() : connectedNodeStep);
}

void MainWindow::refreshSwitchOffer() {
  const int target = workflow->switchOffered() ? switchTargetIndex() : -1;
  if (target >= 0) {
    const NodeChoice node = nodeChoiceAt(target);
    switchNodeButton->setText(UiTexts::switchNodeButton().arg(node.name, node.location));
  }
  switchNodeButton->setVisible(target >= 0);
}

void MainWindow::onSwitchClicked() {
  const int target = switchTargetIndex();
  if (!workflow->switchOffered() || target < 0) return;
  statusLine->userActed();
  // The list shows the node the tunnel is about to use.
  nodeList->choose(target);
  const NodeChoice node = nodeChoiceAt(target);
  nodeName = node.name;
  nodeLocation = node.location;
  workflow->switchNode(node);
  refreshButtons();
}

void MainWindow::showRouteSilent(bool silent) {
  setRouteCardState("silent", silent);
}

void MainWindow::setRouteCardState(const char* property, bool on) {
  if (routeCard->property(property).toBool() == on) return;
  routeCard->setProperty(property, on);
  // The style sheet colours the card by these properties; re-polish to apply them.
  routeCard->style()->unpolish(routeCard);
  routeCard->style()->polish(routeCard);
  holdNodeChoice();
}

void MainWindow::onTunnelInterrupted(const QString& text) {
  connectedRoute.clear();
  connectedNodeStep.clear();
  showRouteSilent(false);
  setRouteCardState("interrupted", true);
  routeCard->setText(text);
  nodeStep->setText(UiTexts::nodeDisconnected());
  serverStep->setText(UiTexts::serverRegion().arg(regionCombo->currentText()));
  refreshButtons();
}

void MainWindow::onChoiceFailed(const QString& message) {
  onRequestFailed(message);
  // Nothing is being matched or read any more: the lists stay empty until the game is chosen
  // again.
  routeCard->setText(UiTexts::routeChoiceFailed());
  if (regionCombo->count() == 0) serverStep->setText(UiTexts::serverChoiceFailed());
  nodeStep->setText(UiTexts::nodeChoiceFailed());
}

void MainWindow::onTunnelStopped() {
  setRouteCardState("interrupted", false);
  connectedRoute.clear();
  connectedNodeStep.clear();
  showRouteSilent(false);
  routeCard->setLineSlots({});
  followRouteCard(false);
  showIdleRoute();
  refreshButtons();
}

void MainWindow::showIdleRoute() {
  const int node = nodeList->chosenRow();
  if (choice->gameId().isEmpty()) {
    routeCard->setText(UiTexts::routeCardWaiting());
    nodeStep->setText(UiTexts::nodeWaiting());
    serverStep->setText(UiTexts::serverWaiting());
    return;
  }
  if (node < 0) {
    routeCard->setText(UiTexts::routeMatching());
    return;
  }
  // The node may have been changed in the list while the tunnel ran (the node change offered
  // for a silent node): the card names the one the next start uses.
  nodeName = nodeList->choiceAt(node).name;
  nodeLocation = nodeList->choiceAt(node).location;
  routeCard->setText(UiTexts::currentNode().arg(nodeName, nodeLocation));
  nodeStep->setText(nodeStepText(node));
  serverStep->setText(UiTexts::serverRegion().arg(regionCombo->currentText()));
}

void MainWindow::onStopClicked() {
  statusLine->userActed();
  stopButton->setEnabled(false);
  if (workflow->canCancel())
    workflow->cancelStart();
  else
    workflow->stop();
  refreshButtons();
}

void MainWindow::onSelfCheckClicked() {
  runSelfCheck();
}

// A back-end request of the window's failed (the choice, the profile).
void MainWindow::onRequestFailed(const QString& message) {
  if (api->isSignedIn())
    statusLine->post(StatusLine::Topic::Choice, StatusLevel::Failure, message);
  else
    accountLabel->setText(message);
  refreshButtons();
}
