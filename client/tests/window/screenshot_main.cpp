// client_screenshot: shows the real main window against the back end named by QUORVANE_API_URL,
// signs in, chooses a game, waits for its nodes, drives it into one state and saves a picture.
// Usage: client_screenshot OUTPUT.png ACCOUNT PASSWORD GAME-SLUG [STATE [WIDTHxHEIGHT]]
// (run by scripts/screenshot). STATE: chosen (default: the game's nodes listed), failed-start
// (start with no service listening), starting (the service holds its answer), accelerating (a
// node that answers, with live traffic), node-silent (no handshake 10 s after the start),
// silent-traffic (bytes sent and none received for 10 s), switch-offered (silent 30 s more: the
// switch to another node is offered), recovering (the service healed the tunnel moments ago and
// no handshake has followed yet), interrupted (the service gone while
// accelerating), cancelled (a start the service holds, cancelled), stopped, library-failed (a
// back end that refuses the catalogue; nothing else is done), measured (the nodes measured with
// real echoes, the node list open), self-check (accelerating, the self-check's dialog over the
// window), path-figures (three minutes of an in-tunnel probe: the live figures and the graph),
// path-comparison (the same in game mode, the game's server answering direct and through the
// tunnel), probe-silent (the probe unanswered for its last 8 s), game-playing-notice (game mode
// with the game's flows live from the start: the game is told to reconnect), stop-confirm (the
// same, the stop clicked: the question before the game is cut off). measured, self-check and
// stop-confirm are pictures of the screen, so that the list and the dialogs show. Those
// with a tunnel answer for the service with the in-test control endpoint; pairsmith is the one of
// this build. The statistics run on a clock of this program's, moved on instead of waited for. The
// window keeps the size it opens at unless one is given.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>

#include "acceleration_workflow.h"
#include "api_client.h"
#include "client_identity.h"
#include "control_server.h"
#include "http_recorder.h"
#include "main_window.h"
#include "node_probe_schedule.h"
#include "startup.h"
#include "test_env.h"

