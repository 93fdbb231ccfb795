// The update prompts: offer a newer release, show the download, offer to install it.
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include "api_client.h"
#include "download_progress.h"
#include "main_window.h"

void MainWindow::onUpdateAvailable(const QString& version, const QUrl& downloadUrl,
                                   const QString& releaseNotes, bool mandatory,
                                   const QString& sha256, qlonglong sizeBytes) {
  QMessageBox prompt(this);
  // The version text comes from the back end: shown as text, never as markup.
  prompt.setTextFormat(Qt::PlainText);
  prompt.setWindowTitle(QStringLiteral("发现新版本"));
  prompt.setText(QStringLiteral("Velmorante %1 已发布").arg(version));
  prompt.setInformativeText(releaseNotes);
  QPushButton* download = prompt.addButton(QStringLiteral("下载并升级"), QMessageBox::AcceptRole);
  if (!mandatory) prompt.addButton(QStringLiteral("稍后提醒"), QMessageBox::RejectRole);
  prompt.exec();
  // A mandatory release has no way to postpone: closing its box counts as the download.
  if (!mandatory && prompt.clickedButton() != download) return;
  statusLabel->setText(QStringLiteral("正在下载更新…"));
  api->downloadUpdate(downloadUrl, sha256, sizeBytes);
}

void MainWindow::onUpdateDownloadProgress(qlonglong received, qlonglong total) {
  if (const std::optional<QString> text = downloadProgressText(received, total))
    statusLabel->setText(*text);
}

void MainWindow::onUpdateDownloadFailed(const QString& message) {
  statusLabel->setText(message);
  QMessageBox box(QMessageBox::Warning, QStringLiteral("更新失败"), message, QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void MainWindow::onUpdateDownloaded(const QString& installerPath) {
  const auto answer = QMessageBox::question(
      this, QStringLiteral("安装更新"),
      QStringLiteral("新版已下载并通过安全校验。现在退出Velmorante并开始升级吗？"),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  if (answer != QMessageBox::Yes) {
    statusLabel->setText(QStringLiteral("更新已下载，可稍后重新检查更新"));
    return;
  }
  if (QProcess::startDetached(installerPath, {}, QDir::currentPath())) {
    // Quit once this handler has returned. No stop request and no session deletion on this path.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    return;
  }
  QMessageBox::warning(this, QStringLiteral("更新失败"), QStringLiteral("无法启动更新安装程序"),
                       QMessageBox::Ok);
}
