// client_road: the real main window on the real road. Signs in, chooses a game, starts
// acceleration against the real service and back end, optionally saves a picture of the
// accelerating window, runs a check while accelerating, stops, and runs a check afterwards.
// Usage: client_road ACCOUNT PASSWORD GAME-SLUG [--picture FILE] [--while CMD] [--after CMD]
// Exit 0 when every step and both checks succeeded. Progress goes to standard output.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>

#include "api_client.h"
#include "client_identity.h"
#include "main_window.h"

namespace {

constexpr int kStepLimitMs = 30000;

int fail(const QString& step, const QString& detail = {}) {
  std::fprintf(stderr, "client_road: %s %s\n", qPrintable(step), qPrintable(detail));
  return 1;
}

void say(const QString& text) {
  std::printf("client_road: %s\n", qPrintable(text));
  std::fflush(stdout);
}

bool runCheck(const QString& command) {
  if (command.isEmpty()) return true;
  return QProcess::execute(QStringLiteral("bash"), {QStringLiteral("-c"), command}) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  applyClientIdentity();
  const QStringList args = QApplication::arguments();
  if (args.size() < 4)
    return fail(
        QStringLiteral("usage: client_road ACCOUNT PASSWORD GAME-SLUG [--picture FILE] [--while "
                       "CMD] [--after CMD]"));
  const auto option = [&args](const QString& name) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
  };

  MainWindow window;
  window.show();
  auto* games = window.findChild<QListWidget*>(QStringLiteral("gameList"));
  auto* status = window.findChild<QLabel*>(QStringLiteral("statusLabel"));
  auto* logout = window.findChild<QPushButton*>(QStringLiteral("logoutButton"));
  auto* start = window.findChild<QPushButton*>(QStringLiteral("startButton"));
  auto* stop = window.findChild<QPushButton*>(QStringLiteral("secondaryButton"));
  auto* api = window.findChild<ApiClient*>();
  if (!QTest::qWaitFor([games] { return games->count() > 0; }, kStepLimitMs))
    return fail(QStringLiteral("the catalogue did not load"));

  QSignalSpy reloaded(api, &ApiClient::GamesLoaded);
  window.findChild<QLineEdit*>(QStringLiteral("accountInput"))->setText(args.at(1));
  window.findChild<QLineEdit*>(QStringLiteral("passwordInput"))->setText(args.at(2));
  window.findChild<QPushButton*>(QStringLiteral("loginButton"))->click();
  if (!QTest::qWaitFor([&] { return logout->isVisibleTo(&window) && !reloaded.isEmpty(); },
                       kStepLimitMs))
    return fail(QStringLiteral("the sign-in did not complete"));
  say(QStringLiteral("signed in as ") + args.at(1));

  for (int row = 0; row < games->count(); ++row) {
    if (games->item(row)->data(Qt::UserRole + 1).toString() != args.at(3)) continue;
    // As Enter on the tile does: only an activated tile is a chosen game.
    games->setCurrentRow(row);
    emit games->itemActivated(games->item(row));
  }
  if (games->currentItem() == nullptr)
    return fail(QStringLiteral("the game is not in the catalogue"));
  if (!QTest::qWaitFor([start] { return start->isEnabled(); }, kStepLimitMs))
    return fail(QStringLiteral("no node became available"), status->text());
  say(QStringLiteral("chose ") + games->currentItem()->text() + QStringLiteral(": ") +
      status->text());
  // As a user sees it: the nodes measured (their echoes go out before the tunnel is up).
  if (!QTest::qWaitFor(
          [status] { return !status->text().startsWith(QStringLiteral("正在节点测速")); },
          kStepLimitMs))
    return fail(QStringLiteral("the nodes were not measured"), status->text());
  say(QStringLiteral("measured: ") + status->text() + QStringLiteral(" / ") +
      window.findChild<QComboBox*>(QStringLiteral("nodeCombo"))->currentText());

  start->click();
  if (!QTest::qWaitFor([status] { return status->text().startsWith(QStringLiteral("正在加速")); },
                       kStepLimitMs))
    return fail(QStringLiteral("acceleration did not start:"), status->text());
  say(QStringLiteral("accelerating: ") + status->text());

  QTest::qWait(300);  // let the window paint its new state
  if (const QString picture = option(QStringLiteral("--picture")); !picture.isEmpty()) {
    if (!window.grab().save(picture, "PNG"))
      return fail(QStringLiteral("the picture could not be written"));
    say(QStringLiteral("picture of the accelerating window: ") + picture);
  }
  if (!runCheck(option(QStringLiteral("--while"))))
    return fail(QStringLiteral("the check while accelerating failed"));

  QSignalSpy stopped(api, &ApiClient::SessionStopped);
  stop->click();
  if (!QTest::qWaitFor(
          [&] { return !stopped.isEmpty() && status->text() == QStringLiteral("当前未加速"); },
          kStepLimitMs))
    return fail(QStringLiteral("the stop did not complete:"), status->text());
  say(QStringLiteral("stopped: ") + status->text());
  if (!runCheck(option(QStringLiteral("--after"))))
    return fail(QStringLiteral("the check after the stop failed"));
  return 0;
}
