// The tray icon and the window's lifecycle: close to the tray, show again, quit-and-stop.
#include <QAction>
#include <QLabel>
#include <QLocalSocket>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <chrono>

#include "single_instance.h"
#include "window_harness.h"

using namespace std::chrono_literals;

namespace {

constexpr quint16 kStart = 2;
constexpr quint16 kStop = 3;

const QString kStillRunning = QStringLiteral("Velmorante仍在运行");
const QString kMinimised = QStringLiteral("程序已最小化到任务栏通知区域。");
const QString kAccelerating = QStringLiteral("加速仍在运行；选择“退出并停止加速”才会断开。");

}  // namespace

class WindowTrayTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<WindowHarness> h;

  QSystemTrayIcon* tray() const { return h->window()->findChild<QSystemTrayIcon*>(); }
  // The menu's actions by name: trayOpen, trayStop, trayQuit.
  QAction* action(const char* name) const {
    return tray()->contextMenu()->findChild<QAction*>(QLatin1String(name));
  }
  bool accelerate() { return h->signIn() && h->chooseGame("cs2") && h->startAcceleration(); }

 private slots:
  void init() {
    h = std::make_unique<WindowHarness>();
    QVERIFY(h->ready());
    h->openWindow();
  }
  void cleanup() { h.reset(); }

  void closingHidesToTheTray() {
    TestWindow* w = h->window();
    QVERIFY(!w->close());  // the close is refused: the window object lives on
    QVERIFY(!w->isVisible());
    QVERIFY(w->close() == false);
    QCOMPARE(w->balloons.size(), 2);  // on every close
    for (const TestWindow::Balloon& balloon : w->balloons) {
      QCOMPARE(balloon.title, kStillRunning);
      QCOMPARE(balloon.text, kMinimised);
    }
    QVERIFY(tray()->isVisible());
  }

  // A second launch finds the lock held and asks the running copy to show its window: out of
  // the tray, in front and focused.
  void secondLaunchShowsTheRunningWindow() {
    TestWindow* w = h->window();
    const QString lock = h->tempPath() + QStringLiteral("/client.lock");
    const QString socket = h->tempPath() + QStringLiteral("/client.socket");
    SingleInstance first(lock, socket);
    QVERIFY(first.claim());
    QVERIFY(first.listen([w] { w->showFromTray(); }, [] { QFAIL("no quit was asked"); }));
    w->close();
    QVERIFY(!w->isVisible());

    SingleInstance second(lock, socket);
    QVERIFY(!second.claim());
    QVERIFY(second.askRunningCopyToShow());
    QVERIFY(h->waitFor([w] { return w->isVisible(); }));
    // And out of the task bar (that it takes the focus is checked on a real display,
    // scripts/check-single-instance; this platform does not hand the focus back).
    w->showMinimized();
    QVERIFY(second.askRunningCopyToShow());
    QVERIFY(h->waitFor([w] { return !w->isMinimized() && w->isVisible(); }));

    // Nothing listening (the running copy cannot be reached): the later copy says so.
    SingleInstance unreachable(lock, h->tempPath() + QStringLiteral("/nobody.socket"));
    QVERIFY(!unreachable.claim());
    QVERIFY(!unreachable.askRunningCopyToShow());
  }

  // An installer's `client --quit-running` asks through the same channel: the running copy
  // answers, then stops the acceleration and quits the way the tray's quit does; a second request
  // while it quits starts nothing more.
  void quitRequestStopsTheAccelerationAndQuits() {
    TestWindow* w = h->window();
    const QString socket = h->tempPath() + QStringLiteral("/client.socket");
    SingleInstance first(h->tempPath() + QStringLiteral("/client.lock"), socket);
    QVERIFY(first.claim());
    QVERIFY(first.listen([] {}, [w] { w->quitAndStop(); }));
    h->service().setAccelerating(true);
    h->window()->setQuitStopLimit(60s);
    QLocalSocket installer;
    QLocalSocket again;
    QVERIFY(quitsWithin(
        [&] {
          installer.connectToServer(socket);
          installer.write("quit\n");
          again.connectToServer(socket);
          again.write("quit\n");
        },
        5000));
    QCOMPARE(installer.readAll(), QByteArray("quitting\n"));
    QCOMPARE(h->service().operations(), QList<quint16>{kStop});
    QVERIFY(!h->service().accelerating());
    QVERIFY(!tray()->isVisible());
  }

  void closingWhileAcceleratingSaysSo() {
    QVERIFY(accelerate());
    h->window()->close();
    QCOMPARE(h->window()->balloons.value(0).title, kStillRunning);
    QCOMPARE(h->window()->balloons.value(0).text, kAccelerating);
    QVERIFY(h->service().accelerating());
  }

  void tunnelWithoutSessionGetsTheMinimisedText() {
    h->service().setAccelerating(true);
    h->button("ghostButton")->click();
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("正在加速"); }));
    h->window()->close();
    QCOMPARE(h->window()->balloons.value(0).text, kMinimised);
  }

  void closingWithoutATrayQuitsAndStops() {
    // A desktop without a notification area: a hidden window could never come back.
    h->window()->trayAvailable = false;
    h->service().setAccelerating(true);
    QVERIFY(quitsWithin([this] { QVERIFY(h->window()->close()); }, 5000));
    QCOMPARE(h->service().operations(), QList<quint16>{kStop});
    QVERIFY(!h->service().accelerating());
    QVERIFY(h->window()->balloons.isEmpty());
  }

  void closingWithoutATrayEndsTheSessionFirst() {
    QVERIFY(accelerate());
    h->window()->trayAvailable = false;
    h->window()->setQuitStopLimit(60s);
    QVERIFY(quitsWithin([this] { h->window()->close(); }, 10000));
    QCOMPARE(h->service().operations(), (QList<quint16>{kStart, kStop}));
    QVERIFY(!h->service().accelerating());
  }

  void trayBringsTheWindowBack() {
    TestWindow* w = h->window();
    w->close();
    emit tray()->activated(QSystemTrayIcon::Context);
    QVERIFY(!w->isVisible());  // the context click only opens the menu
    emit tray()->activated(QSystemTrayIcon::MiddleClick);
    QVERIFY(!w->isVisible());
    emit tray()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(w->isVisible());
    w->close();
    emit tray()->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(w->isVisible());
    w->close();
    action("trayOpen")->trigger();
    QVERIFY(w->isVisible());
  }

  void quitWithoutSessionStopsTheTunnelAndQuits() {
    h->service().setAccelerating(true);  // a tunnel left by an earlier run
    QVERIFY(quitsWithin([this] { action("trayQuit")->trigger(); }, 5000));
    QCOMPARE(h->service().operations(), QList<quint16>{kStop});
    QVERIFY(!h->service().accelerating());
    QVERIFY(!tray()->isVisible());
  }

  void quitWithSessionWaitsForTheBackEnd() {
    QVERIFY(accelerate());
    h->window()->setQuitStopLimit(60s);  // only the confirmation can end this wait in time
    QVERIFY(quitsWithin(
        [this] {
          action("trayQuit")->trigger();
          QCOMPARE(h->statusText(), QStringLiteral("正在停止加速并退出…"));
          QVERIFY(!tray()->isVisible());
          QCOMPARE(h->service().operations(), QList<quint16>{kStart});  // not yet
        },
        10000));
    QCOMPARE(h->service().operations(), (QList<quint16>{kStart, kStop}));
    QCOMPARE(h->statusText(), QStringLiteral("当前未加速"));
    // While it waited, a close would have closed the window for good.
    QVERIFY(h->window()->close());
    QVERIFY(h->window()->balloons.isEmpty());
  }

  void quitWhenTheBackEndRefusesTheStop() {
    QVERIFY(accelerate());
    h->window()->setQuitStopLimit(60s);
    h->backend().stop();
    QVERIFY(quitsWithin([this] { action("trayQuit")->trigger(); }, 10000));
    QCOMPARE(h->service().operations(), (QList<quint16>{kStart, kStop}));
    QVERIFY(!h->service().accelerating());
  }

  void quitWhenTheBackEndDoesNotAnswer() {
    QVERIFY(accelerate());
    h->window()->setQuitStopLimit(300ms);
    h->backend().pause();
    QVERIFY(quitsWithin([this] { action("trayQuit")->trigger(); }, 10000));
    QCOMPARE(h->service().operations(), (QList<quint16>{kStart, kStop}));
    QVERIFY(!h->service().accelerating());
    h->backend().resume();
  }

  // Quit while the back end is still creating the session: the wait may be long and the window
  // hidden, so the tray icon stays and says that the program is quitting, with nothing to offer;
  // the session is closed once it arrives, and then the program ends.
  void quitWhileTheSessionIsRequestedSaysSo() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    h->window()->close();  // in the tray
    h->backend().pause();
    h->button("startButton")->click();
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("正在申请加速会话…"); }));
    QVERIFY(quitsWithin(
        [this] {
          action("trayQuit")->trigger();
          QVERIFY(tray()->isVisible());
          QCOMPARE(tray()->toolTip(), QStringLiteral("Velmorante · 正在退出…"));
          QVERIFY(!action("trayOpen")->isEnabled());
          QVERIFY(!action("trayStop")->isEnabled());
          QVERIFY(!action("trayQuit")->isEnabled());
          QCOMPARE(h->statusText(), QStringLiteral("正在退出…"));
          h->backend().resume();
        },
        30000));
    QVERIFY(!tray()->isVisible());
    QCOMPARE(h->service().operations(), QList<quint16>{kStop});  // no start for that session
  }
};

QUORVANE_WINDOW_TEST_MAIN(WindowTrayTest)
#include "tst_window_tray.moc"
