#include "startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>

bool installQtChineseTranslation(QCoreApplication& app) {
  const QStringList directories{
      QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
      QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  auto* translator = new QTranslator(&app);
  for (const QString& directory : directories) {
    if (translator->load(QStringLiteral("qtbase_zh_CN"), directory))
      return QCoreApplication::installTranslator(translator);
  }
  delete translator;
  return false;
}

QString singleInstanceLockPath() {
#ifdef Q_OS_WIN
  // %TEMP% lies in the user's profile.
  const QString directory = QDir::tempPath();
#else
  // /tmp is shared by every user; the runtime directory (XDG_RUNTIME_DIR, or a private directory
  // Qt makes) is not.
  QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (directory.isEmpty()) directory = QDir::tempPath();
#endif
  return directory + QStringLiteral("/velmorante-quorvane.lock");
}
