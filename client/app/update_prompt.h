// The update prompts: offer a newer release, show the download on the status line, offer to
// install it. An accepted installer is held until the acceleration has ended (installAccepted asks
// for quit-and-stop), then started by the window on its way out.
#pragma once

#include <QObject>
#include <QUrl>
#include <memory>

#include "status_line.h"

class InstallerHold;
class QWidget;
class UpdateClient;

class UpdatePrompt : public QObject {
  Q_OBJECT

 public:
  // `window` is the boxes' parent.
  UpdatePrompt(UpdateClient* updates, QWidget* window);
  ~UpdatePrompt() override;

  // The installer the user accepted, verified and still held as it was checked; null when none.
  std::unique_ptr<InstallerHold> takeAcceptedInstaller();
  // The accepted installer did not start: said once the acceleration has ended.
  void sayInstallerDidNotStart(const QString& path);

 signals:
  void statusNote(const StatusNote& note);
  void installAccepted();

 private:
  void onUpdateAvailable(const QString& version, const QUrl& downloadUrl,
                         const QString& releaseNotes, bool mandatory, const QString& sha256,
                         qlonglong sizeBytes);
  void onDownloadFailed(const QString& message);
  void onDownloaded(const QString& installerPath);
  void say(StatusLevel level, const QString& text);

  UpdateClient* updates_;
  QWidget* window_;
  std::unique_ptr<InstallerHold> accepted_;
};
