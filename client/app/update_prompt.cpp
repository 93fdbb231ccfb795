#include "update_prompt.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "download_progress.h"
#include "installer_hold.h"
#include "release_verifier.h"
#include "ui_texts.h"
#include "update_client.h"

namespace {

// The button that declines: styled as the secondary action, not as the green primary one. Its own
// name, so that it is never mistaken for the window's stop button.
void markSecondary(QAbstractButton* button) {
  if (button) button->setObjectName(QStringLiteral("dialogSecondaryButton"));
}

}  // namespace

UpdatePrompt::UpdatePrompt(UpdateClient* updates, QWidget* window)
    : QObject(window), updates_(updates), window_(window) {
  connect(updates_, &UpdateClient::UpdateAvailable, this, &UpdatePrompt::onUpdateAvailable);
  connect(updates_, &UpdateClient::UpdateDownloadProgress, this,
          [this](qlonglong got, qlonglong total) {
            if (const std::optional<QString> text = downloadProgressText(got, total))
              say(StatusLevel::Progress, *text);
          });
  connect(updates_, &UpdateClient::UpdateDownloadFailed, this, &UpdatePrompt::onDownloadFailed);
  connect(updates_, &UpdateClient::UpdateDownloaded, this, &UpdatePrompt::onDownloaded);
}

UpdatePrompt::~UpdatePrompt() = default;

void UpdatePrompt::say(StatusLevel level, const QString& text) {
  emit statusNote(StatusNote::post(StatusTopic::Update, level, text));
}

std::unique_ptr<InstallerHold> UpdatePrompt::takeAcceptedInstaller() {
  return std::move(accepted_);
}

void UpdatePrompt::onUpdateAvailable(const QString& version, const QUrl& downloadUrl,
                                     const QString& releaseNotes, bool mandatory,
                                     const QString& sha256, qlonglong sizeBytes) {
  QMessageBox prompt(window_);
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
  say(StatusLevel::Progress, UiTexts::updateDownloading());
  updates_->downloadUpdate(downloadUrl, sha256, sizeBytes);
}

void UpdatePrompt::onDownloadFailed(const QString& message) {
  // The short reason for the user; the network layer's wording only behind "Show Details".
  const UpdateFailureText failure = splitUpdateFailure(message);
  say(StatusLevel::Failure, failure.reason);
  QMessageBox box(QMessageBox::Warning, UiTexts::updateFailedTitle(), failure.reason,
                  QMessageBox::Ok, window_);
  box.setTextFormat(Qt::PlainText);
  if (!failure.detail.isEmpty()) box.setDetailedText(failure.detail);
  box.exec();
}

void UpdatePrompt::onDownloaded(const QString& installerPath) {
  QMessageBox question(QMessageBox::Question, UiTexts::installTitle(), UiTexts::installQuestion(),
                       QMessageBox::Yes | QMessageBox::No, window_);
  question.setDefaultButton(QMessageBox::Yes);
  markSecondary(question.button(QMessageBox::No));
  if (question.exec() != QMessageBox::Yes) {
    say(StatusLevel::Progress, UiTexts::installLater());
    return;
  }
  // Only the file the download checked, still held as it was then.
  accepted_ = updates_->takeVerifiedInstaller(installerPath);
  if (!accepted_) {
    qCWarning(lcUpdate) << "not started: no verified installer at" << installerPath;
    QMessageBox::warning(window_, UiTexts::updateFailedTitle(), UiTexts::installerDidNotStart(),
                         QMessageBox::Ok);
    return;
  }
  // The installer stops the service: the acceleration ends first, the way quit-and-stop does
  // (stop frame, session deletion, bounded wait); the window then starts it.
  emit installAccepted();
}

void UpdatePrompt::sayInstallerDidNotStart(const QString& path) {
  qCWarning(lcUpdate) << "the installer did not start:" << path;
  // The acceleration has already ended and the tray is gone: say so, then quit as asked.
  QMessageBox::warning(window_, UiTexts::updateFailedTitle(), UiTexts::installerDidNotStart(),
                       QMessageBox::Ok);
}
