// What the entry point sets up before the window: Qt's own texts in Chinese, and the path of the
// single-instance lock.
#pragma once

#include <QString>

class QCoreApplication;

// Loads Qt's Simplified Chinese texts (message-box buttons, the line-edit context menu) into the
// application: first from the "translations" folder beside the program, where the Windows
// package carries them, then from Qt's own translations directory. False when neither has them.
bool installQtChineseTranslation(QCoreApplication& app);

// "velmorante-quorvane.lock" in a directory of this user's only: the user's runtime directory
// where the platform has one, else the user's temporary directory (per user on Windows).
QString singleInstanceLockPath();
