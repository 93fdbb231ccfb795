// Entry point of the desktop client: one copy per user, kept alive by its tray icon.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLockFile>
#include <QMessageBox>

#include "main_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // Closing the window only hides it to the tray; the process ends by an explicit quit.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("VELMORANTE"));
  QApplication::setApplicationVersion(QStringLiteral("0.5.1"));
  QApplication::setOrganizationName(QStringLiteral("VELMORANTE COM LLC"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/branding/assets/velmorante-logo.png")));

  // Declared before the window so that the lock is released only after the window is gone.
  QLockFile lock(QDir::tempPath() + QStringLiteral("/velmorante-quorvane.lock"));
  lock.setStaleLockTime(30000);
  if (!lock.tryLock(0)) {
    QMessageBox::information(nullptr, QStringLiteral("Velmorante"),
                             QStringLiteral("Velmorante已经在运行，请在任务栏通知区域打开。"),
                             QMessageBox::Ok);
    return 0;
  }

  MainWindow window;
  window.show();
  return app.exec();
}
