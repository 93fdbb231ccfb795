// The acceleration workflow: game, region and node choice, start, stop, self-check, and the
// back end's answers to them. There is no state variable: the strings, flags and widget
// enablement below are the state.
#include <QComboBox>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "api_client.h"
#include "main_window.h"
#include "recent_games.h"
#include "service_control.h"
#include "service_state.h"
#include "tunnel_document.h"
#include "tunnel_keys.h"

namespace {

constexpr quint16 kStatusOp = 1;
constexpr quint16 kStartOp = 2;
constexpr quint16 kStopOp = 3;

}  // namespace

bool MainWindow::sendServiceCommand(quint16 operation, const QByteArray& body) {
  const ServiceReply reply = sendServiceRequest(operation, body);
  if (!reply.ok) {
    statusLabel->setText(reply.error);
    return false;
  }
  switch (serviceStateOf(reply.response)) {
    case ServiceState::Accelerating:
      statusLabel->setText(QStringLiteral("正在加速"));
      startButton->setEnabled(false);
      stopButton->setEnabled(true);
      break;
    case ServiceState::Idle:
      statusLabel->setText(QStringLiteral("当前未加速"));
      setStartEnabled(api->isSignedIn() && gameList->currentItem() != nullptr);
      stopButton->setEnabled(false);
      break;
    case ServiceState::Other:
      statusLabel->setText(reply.response);
      break;
  }
  return true;
}

bool MainWindow::generateTunnelKeys() {
  const TunnelKeyRun run = runPairsmith(pairsmithPath());
  switch (run.outcome) {
    case TunnelKeyRun::Outcome::RunFailed:
      statusLabel->setText(QStringLiteral("无法生成隧道密钥，请重新安装客户端"));
      return false;
    case TunnelKeyRun::Outcome::Incomplete:
      privateKey = run.privateKey;
      publicKey = run.publicKey;
      statusLabel->setText(QStringLiteral("隧道密钥生成失败"));
      return false;
    case TunnelKeyRun::Outcome::Ok:
      privateKey = run.privateKey;
      publicKey = run.publicKey;
      return true;
  }
  return false;
}

void MainWindow::setStartEnabled(bool wanted) {
  startButton->setEnabled(wanted && sessionId.isEmpty() && !sessionRequested);
}

// A game tile became current, or none (the list was cleared).
void MainWindow::onGameChanged(QListWidgetItem* item) {
  gameId.clear();
  regionId.clear();
  gameSlug.clear();
  gameName.clear();
  nodeName.clear();
  nodeLocation.clear();

  regionCombo->clear();
  regionCombo->setEnabled(false);
  nodeCombo->clear();
  nodeCombo->setEnabled(false);
  startButton->setEnabled(false);
  launchButton->setEnabled(false);
  routeCard->setText(QStringLiteral("加速线路：正在匹配…"));
  if (item == nullptr) return;

  routeExplorer->show();
  gameId = item->data(Qt::UserRole).toString();
  gameSlug = item->data(Qt::UserRole + 1).toString();
  gameName = item->text();
  selectedGame->setText(QStringLiteral("%1 · 加速详情").arg(gameName));
  userNetworkStep->setText(QStringLiteral("用户网络\n本地网络就绪"));
  nodeStep->setText(QStringLiteral("加速节点\n正在匹配"));
  serverStep->setText(QStringLiteral("游戏服务器\n正在读取区服"));
  statusLabel->setText(QStringLiteral("正在读取可用区服…"));
  api->loadRegions(gameId);
}

