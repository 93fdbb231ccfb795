// The node list: entries from the back end's nodes and this computer's measurements of them, the
// recommendation that follows the measurements, and the manual choice.
#include <QComboBox>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include "acceleration_workflow.h"
#include "main_window.h"
#include "node_display.h"
#include "node_probe_schedule.h"
#include "node_ranking.h"
#include "phrase_label.h"
#include "ui_texts.h"

namespace {

constexpr int kIdRole = Qt::UserRole;
constexpr int kLatencyRole = Qt::UserRole + 1;
constexpr int kNameRole = Qt::UserRole + 2;
constexpr int kLocationRole = Qt::UserRole + 3;
constexpr int kNodeRole = Qt::UserRole + 4;  // the back end's node object
constexpr int kLatencyTextRole = Qt::UserRole + 5;

void setEntry(QComboBox* combo, int index, const NodeEntry& entry) {
  combo->setItemText(index, entry.text);
  combo->setItemData(index, entry.latencyMs, kLatencyRole);
  combo->setItemData(index, entry.displayName, kNameRole);
  combo->setItemData(index, entry.locationCode, kLocationRole);
  combo->setItemData(index, entry.latencyText, kLatencyTextRole);
}

}  // namespace

void MainWindow::connectNodeProbing() {
  connect(nodeProbes, &NodeProbeSchedule::measured, this, &MainWindow::showMeasurements);
  connect(nodeProbes, &NodeProbeSchedule::finished, this, &MainWindow::onProbeRoundFinished);
  connect(nodeProbes, &NodeProbeSchedule::unavailableFound, this, [this] {
    // Said once: the schedule measures nothing more after a refusal.
    if (statusLabel->text() == UiTexts::nodesMeasuring()) {
      statusLabel->setText(UiTexts::latencyUnavailable());
      statusLabel->setToolTip(nodeProbes->unavailableReason());
    }
  });
  connect(workflow, &AccelerationWorkflow::changed, this, [this] {
    nodeProbes->setAccelerating(workflow->phase() != AccelerationWorkflow::Phase::Idle);
  });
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
  nodeProbes->setTargets({});
  if (nodes.isEmpty()) {
    statusLabel->setText(UiTexts::noOnlineNodes());
    routeCard->setText(UiTexts::routeNoNodes());
    nodeStep->setText(UiTexts::nodeNoneOnline());
    refreshButtons();
    return;
  }

  nodePickedByHand = false;
  QList<ProbeTarget> targets;
  nodeCombo->blockSignals(true);
  nodeCombo->clear();
  for (const QJsonValue& value : nodes) {
    const QJsonObject node = value.toObject();
    const NodeEntry entry = nodeEntry(node);
    nodeCombo->addItem(entry.text, entry.id);
    nodeCombo->setItemData(nodeCombo->count() - 1, node, kNodeRole);
    setEntry(nodeCombo, nodeCombo->count() - 1, entry);
    if (!entry.probeHost.isEmpty()) targets.append({entry.id, entry.probeHost});
  }
  // A combo with a placeholder does not pick its first item by itself.
  nodeCombo->setCurrentIndex(0);
  nodeCombo->blockSignals(false);
  nodeCombo->setEnabled(true);

  // Until measured, the back end's order is the recommendation: the first entry.
  recommendedNodeId = nodeCombo->itemData(0, kIdRole).toString();
  showChosenNode(0);
  // While a tunnel runs the status line keeps saying so; the new list is for the next start.
  // A service known to be down keeps its warning.
  if (workflow->phase() == AccelerationWorkflow::Phase::Idle && !workflow->serviceDown()) {
    const bool measuring = !targets.isEmpty() && !nodeProbes->unavailable();
    statusLabel->setText(membershipLapsed            ? UiTexts::membershipLapsed()
                         : measuring                 ? UiTexts::nodesMeasuring()
                         : nodeProbes->unavailable() ? UiTexts::latencyUnavailable()
                                                     : UiTexts::nodesListed());
    statusLabel->setToolTip(QString());
  }
  nodeProbes->setTargets(targets);
  refreshButtons();
}

