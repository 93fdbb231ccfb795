// client_road: the real main window on the real road. Signs in, chooses a game, starts
// acceleration against the real service and back end, optionally saves a picture of the
// accelerating window, runs a check while accelerating, stops, and runs a check afterwards.
// The window keeps running while a check runs, so its statistics poller goes on judging the
// tunnel; with --readings every reading it takes is written to FILE as one line
//   at_ms=EPOCH_MS verdict=NAME sent=N answered=N loss_10s=F last_answer_age_ms=N status=TEXT
// (the probe's members "-" without a probe or before its first answer), for a check to read the
// client's own verdicts over time.
// Usage: client_road ACCOUNT PASSWORD GAME-SLUG [--picture FILE] [--readings FILE] [--while CMD]
//        [--after CMD]
// Exit 0 when every step and both checks succeeded. Progress goes to standard output.
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <limits>

#include "api_client.h"
#include "client_identity.h"
#include "main_window.h"
#include "tunnel_stats_poller.h"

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

// Runs `command` to its end with the event loop turning, so that the window goes on polling and
// judging the tunnel meanwhile.
bool runCheck(const QString& command) {
  if (command.isEmpty()) return true;
  QProcess check;
  check.setProcessChannelMode(QProcess::ForwardedChannels);
  check.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
  if (!check.waitForStarted()) return false;
  if (!QTest::qWaitFor([&check] { return check.state() == QProcess::NotRunning; },
                       std::numeric_limits<int>::max()))
    return false;
  return check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
}

const char* verdictName(TunnelHealth::Verdict verdict) {
  switch (verdict) {
    case TunnelHealth::Verdict::Unknown:
      return "unknown";
    case TunnelHealth::Verdict::Waiting:
      return "waiting";
    case TunnelHealth::Verdict::Answering:
      return "answering";
    case TunnelHealth::Verdict::Recovering:
      return "recovering";
    case TunnelHealth::Verdict::Silent:
      return "silent";
  }
  return "?";
}

// One line per reading of the window's own poller, with the status line it shows meanwhile.
void logReadings(TunnelStatsPoller* poller, QLabel* status, QFile* log) {
  QObject::connect(poller, &TunnelStatsPoller::trafficChanged, log, [poller, status, log] {
    const TunnelHealth& health = poller->health();
    QString line = QStringLiteral("at_ms=%1 verdict=%2")
                       .arg(QDateTime::currentMSecsSinceEpoch())
                       .arg(QLatin1String(verdictName(health.verdict())));
    const auto& probe = health.probe();
    line += probe ? QStringLiteral(" sent=%1 answered=%2 loss_10s=%3")
                        .arg(probe->sent)
                        .arg(probe->answered)
                        .arg(probe->loss_10s, 0, 'f', 3)
                  : QStringLiteral(" sent=- answered=- loss_10s=-");
    line += QStringLiteral(" last_answer_age_ms=") +
            (probe && probe->last_answer_age_ms ? QString::number(*probe->last_answer_age_ms)
                                                : QStringLiteral("-"));
    line += QStringLiteral(" status=") + status->text() + QLatin1Char('\n');
    log->write(line.toUtf8());
    log->flush();
  });
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  applyClientIdentity();
  const QStringList args = QApplication::arguments();
  if (args.size() < 4)
    return fail(
        QStringLiteral("usage: client_road ACCOUNT PASSWORD GAME-SLUG [--picture FILE] "
                       "[--readings FILE] [--while CMD] [--after CMD]"));
  const auto option = [&args](const QString& name) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
  };

  MainWindow window;
  window.show();
  QFile readings(option(QStringLiteral("--readings")));
  auto* games = window.findChild<QListWidget*>(QStringLiteral("gameList"));
  auto* status = window.findChild<QLabel*>(QStringLiteral("statusLabel"));
  auto* logout = window.findChild<QPushButton*>(QStringLiteral("logoutButton"));
  auto* start = window.findChild<QPushButton*>(QStringLiteral("startButton"));
  auto* stop = window.findChild<QPushButton*>(QStringLiteral("secondaryButton"));
  auto* api = window.findChild<ApiClient*>();
  if (!readings.fileName().isEmpty()) {
    if (!readings.open(QIODevice::WriteOnly | QIODevice::Truncate))
      return fail(QStringLiteral("the readings file could not be written:"), readings.fileName());
    logReadings(window.findChild<TunnelStatsPoller*>(), status, &readings);
  }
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
