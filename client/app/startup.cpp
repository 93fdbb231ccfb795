#include "startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QPixmap>
#include <QStandardPaths>
#include <QTranslator>
#include <system_error>

#ifdef QUORVANE_FONTCONFIG_PRELOAD
#include <fontconfig/fontconfig.h>
#endif

#include "single_instance.h"
#include "style_sheet.h"

namespace {

// Long enough for quit-and-stop to wait for a session request under way (20 s) and then for the
// stop (10 s); the installer's own limit for the whole call is above it.
constexpr std::chrono::seconds kQuitRunningLimit(35);

}  // namespace

FontConfigPreload::FontConfigPreload() {
#ifdef QUORVANE_FONTCONFIG_PRELOAD
  // FcInit() loads the configuration once per process; Qt's later call finds it loaded. Without
  // a thread Qt simply loads it itself, as it always did.
  try {
    loader_ = std::thread([] { FcInit(); });
  } catch (const std::system_error&) {
  }
#endif
}

void FontConfigPreload::finish() {
  if (loader_.joinable()) loader_.join();
}

void applyApplicationLook() {
  // Loaded as a pixmap, the logo goes through the pixmap cache: the sidebar's logo is this same
  // picture, decoded once. A missing resource gives an empty icon.
  QApplication::setWindowIcon(
      QIcon(QPixmap(QStringLiteral(":/branding/assets/velmorante-logo.png"))));
  QFont font = QApplication::font();
  font.setFamilies(uiFontFamilies());
  QApplication::setFont(font);
}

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

QString singleInstanceServerName() {
#ifdef Q_OS_WIN
  const QByteArray user =
      QCryptographicHash::hash(singleInstanceLockPath().toUtf8(), QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  return QStringLiteral("velmorante-quorvane-") + QString::fromLatin1(user);
#else
  QString path = singleInstanceLockPath();
  path.chop(QStringLiteral(".lock").size());
  return path + QStringLiteral(".socket");
#endif
}

bool isQuitRunningRequest(int argc, char* argv[]) {
  return argc == 2 && qstrcmp(argv[1], "--quit-running") == 0;
}

int quitRunningCopy(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  SingleInstance instance(singleInstanceLockPath(), singleInstanceServerName());
  if (instance.claim()) return 0;  // none runs
  return instance.askRunningCopyToQuit(kQuitRunningLimit) ? 0 : 1;
}
