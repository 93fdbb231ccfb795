// The tray icon and the window's lifecycle: closing hides to the tray; quit-and-stop is the one
// way out, and it never leaves the process running without a window or a tray icon. Where the
// desktop has no notification area, closing the window is quit-and-stop.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include "acceleration_workflow.h"
#include "api_client.h"
#include "main_window.h"
#include "ui_texts.h"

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

bool MainWindow::systemTrayAvailable() const {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (workflow->quitting()) {
    event->accept();
    return;
  }
  if (!systemTrayAvailable()) {
    // Nowhere to hide to: a hidden window could never be opened again, nor the program ended.
    // Quit the way the tray menu does, stopping the acceleration first.
    onQuitAndStop();
    event->accept();
    return;
  }
  hide();
  showTrayMessage(UiTexts::stillRunningTitle(), workflow->sessionId().isEmpty()
                                                    ? UiTexts::minimisedToTray()
                                                    : UiTexts::stillAccelerating());
  event->ignore();
}

void MainWindow::quitAndStop() {
  if (!workflow->quitting()) onQuitAndStop();
}

void MainWindow::onQuitAndStop() {
  trayIcon->hide();
  // The workflow stops the tunnel, closes the session (also one still being created) and then
  // reports quitReady; a refusal reports it too. This limit quits without the confirmation; a
  // session request under way is waited for up to its own deadline first, so that the session
  // it creates is closed again.
  const std::chrono::milliseconds pending = workflow->sessionRequestRemaining();
  quitStopTimer->start(quitStopTimer->intervalAsDuration() + pending);
  workflow->quitAndStop();
  statusLabel->setText(pending.count() > 0 ? UiTexts::quittingAfterSession()
                                           : UiTexts::stoppingAndQuitting());
  statusLabel->setToolTip(QString());
}

void MainWindow::finishQuit() {
  quitStopTimer->stop();
  // An accepted update starts only now, with the acceleration ended (main_window_update.cpp).
  if (pendingInstaller) startPendingInstaller();
  QCoreApplication::quit();
}
