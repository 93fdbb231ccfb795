// The game's own connections through the tunnel, in the window: a game already playing at the start
// is told to reconnect on the status line, and a stop from the window or the tray while the game's
// flows are live asks first. The statistics run on the injected clock and are polled by hand; the
// question is answered by a recording answerer, or by clicking the real box.
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include "acceleration_workflow.h"
#include "game_connection_guard.h"
#include "window_harness.h"

namespace {

constexpr quint16 kStart = 2;
constexpr quint16 kStop = 3;

const QString kBeta = QStringLiteral("正在加速 · 智能分流 Beta（仅游戏流量）");
const QString kIdle = QStringLiteral("当前未加速");
const QString kReconnect = QStringLiteral("游戏已在运行，重新连接游戏服务器后加速生效");
const QString kCutsGame = QStringLiteral("游戏正在通过加速连接，停止加速会使游戏断线");
const QString kStopAction = QStringLiteral("停止加速");
const QString kQuitAction = QStringLiteral("退出并停止加速");

// A reading in game route mode with `flows` of the game's flows live; -1: without the game's keys
// (routed mode, or a service that does not count them).
QByteArray gameStats(int flows) {
  QByteArray body = R"({"state":"accelerating","handshake_age_ms":1500,"rx_bytes":900,)"
                    R"("tx_bytes":700)";
  if (flows >= 0)
    body += R"(,"game_flows":)" + QByteArray::number(flows) + R"(,"game_moves_failed":0)";
  return body + "}";
}

}  // namespace

class WindowGameConnectionTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<WindowHarness> h;
  qint64 now = 0;
  QStringList asked;                      // the actions asked about, in order
  std::function<void(bool)> answerLater;  // the open question's answer

  AccelerationWorkflow* flow() const { return h->window()->acceleration(); }
  QPushButton* stop() const { return h->button("secondaryButton"); }
  QAction* trayAction(const QString& name) const {
    return h->window()->findChild<QSystemTrayIcon*>()->contextMenu()->findChild<QAction*>(name);
  }
  // Accelerating in game route mode, the first reading showing `flows`.
  bool accelerate(int flows) {
    flow()->setClock([this] { return now; });
    flow()->setStatsPollInterval(0);
    h->service().setStatsBody(gameStats(flows));
    if (!h->signIn() || !h->chooseGame("cs2") || !h->startAcceleration()) return false;
    return h->waitFor([this] { return flow()->tunnelHealth().hasReading(); });
  }
  // One more reading `advanceMs` later.
  bool poll(qint64 advanceMs, int flows) {
    h->service().setStatsBody(gameStats(flows));
    now += advanceMs;
    const qint64 before = flow()->tunnelHealth().runningForMs();
    flow()->pollStats();
    return h->waitFor([this, before] { return flow()->tunnelHealth().runningForMs() != before; });
  }
  void stopFrom(const QString& source) {
    if (source == u"window")
      stop()->click();
    else
      trayAction(source)->trigger();
  }

 private slots:
  void init() {
    now = 0;
    asked.clear();
    answerLater = nullptr;
    h = std::make_unique<WindowHarness>();
    QVERIFY(h->ready());
    h->openWindow();
    h->window()->gameConnection()->setAsk(
        [this](const QString& action, std::function<void(bool)> answered) {
          asked.append(action);
          answerLater = std::move(answered);
        });
  }
  void cleanup() { h.reset(); }

  // The notice stands while the game that was playing at the start may still be on its old
  // connection: it goes when the game's flows end, when the acceleration stops, or a minute after
  // the start; the accelerating text comes back in its place.
  void alreadyPlayingNotice_data() {
    QTest::addColumn<QString>("ending");
    QTest::newRow("the game's flows end") << "flows end";
    QTest::newRow("the acceleration stops") << "stop";
    QTest::newRow("a minute after the start") << "minute";
  }
  void alreadyPlayingNotice() {
    QFETCH(QString, ending);
    QVERIFY(accelerate(2));
    QVERIFY(h->waitFor([this] { return h->statusText() == kReconnect; }));
    QVERIFY(poll(1'000, 3));
    QCOMPARE(h->statusText(), kReconnect);
    if (ending == u"flows end") {
      QVERIFY(poll(1'000, 0));
      QVERIFY(h->waitFor([this] { return h->statusText() == kBeta; }));
      // The game reconnected through the tunnel: nothing more to tell.
      QVERIFY(poll(1'000, 2));
      QCOMPARE(h->statusText(), kBeta);
    } else if (ending == u"stop") {
      stop()->click();
      QCOMPARE(asked.size(), 1);  // the game's flows are live
      answerLater(true);
      QVERIFY(h->waitFor([this] { return h->statusText() == kIdle; }));
    } else {
      QVERIFY(poll(58'999, 3));
      QCOMPARE(h->statusText(), kReconnect);
      QVERIFY(poll(1, 3));
      QVERIFY(h->waitFor([this] { return h->statusText() == kBeta; }));
    }
  }

  // A game whose flows come only after the first seconds was started after the acceleration:
  // it is never told to reconnect.
  void noNoticeForAGameStartedLater() {
    QVERIFY(accelerate(0));
    QVERIFY(poll(3'001, 2));
    QCOMPARE(h->statusText(), kBeta);
    QVERIFY(poll(1'000, 2));
    QCOMPARE(h->statusText(), kBeta);
  }

  // The tunnel ended by itself while the notice stood: the failure shows, the notice is gone and
  // does not come back behind it.
  void interruptionEndsTheNotice() {
    QVERIFY(accelerate(2));
    QVERIFY(h->waitFor([this] { return h->statusText() == kReconnect; }));
    h->service().setStatsBody(R"({"state":"idle","ended":"tunnel_component_lost"})");
    h->service().setAccelerating(false);
    flow()->pollStats();
    QVERIFY(
        h->waitFor([this] { return h->statusText().startsWith(QStringLiteral("加速已中断")); }));
    QVERIFY(!flow()->gameReconnectAdvised());
    QTest::qWait(100);
    QVERIFY(h->statusText().startsWith(QStringLiteral("加速已中断")));
  }

  // A stop while the game's flows are live asks first, from the window's button, the tray's stop
  // and the tray's quit alike: a no changes nothing, a yes goes on.
  void stopAsksWhileTheGameIsConnected_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("confirm");
    for (const bool confirm : {false, true}) {
      const char* answer = confirm ? "confirmed" : "cancelled";
      QTest::addRow("window's stop, %s", answer) << "window" << kStopAction << confirm;
      QTest::addRow("tray's stop, %s", answer) << "trayStop" << kStopAction << confirm;
      QTest::addRow("tray's quit, %s", answer) << "trayQuit" << kQuitAction << confirm;
    }
  }
  void stopAsksWhileTheGameIsConnected() {
    QFETCH(QString, source);
    QFETCH(QString, action);
    QFETCH(bool, confirm);
    QVERIFY(accelerate(2));
    QVERIFY(trayAction("trayStop")->isEnabled());
    h->service().clearRequests();
    if (source != u"window") h->window()->close();  // in the tray
    stopFrom(source);
    QCOMPARE(asked, QStringList{action});
    // Asked while the window was hidden: it is brought up for the question.
    QVERIFY(h->window()->isVisible());
    // Nothing happens while the question is open, and asking again adds no second question.
    stopFrom(source);
    QCOMPARE(asked.size(), 1);
    QTest::qWait(50);
    QVERIFY(h->service().operations().isEmpty());
    QCOMPARE(flow()->state(), AccelerationWorkflow::State::Accelerating);
    if (!confirm) {
      answerLater(false);
      QTest::qWait(100);
      QVERIFY(h->service().operations().isEmpty());
      QCOMPARE(flow()->state(), AccelerationWorkflow::State::Accelerating);
      QVERIFY(stop()->isEnabled());
      return;
    }
    if (source == u"trayQuit") {
      QVERIFY(quitsWithin([this] { answerLater(true); }, 10000));
    } else {
      answerLater(true);
      QVERIFY(h->waitFor([this] { return h->statusText() == kIdle; }));
    }
    QCOMPARE(h->service().operations(), QList<quint16>{kStop});
    QVERIFY(!h->service().accelerating());
  }

  // No live game flows, or no game keys at all (routed mode): the stop goes at once.
  void stopWithoutTheGameConnectedAsksNothing_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("flows");
    QTest::newRow("window, no live flows") << "window" << 0;
    QTest::newRow("window, routed mode") << "window" << -1;
    QTest::newRow("tray's stop, no live flows") << "trayStop" << 0;
    QTest::newRow("tray's quit, routed mode") << "trayQuit" << -1;
  }
  void stopWithoutTheGameConnectedAsksNothing() {
    QFETCH(QString, source);
    QFETCH(int, flows);
    QVERIFY(accelerate(flows));
    h->service().clearRequests();
    if (source == u"trayQuit") {
      QVERIFY(quitsWithin([&] { stopFrom(source); }, 10000));
    } else {
      stopFrom(source);
      QVERIFY(h->waitFor([this] { return h->statusText() == kIdle; }));
      QVERIFY(!trayAction("trayStop")->isEnabled());
    }
    QVERIFY(asked.isEmpty());
    QCOMPARE(h->service().operations(), QList<quint16>{kStop});
  }

  // The question itself: a window-modal box over the window, staying in the game by default; the
  // window goes on meanwhile (the box is answered later, nothing waits for it).
  void theQuestionsBox() {
    h->window()->gameConnection()->setAsk(nullptr);
    QVERIFY(accelerate(1));
    h->service().clearRequests();
    ModalAnswers answers;
    answers
        .then([](QMessageBox* box) {
          QCOMPARE(box->objectName(), QStringLiteral("stopConfirmation"));
          QCOMPARE(box->windowModality(), Qt::WindowModal);
          QCOMPARE(box->defaultButton()->text(), QStringLiteral("取消"));
          box->defaultButton()->click();
        })
        .then([](QMessageBox* box) { ModalAnswers::click(box, kStopAction); });
    stop()->click();
    QVERIFY(h->waitFor([&] { return answers.pending() == 1; }));
    QTest::qWait(100);
    QVERIFY(h->service().operations().isEmpty());
    stop()->click();
    QVERIFY(h->waitFor([this] { return h->statusText() == kIdle; }));
    QCOMPARE(answers.seen,
             (QList<QStringList>{{kStopAction, kCutsGame}, {kStopAction, kCutsGame}}));
    QCOMPARE(h->service().operations(), QList<quint16>{kStop});
  }
};

QUORVANE_WINDOW_TEST_MAIN(WindowGameConnectionTest)
#include "tst_window_game_connection.moc"
