// The window as constructed: tree, object names, texts, states, sizes, style, tray, first requests.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include "acceleration_workflow.h"
#include "address_field.h"
#include "game_cover.h"
#include "phrase_label.h"
#include "style_sheet.h"
#include "test_env.h"
#include "window_harness.h"
#include "window_size.h"

namespace {

// The window's own clear button on a line edit: a trailing action that says what it does.
bool hasClearButton(const QLineEdit* input) {
  // findChild gives null when no action has this name, so the null test has to come first in the
  // condition below.
  const auto* clear = input->findChild<QAction*>(QStringLiteral("clearAction"));
  return clear && clear->text() == QStringLiteral("清除") && !clear->icon().isNull();
}

}  // namespace

// Each slot is a test of its own on a fresh harness and opens the window itself, so a test can
// first prepare what the window reads while it starts, such as a stored account or the service's
// state.
class WindowLayoutTest : public QObject {
  Q_OBJECT

 private:
  // Held by pointer so that init can build a new one for each test and cleanup can destroy it; it
  // is null between tests.
  std::unique_ptr<WindowHarness> h;

 private slots:
  // The window is left closed here on purpose: rememberedAccountIsPrefilled and
  // serviceStateAtStartUp must set things up before it opens. A failed check in init makes Qt Test
  // skip the test itself.
  void init() {
    h = std::make_unique<WindowHarness>();
    QVERIFY(h->ready());
  }
  // Qt Test calls this after a failed test too, where the failed check has already returned from
  // the slot, so the window and the service do not leak into the next test.
  void cleanup() { h.reset(); }

  void windowAndSidebar() {
    TestWindow* w = h->openWindow(false);
    QCOMPARE(w->windowTitle(), QStringLiteral("Velmorante游戏加速器"));
    // The expected size is worked out from the screen the test runs on, so the comparison is not
    // tied to one resolution.
    QCOMPARE(w->size(), initialWindowSize(w->screen()->availableGeometry().size()));
    QCOMPARE(w->minimumSize(), kMinimumWindowSize);
    QCOMPARE(w->styleSheet(), mainWindowStyleSheet());

    auto* sidebar = h->find<QFrame>("sidebar");
    auto* cards = h->find<QScrollArea>("sidebarScroll");
    QVERIFY(sidebar && cards);
    QVERIFY(sidebar->isAncestorOf(cards));
    // The widget inside the scroll area is what scrolls; a card placed elsewhere in the sidebar
    // would pass a plain ancestor check on the sidebar and still not scroll.
    QVERIFY(cards->widget()->isAncestorOf(h->find<QFrame>("memberCard")));
    QVERIFY(cards->widget()->isAncestorOf(h->label("routeCard")));
    QCOMPARE(sidebar->width(), 300);
    QCOMPARE(h->label("pageTitle")->text(), QStringLiteral("Velmorante"));
    QCOMPARE(h->label("subtitle")->text(), QStringLiteral("VELMORANTE · 全球游戏加速"));
    QCOMPARE(h->routeCardText(), QStringLiteral("智能线路 · 等待选择游戏"));
    // Read before this test waits for anything: the service's answer replaces this text, so a wait
    // added above would make the comparison depend on timing.
    QCOMPARE(h->statusText(), QStringLiteral("正在检查加速服务…"));
    QCOMPARE(h->button("ghostButton")->text(), QStringLiteral("线路自检"));
    QVERIFY(h->button("ghostButton")->isEnabled());
    const QList<std::pair<const char*, QString>> disabledButtons{
        {"startButton", QStringLiteral("开始加速")},
        {"launchButton", QStringLiteral("启动游戏")},
        {"secondaryButton", QStringLiteral("停止加速")}};
    for (const auto& [name, text] : disabledButtons) {
      QCOMPARE(h->button(name)->text(), text);
      QVERIFY2(!h->button(name)->isEnabled(), name);
    }
    // The logo is scaled into 42 x 42.
    const auto labels = sidebar->findChildren<QLabel*>();
    // The logo is recognised as the first sidebar label that carries a pixmap, so another picture
    // label placed before it would be measured in its stead.
    const auto logo =
        std::find_if(labels.begin(), labels.end(), [](QLabel* l) { return !l->pixmap().isNull(); });
    QVERIFY(logo != labels.end());
    // The size is in device-independent pixels: at scale 2 a pixmap of 84 x 84 real pixels still
    // reads 42 x 42.
    QCOMPARE((*logo)->pixmap().deviceIndependentSize(), QSizeF(42, 42));

    // At the minimum size the sidebar keeps its width.
    w->resize(w->minimumSize());
    // Runs the event loop so that the layout has followed the resize before the width is read.
    QTest::qWait(20);
    QCOMPARE(sidebar->width(), 300);
  }

