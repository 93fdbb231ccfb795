// client_screenshot: shows the real main window against the back end named by QUORVANE_API_URL,
// signs in, chooses a game, waits for its nodes and saves a picture of the window.
// Usage: client_screenshot OUTPUT.png ACCOUNT PASSWORD GAME-SLUG [WIDTHxHEIGHT]
// (run by scripts/screenshot); the window keeps the size it opens at unless one is given.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>

#include "api_client.h"
#include "main_window.h"
#include "startup.h"

namespace {

int fail(const char* step) {
  std::fprintf(stderr, "client_screenshot: %s\n", step);
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 5 && argc != 6)
    return fail("usage: client_screenshot OUTPUT.png ACCOUNT PASSWORD GAME-SLUG [WIDTHxHEIGHT]");
  const QString output = QString::fromLocal8Bit(argv[1]);
  const QString slug = QString::fromLocal8Bit(argv[4]);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("VELMORANTE"));
  QApplication::setApplicationVersion(QStringLiteral("0.5.1"));
  QApplication::setOrganizationName(QStringLiteral("VELMORANTE COM LLC"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/branding/assets/velmorante-logo.png")));

  installQtChineseTranslation(app);

  MainWindow window;
  if (argc == 6) {
    const QStringList size = QString::fromLocal8Bit(argv[5]).split(u'x');
    if (size.size() != 2) return fail("the size is not WIDTHxHEIGHT");
    window.resize(size[0].toInt(), size[1].toInt());
  }
  window.show();
  auto* games = window.findChild<QListWidget*>(QStringLiteral("gameList"));
  auto* status = window.findChild<QLabel*>(QStringLiteral("statusLabel"));
  auto* logout = window.findChild<QPushButton*>(QStringLiteral("logoutButton"));
  if (!QTest::qWaitFor([games] { return games->count() > 0; }, 15000))
    return fail("the catalogue did not load");

  QSignalSpy reloaded(window.findChild<ApiClient*>(), &ApiClient::GamesLoaded);
  window.findChild<QLineEdit*>(QStringLiteral("accountInput"))
      ->setText(QString::fromLocal8Bit(argv[2]));
  window.findChild<QLineEdit*>(QStringLiteral("passwordInput"))
      ->setText(QString::fromLocal8Bit(argv[3]));
  window.findChild<QPushButton*>(QStringLiteral("loginButton"))->click();
  if (!QTest::qWaitFor([&] { return logout->isVisibleTo(&window) && !reloaded.isEmpty(); }, 15000))
    return fail("the sign-in did not complete");

  for (int row = 0; row < games->count(); ++row) {
    if (games->item(row)->data(Qt::UserRole + 1).toString() == slug) games->setCurrentRow(row);
  }
  if (games->currentItem() == nullptr) return fail("the game is not in the catalogue");
  if (!QTest::qWaitFor(
          [status] { return status->text() == QStringLiteral("节点测速完成，可开始加速"); }, 15000))
    return fail("the game's nodes did not load");

  QTest::qWait(300);  // let the last replies paint
  if (!window.grab().save(output, "PNG")) return fail("the picture could not be written");
  return 0;
}