namespace {

int fail(const char* step) {
  std::fprintf(stderr, "client_screenshot: %s\n", step);
  return 1;
}

// One second of a path the probe measures, `second` into a tunnel: about 20 ms with a little
// jitter and a short burst of loss two minutes in; silent from `silentFrom` on (the probe then
// goes unanswered). With `game`, the game's server is measured both ways too.
QByteArray pathReading(int second, bool game, int silentFrom) {
  const bool silent = second >= silentFrom;
  const double rtt = 20.0 + 3.0 * ((second * 7) % 5) / 4.0 + (second % 47 == 0 ? 14.0 : 0.0);
  const bool burst = second >= 110 && second < 118;
  const int unanswered = silent ? second - silentFrom + 1 : 0;
  const double loss10 = silent ? qMin(1.0, unanswered / 10.0) : (burst ? 0.3 : 0.0);
  QByteArray body = QStringLiteral(R"({"state":"accelerating","handshake_age_ms":%1,)"
                                   R"("rx_bytes":%2,"tx_bytes":%3,"probe":{"target":"10.77.0.1",)"
                                   R"("sent":%4,"answered":%5,"rtt_ms":%6,"rtt_p50_ms":%6,)"
                                   R"("jitter_ms":1.6,"loss_10s":%7,"loss_60s":%8,)"
                                   R"("last_answer_age_ms":%9})")
                        .arg(1800 + (second % 120) * 1000)
                        .arg(4096 + second * 48'000)
                        .arg(1024 + second * 12'000)
                        .arg(second + 1)
                        .arg(second + 1 - unanswered)
                        .arg(rtt, 0, 'f', 1)
                        .arg(loss10, 0, 'f', 3)
                        .arg(loss10 / 6, 0, 'f', 3)
                        .arg(silent ? unanswered * 1000 + 300 : 300)
                        .toUtf8();
  if (game)
    body += R"(,"game_paths":[{"destination":"203.0.113.10",)"
            R"("tunnel":{"rtt_ms":61.0,"loss":0.000,"samples":60},)"
            R"("direct":{"rtt_ms":148.2,"loss":0.050,"samples":60}}])";
  return body + "}";
}

// `reading` with the game's live flows, as the service adds them in game mode.
QByteArray withGameFlows(QByteArray reading, int flows) {
  reading.chop(1);
  return reading + R"(,"game_flows":)" + QByteArray::number(flows) + R"(,"game_moves_failed":0})";
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc < 5 || argc > 7)
    return fail("usage: client_screenshot OUTPUT.png ACCOUNT PASSWORD GAME-SLUG [STATE [WxH]]");
  const QString output = QString::fromLocal8Bit(argv[1]);
  const QString slug = QString::fromLocal8Bit(argv[4]);
  const QString state = argc >= 6 ? QString::fromLocal8Bit(argv[5]) : QStringLiteral("chosen");
  const QStringList states{"chosen",       "failed-start",        "starting",     "accelerating",
                           "node-silent",  "silent-traffic",      "interrupted",  "cancelled",
                           "stopped",      "library-failed",      "recovering",   "switch-offered",
                           "measured",     "self-check",          "path-figures", "path-comparison",
                           "probe-silent", "game-playing-notice", "stop-confirm"};
  if (!states.contains(state)) return fail("unknown state");
  QApplication::setQuitOnLastWindowClosed(false);
  applyClientIdentity();
  applyApplicationLook();

  // A service stand-in for the states that need a running tunnel, and pairsmith beside us.
  QTemporaryDir work;
  std::unique_ptr<ControlServer> service;
  const bool withService =
      state != u"chosen" && state != u"failed-start" && state != u"library-failed";
  if (withService) {
    const QString socket = work.filePath(QStringLiteral("control.sock"));
    service = std::make_unique<ControlServer>(socket);
    setControlSocket(socket);
    if (state == u"starting" || state == u"cancelled") service->holdStarts(true);
    if (state == u"accelerating" || state == u"recovering" || state == u"self-check")
      service->setStatsBody(
          R"({"state":"accelerating","handshake_age_ms":1800,"rx_bytes":4096,"tx_bytes":1024})");
    if (state == u"path-figures" || state == u"path-comparison" || state == u"probe-silent")
      service->setStatsBody(pathReading(0, false, 1));
    if (state == u"game-playing-notice" || state == u"stop-confirm")
      service->setStatsBody(withGameFlows(pathReading(0, true, 1000), 3));
    if (state == u"node-silent" || state == u"switch-offered")
      service->setStatsBody(
          R"({"state":"accelerating","handshake_age_ms":null,"rx_bytes":0,"tx_bytes":1184})");
    if (state == u"silent-traffic" || state == u"interrupted")
      service->setStatsBody(
          R"({"state":"accelerating","handshake_age_ms":1800,"rx_bytes":4096,"tx_bytes":1024})");
  }
  // A back end that refuses everything, for the library's failed state.
  std::unique_ptr<HttpRecorder> refusing;
  if (state == u"library-failed") {
    refusing = std::make_unique<HttpRecorder>();
    refusing->setReply({503, R"({"message":"服务器维护中，请稍后重试"})"});
    setApiBase(refusing->origin());
  }
  const QString pairsmith = QCoreApplication::applicationDirPath() + QStringLiteral("/pairsmith");
  if (state != u"chosen" && state != u"measured" && !QFile::exists(pairsmith))
    QFile::link(QStringLiteral(QUORVANE_PAIRSMITH_PATH), pairsmith);
  installQtChineseTranslation(app);

  MainWindow window;
  if (argc == 7) {
    const QStringList size = QString::fromLocal8Bit(argv[6]).split(u'x');
    if (size.size() != 2) return fail("the size is not WIDTHxHEIGHT");
    window.resize(size[0].toInt(), size[1].toInt());
  }
  qint64 now = 0;
  AccelerationWorkflow* flow = window.acceleration();
  flow->setClock([&now] { return now; });
  flow->setStatsPollInterval(0);
  window.show();
  auto* routeCard = window.findChild<QLabel*>(QStringLiteral("routeCard"));
  auto* games = window.findChild<QListWidget*>(QStringLiteral("gameList"));
  auto* logout = window.findChild<QPushButton*>(QStringLiteral("logoutButton"));
  auto* start = window.findChild<QPushButton*>(QStringLiteral("startButton"));
  auto* stop = window.findChild<QPushButton*>(QStringLiteral("secondaryButton"));
  if (state == u"library-failed") {
    auto* retry = window.findChild<QPushButton*>(QStringLiteral("libraryRetry"));
    if (!QTest::qWaitFor([&] { return retry->isVisibleTo(&window); }, 20000))
      return fail("the library did not fail");
    QTest::qWait(300);
    return window.grab().save(output, "PNG") ? 0 : fail("the picture could not be written");
  }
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
    if (games->item(row)->data(Qt::UserRole + 1).toString() != slug) continue;
    games->setCurrentRow(row);
    emit games->itemActivated(games->item(row));  // as Enter on the tile
  }
  if (games->currentItem() == nullptr) return fail("the game is not in the catalogue");
  // The nodes are listed (the status line then says so, or keeps a known-down service's warning,
  // or a lapsed membership's).
  auto* nodes = window.findChild<QComboBox*>(QStringLiteral("nodeCombo"));
  if (!QTest::qWaitFor([nodes] { return nodes->isEnabled() && nodes->count() > 0; }, 15000))
    return fail("the game's nodes did not load");
  QTest::qWait(200);
  // Every listed node with a probe address measured: the real echoes of this machine. Only the
  // pictures of the measurement need them; where echoes are not allowed the others show the back
  // end's figures.
  NodeProbeSchedule* probes = window.nodeProbing();
  if (!QTest::qWaitFor([probes] { return !probes->running(); }, 15000))
    return fail("the nodes were not measured");
  if (probes->unavailable() && (state == u"measured" || state == u"self-check"))
    return fail("echoes are not permitted here (net.ipv4.ping_group_range)");
  // The screen, not the window alone: a popup or a dialog is a window of its own.
  const auto grabScreen = [&window, &output] {
    QTest::qWait(300);
    const QRect frame = window.frameGeometry();
    return window.screen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(output, "PNG");
  };

  if (state == u"measured") {
    nodes->showPopup();
    return grabScreen() ? 0 : fail("the picture could not be written");
  }
  if (state == u"failed-start") {
    start->click();
    if (!QTest::qWaitFor([&] { return start->isEnabled(); }, 15000))
      return fail("the failed start did not roll back");
  } else if (state == u"starting" || state == u"cancelled") {
    start->click();
    if (!QTest::qWaitFor([&] { return service->startsWaiting() == 1; }, 15000))
      return fail("the start did not reach the service");
    if (state == u"cancelled") {
      stop->click();  // the secondary button cancels while the start is on its way
      if (!QTest::qWaitFor([&] { return start->isEnabled(); }, 15000))
        return fail("the cancel did not roll back");
    }
  } else if (state != u"chosen") {
    start->click();
    if (!QTest::qWaitFor([&] { return stop->isEnabled(); }, 15000))
      return fail("acceleration did not start");
    if (state == u"accelerating" || state == u"self-check") {
      if (!QTest::qWaitFor([&] { return routeCard->text().contains(u"握手"); }, 15000))
        return fail("no statistics arrived");
      service->setStatsBody(R"({"state":"accelerating","handshake_age_ms":3800,)"
                            R"("rx_bytes":97396,"tx_bytes":26224})");
      now += 2000;
      flow->pollStats();
      if (!QTest::qWaitFor([&] { return routeCard->text().contains(u"↑"); }, 15000))
        return fail("no traffic rates arrived");
      if (state == u"self-check") {
        window.findChild<QPushButton*>(QStringLiteral("ghostButton"))->click();
        QPushButton* copy = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                  copy = window.findChild<QPushButton*>(QStringLiteral("copyDiagnosticsButton"));
                  return copy && copy->isEnabled();
                },
                15000))
          return fail("the self-check did not finish");
        const bool saved = grabScreen();
        service->releaseStart();
        return saved ? 0 : fail("the picture could not be written");
      }
    } else if (state == u"path-figures" || state == u"path-comparison" ||
               state == u"probe-silent") {
      // Three minutes of readings, one a second, as the service's statistics poll would have them.
      const bool game = state == u"path-comparison";
      const int seconds = 180;
      const int silentFrom = state == u"probe-silent" ? seconds - 8 : seconds + 1;
      QSignalSpy readings(flow, &AccelerationWorkflow::trafficChanged);
      for (int second = 0; second <= seconds; ++second) {
        service->setStatsBody(pathReading(second, game, silentFrom));
        now = second * 1000;
        const qsizetype before = readings.size();
        flow->pollStats();
        if (!QTest::qWaitFor([&] { return readings.size() > before; }, 15000))
          return fail("no statistics arrived");
      }
      if (state == u"probe-silent" && !flow->nodeSilent())
        return fail("the node was not reported silent");
    } else if (state == u"game-playing-notice" || state == u"stop-confirm") {
      // Two seconds of readings, the game's flows live from the first: it was playing already.
      QSignalSpy readings(flow, &AccelerationWorkflow::trafficChanged);
      for (int second = 1; second <= 2; ++second) {
        service->setStatsBody(withGameFlows(pathReading(second, true, 1000), 3));
        now = second * 1000;
        const qsizetype before = readings.size();
        flow->pollStats();
        if (!QTest::qWaitFor([&] { return readings.size() > before; }, 15000))
          return fail("no statistics arrived");
      }
      if (!flow->gameReconnectAdvised()) return fail("the game was not told to reconnect");
      if (state == u"stop-confirm") {
        stop->click();
        if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 15000))
          return fail("the stop asked nothing");
        const bool saved = grabScreen();
        service->releaseStart();
        return saved ? 0 : fail("the picture could not be written");
      }
    } else if (state == u"node-silent" || state == u"switch-offered") {
      if (!QTest::qWaitFor([&] { return routeCard->text().contains(u"握手"); }, 15000))
        return fail("no statistics arrived");
      now += 10'000;
      flow->pollStats();
      if (!QTest::qWaitFor([&] { return flow->nodeSilent(); }, 15000))
        return fail("the node was not reported silent");
      if (state == u"switch-offered") {
        now += AccelerationWorkflow::kSwitchOfferAfter.count();
        flow->pollStats();
        if (!QTest::qWaitFor([&] { return flow->switchOffered(); }, 15000))
          return fail("no switch was offered");
      }
    } else if (state == u"recovering") {
      if (!QTest::qWaitFor([&] { return routeCard->text().contains(u"握手"); }, 15000))
        return fail("no statistics arrived");
      // Resumed from sleep 1.5 s ago; the last handshake is from before it.
      service->setStatsBody(R"({"state":"accelerating","handshake_age_ms":412000,)"
                            R"("rx_bytes":4096,"tx_bytes":1724,"resumes":1,)"
                            R"("component_restarts":0,"recovered_age_ms":1500})");
      now += 2000;
      flow->pollStats();
      if (!QTest::qWaitFor([&] { return flow->recovering(); }, 15000))
        return fail("the tunnel was not reported recovering");
    } else if (state == u"silent-traffic") {
      if (!QTest::qWaitFor([&] { return routeCard->text().contains(u"握手"); }, 15000))
        return fail("no statistics arrived");
      // Upload goes on, nothing comes back: 2 s, then 10 s more.
      for (const int tx : {2048, 9216, 18432}) {
        service->setStatsBody(QStringLiteral(R"({"state":"accelerating","handshake_age_ms":%1,)"
                                             R"("rx_bytes":4096,"tx_bytes":%2})")
                                  .arg(1800 + now)
                                  .arg(tx)
                                  .toUtf8());
        now += tx == 2048 ? 2'000 : 5'000;
        const QString before = routeCard->text();
        flow->pollStats();
        if (!QTest::qWaitFor([&] { return routeCard->text() != before; }, 15000))
          return fail("no statistics arrived");
      }
      if (!QTest::qWaitFor([&] { return flow->nodeSilent(); }, 15000))
        return fail("the node was not reported silent");
    } else if (state == u"interrupted") {
      if (!QTest::qWaitFor([&] { return routeCard->text().contains(u"握手"); }, 15000))
        return fail("no statistics arrived");
      service.reset();  // the service stops
      flow->pollStats();
      if (!QTest::qWaitFor([&] { return start->isEnabled(); }, 15000))
        return fail("the interruption was not told");
    } else if (state == u"stopped") {
      stop->click();
      if (!QTest::qWaitFor([&] { return start->isEnabled(); }, 15000))
        return fail("the stop did not complete");
    }
  }

  QTest::qWait(300);  // let the last replies paint
  const bool saved = window.grab().save(output, "PNG");
  if (service) service->releaseStart();
  if (!saved) return fail("the picture could not be written");
  return 0;
}
