// The tray icon and the window's lifecycle: closing hides to the tray; quit-and-stop is the one
// way out, and it never leaves the process running without a window or a tray icon.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include "acceleration_workflow.h"
#include "api_client.h"
#include "main_window.h"

void MainWindow::showFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::onTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) showFromTray();
}

void MainWindow::showTrayMessage(const QString& title, const QString& text) {
  trayIcon->showMessage(title, text, QSystemTrayIcon::Information, 2500);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (workflow->quitting()) {
    event->accept();
    return;
  }
  hide();
  showTrayMessage(QStringLiteral("Velmorante仍在运行"),
                  workflow->sessionId().isEmpty()
                      ? QStringLiteral("程序已最小化到任务栏通知区域。")
                      : QStringLiteral("加速仍在运行；选择“退出并停止加速”才会断开。"));
  event->ignore();
}

void MainWindow::onQuitAndStop() {
  trayIcon->hide();
  // The workflow stops the tunnel, closes the session (also one still being created) and then
  // reports quitReady; a refusal reports it too. This limit quits without the confirmation.
  quitStopTimer->start();
  workflow->quitAndStop();
  statusLabel->setText(QStringLiteral("正在停止加速并退出…"));
}

void MainWindow::quitWithoutConfirmation() {
  quitStopTimer->stop();
  QCoreApplication::quit();
}
