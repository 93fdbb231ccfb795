// The route self-check: the steps run in the core (SelfCheck), the dialog shows them.
#include <QComboBox>
#include <QCoreApplication>
#include <QListWidget>

#include "acceleration_workflow.h"
#include "game_choice.h"
#include "main_window.h"
#include "node_list.h"
#include "self_check.h"
#include "self_check_dialog.h"

void MainWindow::runSelfCheck() {
  if (!selfCheck) {
    selfCheck = new SelfCheck(workflow, serviceMonitor, serviceChannel, api, nodeProbes, this);
    selfCheckDialog = new SelfCheckDialog(
        selfCheck, [this] { runSelfCheck(); }, this);
  }
  SelfCheckSubject subject;
  subject.clientVersion = QCoreApplication::applicationVersion();
  subject.gameName = gameName;
  if (!choice->gameId().isEmpty()) subject.regionName = regionCombo->currentText();
  const NodeChoice node = nodeList->chosen();
  if (!node.id.isEmpty()) {
    subject.nodeId = node.id;
    subject.nodeName = QStringLiteral("%1 · %2").arg(node.name, node.location);
  }
  selfCheck->run(subject);
  selfCheckDialog->show();
  selfCheckDialog->raise();
  selfCheckDialog->activateWindow();
}