void MainWindow::onNodeChanged(int index) {
  // While a tunnel runs, the route card names the node in use, not the next one.
  if (index < 0 || workflow->phase() != AccelerationWorkflow::Phase::Idle) return;
  // Picked by hand: later measurements no longer move the choice.
  nodePickedByHand = true;
  showChosenNode(index);
}

QString MainWindow::nodeStepText(int index) const {
  const QString latency = nodeCombo->itemData(index, kLatencyTextRole).toString();
  const bool recommended =
      !nodePickedByHand && nodeCombo->itemData(index, kIdRole).toString() == recommendedNodeId;
  return (recommended ? UiTexts::nodeRecommended() : UiTexts::nodeManual()).arg(latency);
}

void MainWindow::showChosenNode(int index) {
  nodeName = nodeCombo->itemData(index, kNameRole).toString();
  nodeLocation = nodeCombo->itemData(index, kLocationRole).toString();
  nodeStep->setText(nodeStepText(index));
  routeCard->setText(UiTexts::currentNode().arg(nodeName, nodeLocation));
}

// New figures: the entries say them, and the recommendation follows them unless the user chose
// by hand or a tunnel runs (its node stays what the route texts name).
void MainWindow::showMeasurements() {
  QStringList order;
  for (int i = 0; i < nodeCombo->count(); ++i) {
    const QString id = nodeCombo->itemData(i, kIdRole).toString();
    order.append(id);
    const auto measured = nodeProbes->measurements().constFind(id);
    const NodeEntry entry =
        nodeEntry(nodeCombo->itemData(i, kNodeRole).toJsonObject(),
                  measured == nodeProbes->measurements().cend() ? nullptr : &measured.value());
    setEntry(nodeCombo, i, entry);
  }
  // A running tunnel's texts, and an interruption's until the user acts, stay as they are.
  if (workflow->phase() != AccelerationWorkflow::Phase::Idle ||
      routeCard->property("interrupted").toBool())
    return;
  const int current = nodeCombo->currentIndex();
  if (!nodePickedByHand) {
    recommendedNodeId = recommendedNode(order, nodeProbes->measurements());
    const int index = static_cast<int>(order.indexOf(recommendedNodeId));
    if (index >= 0 && index != current) {
      nodeCombo->blockSignals(true);
      nodeCombo->setCurrentIndex(index);
      nodeCombo->blockSignals(false);
      showChosenNode(index);
      return;
    }
  }
  if (current >= 0) nodeStep->setText(nodeStepText(current));
}

void MainWindow::onProbeRoundFinished() {
  // Only the round the status line announced ends with a word; later rounds change the figures.
  if (statusLabel->text() != UiTexts::nodesMeasuring()) return;
  statusLabel->setText(UiTexts::nodesMeasured());
}

NodeChoice MainWindow::nodeChoiceAt(int index) const {
  NodeChoice node;
  if (index < 0 || index >= nodeCombo->count()) return node;
  node.id = nodeCombo->itemData(index, kIdRole).toString();
  node.latencyMs = nodeCombo->itemData(index, kLatencyRole).toInt();
  node.name = nodeCombo->itemData(index, kNameRole).toString();
  node.location = nodeCombo->itemData(index, kLocationRole).toString();
  QStringList order;
  for (int i = 0; i < nodeCombo->count(); ++i)
    order.append(nodeCombo->itemData(i, kIdRole).toString());
  node.probes = sessionProbes(node.id, order, nodeProbes->measurements());
  return node;
}

// The node a silent tunnel is offered instead: the best measured other one, as the list ranks.
int MainWindow::switchTargetIndex() const {
  QStringList order;
  for (int i = 0; i < nodeCombo->count(); ++i)
    order.append(nodeCombo->itemData(i, kIdRole).toString());
  const QString next = nextBestNode(order, nodeProbes->measurements(), workflow->runningNode().id);
  return next.isEmpty() ? -1 : static_cast<int>(order.indexOf(next));
}
