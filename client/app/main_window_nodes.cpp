// The node list as the window shows it: the node box is a view of NodeList's model; the route
// card and the node step name the chosen node.
#include <QComboBox>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include "acceleration_workflow.h"
#include "main_window.h"
#include "node_list.h"
#include "node_probe_schedule.h"
#include "phrase_label.h"
#include "status_line.h"
#include "ui_texts.h"

void MainWindow::connectNodeProbing() {
  connect(nodeList, &NodeList::listChanged, this, &MainWindow::onNodeListChoice);
  connect(nodeList, &NodeList::chosenChanged, this, &MainWindow::onNodeListChoice);
  connect(nodeList, &NodeList::figuresChanged, this, &MainWindow::showMeasurements);
  connect(nodeProbes, &NodeProbeSchedule::finished, this, &MainWindow::onProbeRoundFinished);
  connect(nodeProbes, &NodeProbeSchedule::unavailableFound, this, [this] {
    // Said once: the schedule measures nothing more after a refusal.
    if (statusLine->says(StatusLine::Topic::Nodes, UiTexts::nodesMeasuring()))
      statusLine->revise(StatusLine::Topic::Nodes, StatusLevel::Progress,
                         UiTexts::latencyUnavailable(), nodeProbes->unavailableReason());
  });
  connect(workflow, &AccelerationWorkflow::changed, this, [this] {
    nodeProbes->setAccelerating(!workflow->idle());
    holdNodeChoice();
  });
}

// A running tunnel's texts, and an interruption's until the user acts, stay as they are: the
// measurements then change the figures only.
void MainWindow::holdNodeChoice() {
  nodeList->setHeld(!workflow->idle() || routeCard->property("interrupted").toBool());
}

// Hidden to the tray (or minimised), the window measures nothing.
void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  nodeProbes->setWindowShown(true);
}

void MainWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  nodeProbes->setWindowShown(isVisible() && !isMinimized());
}

// The nodes of the current game and region (the workflow drops replies to an earlier choice).
void MainWindow::onNodesLoaded(const QJsonArray& nodes) {
  if (nodes.isEmpty()) {
    nodeList->clear();
    statusLine->post(StatusLine::Topic::Nodes, StatusLevel::Warning, UiTexts::noOnlineNodes());
    routeCard->setText(UiTexts::routeNoNodes());
    nodeStep->setText(UiTexts::nodeNoneOnline());
    refreshButtons();
    return;
  }
  nodeList->setNodes(nodes);
  nodeCombo->setEnabled(true);
  showChosenNode(0);
  // Progress: while a tunnel runs the status line keeps saying so (the new list is for the next
  // start); a service known to be down keeps its warning. No start for a lapsed membership.
  const bool measuring = !nodeList->model()->probeTargets().isEmpty() && !nodeProbes->unavailable();
  if (membershipLapsed)
    statusLine->post(StatusLine::Topic::Nodes, StatusLevel::Warning, UiTexts::membershipLapsed());
  else
    statusLine->post(StatusLine::Topic::Nodes, StatusLevel::Progress,
                     measuring                   ? UiTexts::nodesMeasuring()
                     : nodeProbes->unavailable() ? UiTexts::latencyUnavailable()
                                                 : UiTexts::nodesListed());
  refreshButtons();
}

void MainWindow::onNodeChanged(int index) {
  // While a tunnel runs, the route card names the node in use, not the next one.
  if (index < 0) return;
  const bool idle = workflow->idle();
  nodeList->choose(index);
  if (idle) showChosenNode(index);
}

void MainWindow::onNodeListChoice() {
  const int row = nodeList->chosenRow();
  if (nodeCombo->currentIndex() != row) {
    nodeCombo->blockSignals(true);
    nodeCombo->setCurrentIndex(row);
    nodeCombo->blockSignals(false);
  }
  if (row >= 0 && !nodeList->held()) showChosenNode(row);
}

QString MainWindow::nodeStepText(int index) const {
  const QString latency = nodeList->model()->entry(index).latencyText;
  const bool recommended = index == nodeList->chosenRow() && nodeList->chosenIsRecommended();
  return (recommended ? UiTexts::nodeRecommended() : UiTexts::nodeManual()).arg(latency);
}

void MainWindow::showChosenNode(int index) {
  const NodeChoice node = nodeList->choiceAt(index);
  nodeName = node.name;
  nodeLocation = node.location;
  nodeStep->setText(nodeStepText(index));
  routeCard->setText(UiTexts::currentNode().arg(nodeName, nodeLocation));
}

// New figures: the entries say them; the chosen node's step follows unless the choice is held.
void MainWindow::showMeasurements() {
  if (nodeList->held()) return;
  const int current = nodeList->chosenRow();
  if (current >= 0) nodeStep->setText(nodeStepText(current));
}

void MainWindow::onProbeRoundFinished() {
  // Only the round the status line announced ends with a word; later rounds change the figures.
  if (statusLine->says(StatusLine::Topic::Nodes, UiTexts::nodesMeasuring()))
    statusLine->revise(StatusLine::Topic::Nodes, StatusLevel::Progress, UiTexts::nodesMeasured());
}

NodeChoice MainWindow::nodeChoiceAt(int index) const {
  return nodeList->choiceAt(index);
}

int MainWindow::switchTargetIndex() const {
  return nodeList->switchTargetRow(workflow->runningNode().id);
}