// A reply for a game that is no longer chosen reads as "no region".
void MainWindow::onRegionsLoaded(const QString& id, const QJsonArray& regions) {
  if (id != gameId || regions.isEmpty()) {
    statusLabel->setText(QStringLiteral("当前游戏暂无可用区服"));
    serverStep->setText(QStringLiteral("游戏服务器\n暂无区服"));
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

  regionId = regionCombo->currentData(Qt::UserRole).toString();
  const QString regionName = regionCombo->currentText();
  serverStep->setText(QStringLiteral("游戏服务器\n%1").arg(regionName));
  routeCard->setText(QStringLiteral("加速线路：%1 · 正在测试节点").arg(regionName));
  statusLabel->setText(QStringLiteral("正在读取节点实时延迟…"));
  api->loadNodes(gameId, regionId);
}

// The user picked another region.
void MainWindow::onRegionChanged(int index) {
  if (index < 0 || gameId.isEmpty()) return;
  regionId = regionCombo->itemData(index, Qt::UserRole).toString();
  serverStep->setText(QStringLiteral("游戏服务器\n%1").arg(regionCombo->itemText(index)));
  nodeCombo->clear();
  nodeCombo->setEnabled(false);
  nodeStep->setText(QStringLiteral("加速节点\n正在测试延迟"));
  startButton->setEnabled(false);
  api->loadNodes(gameId, regionId);
}

// Start: sign-in gate, a fresh key pair, then the session request.
void MainWindow::onStartClicked() {
  if (!api->isSignedIn()) {
    accountLabel->setText(QStringLiteral("请先登录，再开始加速"));
    accountInput->setFocus(Qt::OtherFocusReason);
    return;
  }
  // A fresh key pair on every press, before the node choice is looked at.
  if (!generateTunnelKeys()) return;
  const int i = nodeCombo->currentIndex();
  if (i < 0) {
    statusLabel->setText(QStringLiteral("请先选择可用加速节点"));
    return;
  }
  startButton->setEnabled(false);
  sessionRequested = true;
  nodeName = nodeCombo->itemData(i, Qt::UserRole + 2).toString();
  nodeLocation = nodeCombo->itemData(i, Qt::UserRole + 3).toString();
  statusLabel->setText(QStringLiteral("正在申请加速会话…"));
  api->createSession(gameId, regionId, nodeCombo->itemData(i, Qt::UserRole).toString(), publicKey,
                     nodeCombo->itemData(i, Qt::UserRole + 1).toInt());
}

// The session becomes the tunnel configuration document and goes to the service.
void MainWindow::onSessionCreated(const QJsonObject& session) {
  sessionRequested = false;
  sessionId = session.value(QLatin1String("session_id")).toString();
  const QJsonObject document = buildTunnelDocument(session, privateKey, forceFullTunnelRequested());
  const QByteArray body = QJsonDocument(document).toJson(QJsonDocument::Compact);

  if (!sendServiceCommand(kStartOp, body)) {
    // The service never ran this tunnel; take the session back on the back end. startButton
    // stays disabled until SessionStopped (or a refusal) arrives.
    statusLabel->setText(QStringLiteral("本地隧道启动失败，正在撤销会话…"));
    api->stopSession(sessionId);
    return;
  }
  routeCard->setText(connectedRouteCardText(nodeName, nodeLocation,
                                            session.value(QLatin1String("egress_ip")).toString()));
  statusLabel->setText(acceleratingStatusText(document, session));
  nodeStep->setText(QStringLiteral("加速节点\n%1 · 已连接").arg(nodeLocation));
  serverStep->setText(QStringLiteral("游戏服务器\n%1").arg(regionCombo->currentText()));
  recordRecentGame(gameSlug);
  launchButton->setEnabled(true);
}

// The back end did not create the session; the key pair is discarded.
void MainWindow::onAccelerationFailed(const QString& message) {
  sessionRequested = false;
  statusLabel->setText(message);
  privateKey.clear();
  publicKey.clear();
  setStartEnabled(!regionId.isEmpty());
  stopButton->setEnabled(false);
  launchButton->setEnabled(false);
}

// The local tunnel is always stopped first, the back end told afterwards.
void MainWindow::onStopClicked() {
  stopButton->setEnabled(false);
  statusLabel->setText(QStringLiteral("正在停止加速…"));
  const bool ok = sendServiceCommand(kStopOp, QByteArray());
  launchButton->setEnabled(false);
  if (!sessionId.isEmpty()) {
    api->stopSession(sessionId);
  } else if (ok) {
    statusLabel->setText(QStringLiteral("当前未加速"));
  }
}

// The back end ended the session. The service is told once more: harmless after a stop, and what
// ends the tunnel after a sign-out or a quit.
void MainWindow::onSessionStopped() {
  sendServiceCommand(kStopOp, QByteArray());
  sessionId.clear();
  privateKey.clear();
  publicKey.clear();
  statusLabel->setText(QStringLiteral("当前未加速"));
  setStartEnabled(api->isSignedIn() && !regionId.isEmpty());
  stopButton->setEnabled(false);
  if (quitting) {
    quitStopTimer->stop();
    QCoreApplication::quit();
  }
}

// Self-check: the answer shows only through sendServiceCommand.
void MainWindow::onSelfCheckClicked() {
  sendServiceCommand(kStatusOp, QByteArray());
}

// A back-end request failed (sign-in, profile, catalogue, or a session stop).
void MainWindow::onRequestFailed(const QString& message) {
  if (api->isSignedIn()) {
    statusLabel->setText(message);
    setStartEnabled(!regionId.isEmpty());
  } else {
    accountLabel->setText(message);
  }
  loginButton->setEnabled(true);
  // A refused back-end stop keeps sessionId, and startButton stays off while it is set: the stop
  // button is then the way to ask the back end again.
  if (!sessionId.isEmpty()) stopButton->setEnabled(true);
  if (quitting) quitWithoutConfirmation();
}