  // While the figures of a running tunnel change, nothing in the sidebar moves: the status
  // line and the route card keep their slots, the buttons their places.
  void sidebarStaysStillWhileFiguresChange() {
    TestWindow* w = h->openWindow();
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame(QStringLiteral("cs2")));
    qint64 now = 0;
    AccelerationWorkflow* flow = w->acceleration();
    flow->setClock([&now] { return now; });
    // The test asks for each reading itself through pollStats, so a reading, its clock time and
    // the measured geometry belong together. Clock and interval are set before the start so that
    // they hold from the first reading on.
    flow->setStatsPollInterval(0);
    // Must be in place before the start, because the first reading takes it; its 4096 received
    // bytes are the base of the totals below.
    h->service().setStatsBody(
        R"({"state":"accelerating","handshake_age_ms":1800,"rx_bytes":4096,"tx_bytes":1024})");
    QVERIFY(h->startAcceleration());
    // The reference geometry has to be that of a card already showing figures, so the first
    // reading must be on screen before it is taken.
    QVERIFY(h->waitFor([&] { return h->routeCardText().contains(u"握手"); }));
    const QStringList watched{"ghostButton", "startButton", "launchButton", "secondaryButton"};
    const auto geometry = [&] {
      QList<QRect> rects;
      for (const QString& name : watched) {
        QWidget* button = h->button(name);
        // Positions are mapped to the window, so a shift of a parent widget shows up as well as a
        // move of the control itself.
        rects.append(QRect(button->mapTo(w, QPoint(0, 0)), button->size()));
      }
      for (const char* name : {"statusLabel", "routeCard"}) {
        QWidget* label = h->label(name);
        rects.append(QRect(label->mapTo(w, QPoint(0, 0)), label->size()));
      }
      return rects;
    };
    QTest::qWait(50);
    const QList<QRect> before = geometry();

    // Short and long figures in turn: bytes to megabytes a second, handshakes seconds to minutes.
    const QList<std::pair<qint64, qint64>> readings{
        {1024, 1800}, {900'000'000, 119'000}, {2048, 3000}, {4'000'000'000, 179'000}, {0, 900}};
    // A running total, as the service reports it, not the amount per reading. It ends at
    // 4,900,007,168, more than 32 bits hold, hence qint64.
    qint64 bytes = 4096;  // what the first reading said
    QSignalSpy shownReadings(flow, &AccelerationWorkflow::trafficChanged);
    for (const auto& [more, handshakeAge] : readings) {
      // In the first pass 4096 + 1024 gives 5120 received and 5120 / 3 = 1706 sent. With the clock
      // moved on by 2 seconds, that is 512 received bytes a second; the second pass adds
      // 900,000,000, or 450 million a second.
      bytes += more;
      h->service().setStatsBody(QStringLiteral(R"({"state":"accelerating","handshake_age_ms":%1,)"
                                               R"("rx_bytes":%2,"tx_bytes":%3})")
                                    .arg(handshakeAge)
                                    .arg(bytes)
                                    .arg(bytes / 3)
                                    .toUtf8());
      now += 2000;
      // Counted before the poll, so the wait ends only on a signal that comes after it, and more
      // than one signal does no harm.
      const qsizetype shown = shownReadings.size();
      flow->pollStats();
      QVERIFY(h->waitFor([&] { return shownReadings.size() > shown; }));
      // The signal can come before the layout has reacted to the new texts; measuring at once
      // could miss a move.
      QTest::qWait(30);
      // Compared with the geometry from before the loop, not with the previous pass, so small
      // shifts cannot add up unnoticed.
      QCOMPARE(geometry(), before);
    }
  }

  // The keyboard stays with the buttons: a start hands the focus to the stop that follows it, a
  // stop to the next start, never to the search field.
  void focusStaysWithTheButtons() {
    TestWindow* w = h->openWindow();
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame(QStringLiteral("cs2")));
    QApplication::setActiveWindow(w);
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // checks below need an active window.
    QVERIFY(QTest::qWaitForWindowActive(w));
    QPushButton* start = h->button("startButton");
    QPushButton* stop = h->button("secondaryButton");
    // A disabled button cannot take the keyboard focus, so setFocus has to wait for this.
    QVERIFY(h->waitFor([&] { return start->isEnabled(); }));
    start->setFocus(Qt::TabFocusReason);
    // A real key press rather than click(), so the test goes the way of a keyboard user and the
    // button must truly react to Space.
    QTest::keyClick(start, Qt::Key_Space);
    // Accelerating: the secondary button reads "停止加速" (during the start it offers "取消").
    QVERIFY(h->waitFor([&] { return stop->isEnabled() && stop->text() == u"停止加速"; }));
    // Waited for apart from the button's state, since the focus may move in a later pass of the
    // event loop.
    QVERIFY(h->waitFor([&] { return QApplication::focusWidget() == stop; }));
    QTest::keyClick(stop, Qt::Key_Space);
    QVERIFY(h->waitFor([&] { return start->isEnabled(); }));
    QVERIFY(h->waitFor([&] { return QApplication::focusWidget() == start; }));
  }

