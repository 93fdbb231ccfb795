// What the entry point sets up before the window: the font configuration loaded ahead, the
// application's icon and typefaces, Qt's own texts in Chinese, and the single-instance lock's path.
#pragma once

#include <QString>
#include <thread>

class QCoreApplication;

// Where Qt finds fonts through fontconfig (Linux), parsing fontconfig's configuration is the
// largest single step of a start, and Qt does it on the GUI thread at the first text. Made at the
// top of main(), this loads it on a second thread while Qt connects to the display and loads its
// plugins; finish() waits for it before the first text is laid out. Elsewhere it does nothing.
class FontConfigPreload {
 public:
  FontConfigPreload();
  ~FontConfigPreload() { finish(); }
  FontConfigPreload(const FontConfigPreload&) = delete;
  FontConfigPreload& operator=(const FontConfigPreload&) = delete;

  void finish();

 private:
  std::thread loader_;
};

// The window icon, and the window's typefaces for every text outside its style sheet (tool tips,
// the tray menu, message boxes), so that no text is laid out first in a face the window does not
// use (on Linux that was a second font, loaded at start for nothing).
void applyApplicationLook();

// Loads Qt's Simplified Chinese texts (message-box buttons, the line-edit context menu) into the
// application: first from the "translations" folder beside the program, where the Windows
// package carries them, then from Qt's own translations directory. False when neither has them.
bool installQtChineseTranslation(QCoreApplication& app);

// "velmorante-quorvane.lock" in a directory of this user's only: the user's runtime directory
// where the platform has one, else the user's temporary directory (per user on Windows).
QString singleInstanceLockPath();
// The running copy's local socket: beside the lock in the runtime directory, or on Windows a pipe
// named after this user's lock path.
QString singleInstanceServerName();

// `client --quit-running`, run by the installer and uninstaller before they replace or remove the
// program: asks this user's running copy to stop the acceleration and quit, and waits for it to
// end (bounded). Opens no window. Exit code 0 when no copy runs any more, 1 when one still does
// (the caller then ends it by other means).
bool isQuitRunningRequest(int argc, char* argv[]);
int quitRunningCopy(int argc, char* argv[]);
