// Entry point of the desktop client: one copy per user, kept alive by its tray icon.
#include <QApplication>
#include <QMessageBox>

#include "client_identity.h"
#include "main_window.h"
#include "single_instance.h"
#include "startup.h"
#include "ui_texts.h"

int main(int argc, char* argv[]) {
  if (isQuitRunningRequest(argc, argv)) return quitRunningCopy(argc, argv);
  FontConfigPreload fontConfig;
  QApplication app(argc, argv);
  // Closing the window only hides it to the tray; the process ends by an explicit quit.
  QApplication::setQuitOnLastWindowClosed(false);
  applyClientIdentity();
  applyApplicationLook();
  // Without it Qt's own buttons and menus speak English; the client works either way.
  installQtChineseTranslation(app);

  fontConfig.finish();  // from here on, text is laid out (the message box, the window)

  // Declared before the window so that the lock is released only after the window is gone.
  SingleInstance instance(singleInstanceLockPath(), singleInstanceServerName());
  if (!instance.claim()) {
    // The running copy brings its window forward; the box only when it cannot be reached.
    if (!instance.askRunningCopyToShow())
      QMessageBox::information(nullptr, UiTexts::alreadyRunningTitle(), UiTexts::alreadyRunning(),
                               QMessageBox::Ok);
    return 0;
  }

  MainWindow window;
  instance.listen([&window] { window.showFromTray(); }, [&window] { window.quitAndStop(); });
  window.show();
  return app.exec();
}