  void memberCardSignedOut() {
    h->openWindow();
    QVERIFY(h->find<QFrame>("memberCard"));
    QCOMPARE(h->label("memberTitle")->text(), QStringLiteral("登录 / 注册"));
    QCOMPARE(h->accountText(), QStringLiteral("登录后同步会员与线路"));
    QCOMPARE(h->label("membershipStatus")->text(), QStringLiteral("会员状态：登录后查看"));
    QCOMPARE(h->label("membershipExpiry")->text(), QStringLiteral("到期时间：--"));
    // The two lines already carry their texts but are hidden while signed out. isHidden asks about
    // the label itself, whereas isVisible would also be false because of a hidden parent.
    QVERIFY(h->label("membershipStatus")->isHidden());
    QVERIFY(h->label("membershipExpiry")->isHidden());
    auto* account = h->find<QLineEdit>("accountInput");
    QCOMPARE(account->placeholderText(), QStringLiteral("邮箱账号"));
    QVERIFY(hasClearButton(account));
    QVERIFY(account->text().isEmpty());
    auto* password = h->find<QLineEdit>("passwordInput");
    QCOMPARE(password->placeholderText(), QStringLiteral("密码"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    auto* remember = h->find<QCheckBox>("rememberAccount");
    QCOMPARE(remember->text(), QStringLiteral("记住账号"));
    QVERIFY(!remember->isChecked());
    QCOMPARE(h->button("loginButton")->text(), QStringLiteral("登录Velmorante"));
    QVERIFY(h->button("loginButton")->isEnabled());
    QCOMPARE(h->button("textButton")->text(), QStringLiteral("免费注册"));
    QCOMPARE(h->button("logoutButton")->text(), QStringLiteral("退出登录"));
    QVERIFY(h->button("logoutButton")->isHidden());
  }

  void rememberedAccountIsPrefilled() {
    // Written before the window opens, since the window fills in the field and ticks the box from
    // it as it starts.
    QSettings().setValue("login/rememberedAccount", "trial@example.com");
    h->openWindow();
    QCOMPARE(h->find<QLineEdit>("accountInput")->text(), QStringLiteral("trial@example.com"));
    QVERIFY(h->find<QCheckBox>("rememberAccount")->isChecked());
  }

  // The account field shows a usual address whole, and a long one elided in the middle, whole in
  // its tool tip; being edited, it shows all of it.
  void accountFieldShowsTheAddress() {
    TestWindow* w = h->openWindow();
    // A fixed window size keeps the field's room the same on different screens; whether an address
    // is elided depends on that room.
    w->resize(1240, 688);
    auto* field = h->find<AddressField>("accountInput");
    QVERIFY(field);
    field->setText(QStringLiteral("member@velmorante.test"));
    QTest::qWait(20);
    QCOMPARE(field->shownText(), QStringLiteral("member@velmorante.test"));
    QVERIFY(field->toolTip().isEmpty());

    const QString longAddress = QStringLiteral("a-rather-long-player-name.2025@velmorante.test");
    field->setText(longAddress);
    const QString shown = field->shownText();
    // The ellipsis character together with both kept ends proves that the cut is in the middle;
    // eliding at the end would lose ".test".
    QVERIFY2(shown.contains(QChar(0x2026)) && shown.startsWith(u"a-") && shown.endsWith(u".test"),
             qPrintable(shown));
    QCOMPARE(field->toolTip(), longAddress);
    QApplication::setActiveWindow(w);
    field->setFocus();
    QVERIFY(h->waitFor([&] { return field->hasFocus(); }));
    // The same text that was elided a moment ago: only the focus has changed.
    QCOMPARE(field->shownText(), longAddress);
  }

  void contentArea() {
    h->openWindow();
    QCOMPARE(h->label("sectionTitle")->text(), QStringLiteral("游戏中心"));
    QCOMPARE(h->label("contentHint")->text(),
             QStringLiteral("选择游戏，系统会自动匹配延迟更低的线路"));
    auto* search = h->find<QLineEdit>("searchInput");
    QCOMPARE(search->placeholderText(), QStringLiteral("搜索游戏"));
    QVERIFY(hasClearButton(search));
    // 280 pixels where the window is wide enough; narrower rather than over the headings.
    h->window()->resize(1240, 700);
    QTest::qWait(20);
    QCOMPARE(search->width(), 280);
    QVERIFY(h->find<QFrame>("heroCard"));
    QCOMPARE(h->label("heroTitle")->text(), QStringLiteral("智能选路，快速进入游戏"));
    QCOMPARE(h->label("heroText")->text(),
             QStringLiteral("自动选择可用节点 · 游戏流量优先 · 支持一键启动"));
    QCOMPARE(h->label("heroBadge")->text(), QStringLiteral("稳定版"));
    QCOMPARE(h->button("activeTab")->text(), QStringLiteral("全部游戏"));
    QCOMPARE(h->button("tabButton")->text(), QStringLiteral("最近加速"));

    auto* explorer = h->find<QFrame>("routeExplorer");
    QVERIFY(explorer->isHidden());
    QCOMPARE(h->label("smartBadge")->text(), QStringLiteral("智能推荐开启"));
    // A step's text is its name, a line break and its state, and the harness is given that name to
    // find the step.
    QCOMPARE(h->flowStep("用户网络")->text(), QStringLiteral("用户网络\n等待检测"));
    QCOMPARE(h->flowStep("加速节点")->text(), QStringLiteral("加速节点\n等待匹配"));
    QCOMPARE(h->flowStep("游戏服务器")->text(), QStringLiteral("游戏服务器\n等待区服"));
    const auto arrows = explorer->findChildren<QLabel*>("flowArrow");
    QCOMPARE(arrows.size(), 2);
    for (QLabel* arrow : arrows) QCOMPARE(arrow->text(), QStringLiteral("→"));
    auto* regions = h->find<QComboBox>("regionCombo");
    auto* nodes = h->find<QComboBox>("nodeCombo");
    QCOMPARE(regions->placeholderText(), QStringLiteral("选择区服"));
    QCOMPARE(nodes->placeholderText(), QStringLiteral("选择节点"));
    QVERIFY(!regions->isEnabled());
    QVERIFY(!nodes->isEnabled());

    auto* games = h->find<QListWidget>("gameList");
    QCOMPARE(games->viewMode(), QListView::IconMode);
    QCOMPARE(games->resizeMode(), QListView::Adjust);
    QCOMPARE(games->movement(), QListView::Static);
    QVERIFY(games->isWrapping());
    QVERIFY(games->wordWrap());
    QCOMPARE(games->iconSize(), QSize(240, 150));
    // Each cell is 10 pixels wider and higher than the tile's own size hint of 260 x 208, which
    // catalogueLoadsWithoutSignIn checks.
    QCOMPARE(games->gridSize(), QSize(270, 218));
    QCOMPARE(games->spacing(), 8);
  }

  void catalogueLoadsWithoutSignIn() {
    h->openWindow();
    QVERIFY(h->waitForGames());
    auto* games = h->find<QListWidget>("gameList");
    QCOMPARE(games->count(), 5);
    QCOMPARE(h->label("selectedGame")->text(), QStringLiteral("已加载 5 款游戏，选择一款查看线路"));
    QVERIFY(h->find<QFrame>("routeExplorer")->isHidden());  // until a game is chosen
    QVERIFY(games->currentItem() == nullptr);               // nothing is chosen for the user

    QListWidgetItem* cs2 = games->item(0);
    QCOMPARE(cs2->text(), QStringLiteral("Counter-Strike 2"));
    // The two roles hold different keys of the same game: the first its id, the second its short
    // code.
    QCOMPARE(cs2->data(Qt::UserRole).toString(), QStringLiteral("g-cs2"));
    QCOMPARE(cs2->data(Qt::UserRole + 1).toString(), QStringLiteral("cs2"));
    QCOMPARE(cs2->textAlignment(), int(Qt::AlignHCenter));
    QCOMPARE(cs2->sizeHint(), QSize(260, 208));
    QListWidgetItem* indie = games->item(3);
    QCOMPARE(indie->data(Qt::UserRole + 1).toString(), QStringLiteral("indie-racer"));
    // Images of different formats never compare equal, and a pixmap's image format can vary with
    // the platform, so the icon is converted before the comparison with the painted cover.
    QCOMPARE(indie->icon()
                 .pixmap(kCoverSize)
                 .toImage()
                 .convertToFormat(QImage::Format_ARGB32_Premultiplied),
             paintedCover(QStringLiteral("Indie Racer"), QStringLiteral("indie-racer")));
  }

  // One status exchange at start-up, and its answer replaces the "checking" text.
  void serviceStateAtStartUp_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("stopOffered");
    QTest::newRow("ready") << "idle"
                           << "当前未加速" << false;
    QTest::newRow("already accelerating") << "accelerating"
                                          << "正在加速" << true;
    QTest::newRow("not running") << "absent"
                                 << "后台加速服务未运行，请以管理员身份重新安装或重启加速服务"
                                 << false;
  }
  void serviceStateAtStartUp() {
    QFETCH(QString, service);
    QFETCH(QString, status);
    QFETCH(bool, stopOffered);
    // Both special states are set before the window opens, because it asks for the service's state
    // only once at start-up.
    if (service == "accelerating") h->service().setAccelerating(true);
    if (service == "absent") setControlSocket(h->tempPath() + "/absent.sock");
    h->openWindow(false);
    QVERIFY(h->waitFor([&] { return h->statusText() == status; }));
    // An acceleration that was already running when the window opened can be stopped from it,
    // though this window did not start it.
    QCOMPARE(h->button("secondaryButton")->isEnabled(), stopOffered);
    // Off in the ready row too: a service that answers is not enough while nobody is signed in and
    // no game is chosen.
    QVERIFY(!h->button("startButton")->isEnabled());
    // The list must hold the status request alone, so opening the window neither starts nor stops
    // anything. In the absent row the window talks to another socket path, so the harness's
    // service hears nothing.
    QCOMPARE(h->service().operations(), service == "absent" ? QList<quint16>{} : QList<quint16>{1});
  }

  void trayIcon() {
    TestWindow* w = h->openWindow();
    auto* tray = w->findChild<QSystemTrayIcon*>();
    QVERIFY(tray);
    QVERIFY(!tray->icon().isNull());
    QCOMPARE(tray->toolTip(), QStringLiteral("Velmorante游戏加速器"));
    QVERIFY(tray->isVisible());
    const QList<QAction*> actions = tray->contextMenu()->actions();
    // A separator would count as an action too. A wrong count ends the test here, before the
    // entries are read by position.
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions[0]->text(), QStringLiteral("打开Velmorante"));
    QCOMPARE(actions[1]->text(), QStringLiteral("停止加速"));
    QVERIFY(!actions[1]->isEnabled());  // nothing runs yet
    QCOMPARE(actions[2]->text(), QStringLiteral("退出并停止加速"));
  }
};

// The class has Q_OBJECT in a .cpp file, so its generated meta-object code has to be included
// after it, as the next line does.
QUORVANE_WINDOW_TEST_MAIN(WindowLayoutTest)
#include "tst_window_layout.moc"
