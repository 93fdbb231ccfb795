// The node list: entries from the back end's nodes, the recommendation and the manual choice.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "acceleration_workflow.h"
#include "main_window.h"
#include "node_display.h"
#include "phrase_label.h"
#include "ui_texts.h"

namespace {

void appendNode(QComboBox* combo, const NodeEntry& entry) {
  combo->addItem(entry.text, entry.id);
  const int index = combo->count() - 1;
  combo->setItemData(index, entry.latencyMs, Qt::UserRole + 1);
  combo->setItemData(index, entry.displayName, Qt::UserRole + 2);
  combo->setItemData(index, entry.locationCode, Qt::UserRole + 3);
}

}  // namespace

// The nodes of the current game and region (the workflow drops replies to an earlier choice).
void MainWindow::onNodesLoaded(const QJsonArray& nodes) {
  if (nodes.isEmpty()) {
    statusLabel->setText(UiTexts::noOnlineNodes());
    routeCard->setText(UiTexts::routeNoNodes());
    nodeStep->setText(UiTexts::nodeNoneOnline());
    refreshButtons();
    return;
  }

  nodeCombo->blockSignals(true);
  nodeCombo->clear();
  for (const QJsonValue& node : nodes) appendNode(nodeCombo, nodeEntry(node.toObject()));
  // A combo with a placeholder does not pick its first item by itself.
  nodeCombo->setCurrentIndex(0);
  nodeCombo->blockSignals(false);
  nodeCombo->setEnabled(true);

  // The back end's order is the recommendation: the first entry.
  nodeName = nodeCombo->itemData(0, Qt::UserRole + 2).toString();
  nodeLocation = nodeCombo->itemData(0, Qt::UserRole + 3).toString();
  const int latency = nodeCombo->itemData(0, Qt::UserRole + 1).toInt();
  nodeStep->setText(UiTexts::nodeRecommended().arg(latency));
  routeCard->setText(UiTexts::currentNode().arg(nodeName, nodeLocation));
  // While a tunnel runs the status line keeps saying so; the new list is for the next start.
  // A service known to be down keeps its warning.
  if (workflow->phase() == AccelerationWorkflow::Phase::Idle && !workflow->serviceDown()) {
    statusLabel->setText(membershipLapsed ? UiTexts::membershipLapsed() : UiTexts::nodesMeasured());
    statusLabel->setToolTip(QString());
  }
  refreshButtons();
}

void MainWindow::onNodeChanged(int index) {
  // While a tunnel runs, the route card names the node in use, not the next one.
  if (index < 0 || workflow->phase() != AccelerationWorkflow::Phase::Idle) return;
  nodeName = nodeCombo->itemData(index, Qt::UserRole + 2).toString();
  nodeLocation = nodeCombo->itemData(index, Qt::UserRole + 3).toString();
  const int latency = nodeCombo->itemData(index, Qt::UserRole + 1).toInt();
  nodeStep->setText(UiTexts::nodeManual().arg(latency));
  routeCard->setText(UiTexts::currentNode().arg(nodeName, nodeLocation));
}
