// The route self-check: the steps run in the core (SelfCheck), the dialog shows them.
#include <QComboBox>
#include <QCoreApplication>
#include <QListWidget>

#include "acceleration_workflow.h"
#include "main_window.h"
#include "self_check.h"
#include "self_check_dialog.h"

// Gathers the chosen game, region and node into a subject, starts the check on it and brings the
// dialog forward; the dialog's callback re-enters here, so a repeat reads the choice afresh.
void MainWindow::runSelfCheck() {
  if (!selfCheck) {
    selfCheck = new SelfCheck(workflow, serviceChannel, api, nodeProbes, this);
    selfCheckDialog = new SelfCheckDialog(
        selfCheck, [this] { runSelfCheck(); }, this);
  }
  SelfCheckSubject subject;
  subject.clientVersion = QCoreApplication::applicationVersion();
  subject.gameName = gameName;
  if (!workflow->gameId().isEmpty()) subject.regionName = regionCombo->currentText();
  const int node = nodeCombo->currentIndex();
  // The index is -1 while the node list is empty, and both node fields then keep their defaults.
  if (node >= 0) {
    subject.nodeId = nodeCombo->itemData(node, Qt::UserRole).toString();
    // Offsets 2 and 3 must stay equal to kNameRole and kLocationRole in main_window_nodes.cpp,
    // where setEntry fills them.
    subject.nodeName =
        QStringLiteral("%1 · %2").arg(nodeCombo->itemData(node, Qt::UserRole + 2).toString(),
                                      nodeCombo->itemData(node, Qt::UserRole + 3).toString());
  }
  selfCheck->run(subject);
  selfCheckDialog->show();
  selfCheckDialog->raise();
  selfCheckDialog->activateWindow();
}
