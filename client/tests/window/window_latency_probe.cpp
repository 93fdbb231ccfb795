// window_latency_probe: how long the client's event loop goes without running, while the window
// is idle and while the service holds its answer to a start. A 10 ms timer ticks for a while in
// each phase; the longest gap between ticks is the longest stall a user could have felt.
// The back end is an in-process recorder answering the workflow's requests, the service the
// in-test control endpoint, pairsmith the one of this build.
// Prints: "event loop max gap: idle X ms, held start Y ms, ratio Z"     (run by scripts/bench)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "acceleration_workflow.h"
#include "api_client.h"
#include "client_identity.h"
#include "control_server.h"
#include "http_recorder.h"
#include "main_window.h"
#include "sign_in.h"
#include "test_env.h"

namespace {

constexpr int kTickMs = 10;
constexpr int kPhaseMs = 3000;

int fail(const char* step) {
  std::fprintf(stderr, "window_latency_probe: %s\n", step);
  return 1;
}

QByteArray json(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The longest gap between ticks of a kTickMs timer over kPhaseMs, in milliseconds.
double longestGapMs() {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  qint64 longest = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  tick.start(kTickMs);
  QTest::qWait(kPhaseMs);
  return double(longest) / 1e6;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  applyClientIdentity();

  QTemporaryDir work;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.path()));
  const QString socket = work.filePath(QStringLiteral("control.sock"));
  ControlServer service(socket);
  service.holdStarts(true);
  setControlSocket(socket);
  const QString pairsmith = QCoreApplication::applicationDirPath() + QStringLiteral("/pairsmith");
  if (!QFile::exists(pairsmith)) QFile::link(QStringLiteral(QUORVANE_PAIRSMITH_PATH), pairsmith);

  HttpRecorder backEnd;
  backEnd.setResponder([](const RecordedRequest& r) -> std::optional<CannedReply> {
    const auto reply = [](const QJsonObject& body, int status = 200) {
      return CannedReply{status, json(body), "application/json", {}};
    };
    if (r.target == "/api/v1/auth/login")
      return reply({{"access_token", "a"}, {"refresh_token", "r"}});
    if (r.target == "/api/v1/games")
      return reply(
          {{"items", QJsonArray{QJsonObject{{"id", "g1"}, {"name", "Game"}, {"slug", "g"}}}}});
    if (r.target.endsWith("/nodes"))
      return reply(
          {{"items", QJsonArray{QJsonObject{{"id", "n1"}, {"name", "Node"}, {"location", "hk"}}}}});
    if (r.target.endsWith("/regions"))
      return reply({{"items", QJsonArray{QJsonObject{{"id", "r1"}, {"name", "Region"}}}}});
    if (r.target == "/api/v1/acceleration/sessions")
      return reply({{"session_id", "s1"},
                    {"assigned_ip", "10.7.0.2/32"},
                    {"server_public_key", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
                    {"endpoint", "127.0.0.1:51820"},
                    {"allowed_ips", QJsonArray{"10.0.0.0/8"}}},
                   201);
    return reply({}, 204);
  });
  setApiBase(backEnd.origin());

  MainWindow window;
  window.show();
  auto* games = window.findChild<QListWidget*>(QStringLiteral("gameList"));
  auto* start = window.findChild<QPushButton*>(QStringLiteral("startButton"));
  // The library is loaded once at start-up and again after the sign-in; a game is chosen on the
  // second list.
  if (!QTest::qWaitFor([&] { return games->count() > 0; }, 15000))
    return fail("the catalogue did not load");
  QSignalSpy reloaded(window.findChild<ApiClient*>(), &ApiClient::GamesLoaded);
  SignIn* signIn = window.findChild<SignIn*>();
  signIn->signIn(QStringLiteral("user@example.test"), QStringLiteral("pw"));
  if (!QTest::qWaitFor([&] { return signIn->isSignedIn() && !reloaded.isEmpty(); }, 15000))
    return fail("the sign-in did not complete");
  games->setCurrentRow(0);
  emit games->itemActivated(games->item(0));
  if (!QTest::qWaitFor([&] { return start->isEnabled(); }, 15000))
    return fail("no node became available");

  const double idle = longestGapMs();
  start->click();
  if (!QTest::qWaitFor([&] { return service.startsWaiting() == 1; }, 15000))
    return fail("the start did not reach the service");
  const double held = longestGapMs();
  const bool stillHeld = service.startsWaiting() == 1;
  service.releaseStart();
  if (!stillHeld) return fail("the start was answered during the measurement");
  std::printf("event loop max gap: idle %.1f ms, held start %.1f ms, ratio %.2f\n", idle, held,
              held / idle);
  return 0;
}
