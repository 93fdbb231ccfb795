// The update prompts: offer a newer release, show the download, offer to install it.
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include "api_client.h"
#include "download_progress.h"
#include "installer_hold.h"
#include "main_window.h"
#include "release_verifier.h"
#include "ui_texts.h"

namespace {

// The button that declines: styled as the secondary action, not as the green primary one. Its own
// name, so that it is never mistaken for the window's stop button.
void markSecondary(QAbstractButton* button) {
  if (button) button->setObjectName(QStringLiteral("dialogSecondaryButton"));
}

}  // namespace

void MainWindow::onUpdateAvailable(const QString& version, const QUrl& downloadUrl,
                                   const QString& releaseNotes, bool mandatory,
                                   const QString& sha256, qlonglong sizeBytes) {
  QMessageBox prompt(this);
  prompt.setWindowTitle(UiTexts::updateFoundTitle());
  prompt.setText(UiTexts::updateReleased().arg(version));
  prompt.setInformativeText(releaseNotes);
  // Version and notes come from the back end: shown as text, never as markup, links or images.
  for (QLabel* label : prompt.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  QPushButton* download =
      prompt.addButton(UiTexts::updateDownloadButton(), QMessageBox::AcceptRole);
  if (!mandatory)
    markSecondary(prompt.addButton(UiTexts::updateLaterButton(), QMessageBox::RejectRole));
  prompt.exec();
  // A mandatory release has no way to postpone: closing its box counts as the download.
  if (!mandatory && prompt.clickedButton() != download) return;
  statusLabel->setText(UiTexts::updateDownloading());
  api->downloadUpdate(downloadUrl, sha256, sizeBytes);
}

void MainWindow::onUpdateDownloadProgress(qlonglong received, qlonglong total) {
  if (const std::optional<QString> text = downloadProgressText(received, total))
    statusLabel->setText(*text);
}

void MainWindow::onUpdateDownloadFailed(const QString& message) {
  // The short reason for the user; the network layer's wording only behind "Show Details".
  const UpdateFailureText failure = splitUpdateFailure(message);
  statusLabel->setText(failure.reason);
  QMessageBox box(QMessageBox::Warning, UiTexts::updateFailedTitle(), failure.reason,
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  if (!failure.detail.isEmpty()) box.setDetailedText(failure.detail);
  box.exec();
}

void MainWindow::onUpdateDownloaded(const QString& installerPath) {
  QMessageBox question(QMessageBox::Question, UiTexts::installTitle(), UiTexts::installQuestion(),
                       QMessageBox::Yes | QMessageBox::No, this);
  question.setDefaultButton(QMessageBox::Yes);
  markSecondary(question.button(QMessageBox::No));
  if (question.exec() != QMessageBox::Yes) {
    statusLabel->setText(UiTexts::installLater());
    return;
  }
  // Only the file the download checked, still held as it was then.
  pendingInstaller = api->takeVerifiedInstaller(installerPath);
  if (!pendingInstaller) {
    qCWarning(lcUpdate) << "not started: no verified installer at" << installerPath;
    QMessageBox::warning(this, UiTexts::updateFailedTitle(), UiTexts::installerDidNotStart(),
                         QMessageBox::Ok);
    return;
  }
  // The installer stops the service: end the acceleration first, the way quit-and-stop does
  // (stop frame, session deletion, bounded wait); finishQuit then starts it.
  onQuitAndStop();
}

void MainWindow::startPendingInstaller() {
  // Released only once the start has returned, so the file cannot change before it runs.
  const std::unique_ptr<InstallerHold> hold = std::move(pendingInstaller);
  if (startInstaller(hold->path())) {
    ApiClient::rememberStartedInstaller();
    return;
  }
  qCWarning(lcUpdate) << "the installer did not start:" << hold->path();
  // The acceleration has already ended and the tray is gone: say so, then quit as asked.
  QMessageBox::warning(this, UiTexts::updateFailedTitle(), UiTexts::installerDidNotStart(),
                       QMessageBox::Ok);
}

bool MainWindow::startInstaller(const QString& path) {
  return QProcess::startDetached(path, {}, QDir::currentPath());
}
