// The window as constructed: tree, object names, texts, states, sizes, style, tray, first requests.
#include <QAbstractButton>
#include <QAction>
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
#include <QSystemTrayIcon>
#include <QTest>

#include "game_cover.h"
#include "phrase_label.h"
#include "style_sheet.h"
#include "test_env.h"
#include "window_harness.h"
#include "window_size.h"

namespace {

// The controls a person sees and uses: labels, fields, buttons, boxes and the grid, without the
// parts they are made of (a line edit's clear button, a combo's own view).
QList<QWidget*> controlsIn(QWidget* root) {
  const auto isControl = [](const QWidget* widget) {
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QListWidget*>(widget);
  };
  QList<QWidget*> controls;
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (!widget->isVisible() || !isControl(widget) || !widget->window()->isAncestorOf(widget))
      continue;
    bool insideControl = false;
    for (QWidget* up = widget->parentWidget(); up && up != root; up = up->parentWidget())
      insideControl = insideControl || isControl(up);
    if (!insideControl) controls.append(widget);
  }
  return controls;
}

// The part of a widget that shows, in window coordinates: clipped by every ancestor.
QRect visibleRect(QWidget* widget) {
  QRect rect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
  for (QWidget* up = widget->parentWidget(); up && !up->isWindow(); up = up->parentWidget())
    rect &= QRect(up->mapTo(up->window(), QPoint(0, 0)), up->size());
  return rect;
}

// The window's own clear button on a line edit: a trailing action that says what it does.
bool hasClearButton(const QLineEdit* input) {
  const auto* clear = input->findChild<QAction*>(QStringLiteral("clearAction"));
  return clear && clear->text() == QStringLiteral("清除") && !clear->icon().isNull();
}

QString describe(const QWidget* widget) {
  const auto* label = qobject_cast<const QLabel*>(widget);
  const auto* button = qobject_cast<const QAbstractButton*>(widget);
  const QString text = label ? label->text() : button ? button->text() : QString();
  return QStringLiteral("%1 %2 \"%3\"")
      .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(), text);
}

}  // namespace

class WindowLayoutTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<WindowHarness> h;

 private slots:
  void init() {
    h = std::make_unique<WindowHarness>();
    QVERIFY(h->ready());
  }
  void cleanup() { h.reset(); }

  void windowAndSidebar() {
    TestWindow* w = h->openWindow(false);
    QCOMPARE(w->windowTitle(), QStringLiteral("Velmorante游戏加速器"));
    QCOMPARE(w->size(), initialWindowSize(w->screen()->availableGeometry().size()));
    QCOMPARE(w->minimumSize(), kMinimumWindowSize);
    QCOMPARE(w->styleSheet(), mainWindowStyleSheet());

    auto* sidebar = h->find<QFrame>("sidebar");
    auto* sidebarColumn = h->find<QScrollArea>("sidebarScroll");
    QVERIFY(sidebar && sidebarColumn);
    QCOMPARE(sidebarColumn->widget(), sidebar);
    QCOMPARE(sidebarColumn->width(), 300);
    QCOMPARE(h->label("pageTitle")->text(), QStringLiteral("Velmorante"));
    QCOMPARE(h->label("subtitle")->text(), QStringLiteral("VELMORANTE · 全球游戏加速"));
    QCOMPARE(h->routeCardText(), QStringLiteral("智能线路 · 等待选择游戏"));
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
    const auto logo =
        std::find_if(labels.begin(), labels.end(), [](QLabel* l) { return !l->pixmap().isNull(); });
    QVERIFY(logo != labels.end());
    QCOMPARE((*logo)->pixmap().deviceIndependentSize(), QSizeF(42, 42));

    // At the minimum size the sidebar keeps its width.
    w->resize(w->minimumSize());
    QTest::qWait(20);
    QCOMPARE(sidebarColumn->width(), 300);
  }

  void fitsSmallWindows_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("minimum") << kMinimumWindowSize << false;
    QTest::newRow("minimum, signed in") << kMinimumWindowSize << true;
    QTest::newRow("1024x640") << QSize(1024, 640) << false;
    QTest::newRow("1024x640, signed in") << QSize(1024, 640) << true;
    QTest::newRow("1366x728, signed in") << QSize(1366, 728) << true;
  }
  void fitsSmallWindows() {
    QFETCH(QSize, size);
    QFETCH(bool, signedIn);
    TestWindow* w = h->openWindow();
    if (signedIn) QVERIFY(h->signIn());
    QVERIFY(h->waitForGames());
    // The route details as after a game choice, and the longest status texts the window shows.
    h->find<QFrame>("routeExplorer")->show();
    h->label("statusLabel")->setText(QStringLiteral("正在加速 · 全局模式（全部 IPv4 流量经香港）"));
    h->label("routeCard")
        ->setText(QStringLiteral("当前节点：Hong Kong Node 2 · hk · 加速 IP：203.0.113.200"));
    w->resize(size);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTest::qWait(50);
    QCOMPARE(w->size(), size);

    // Every sidebar control gets at least what it needs; the column scrolls instead.
    auto* sidebar = h->find<QFrame>("sidebar");
    for (QWidget* control : controlsIn(sidebar)) {
      const QSize need = control->minimumSizeHint();
      QVERIFY2(control->height() >= need.height() && control->width() >= need.width(),
               qPrintable(describe(control) + QStringLiteral(" got %1x%2, needs %3x%4")
                                                  .arg(control->width())
                                                  .arg(control->height())
                                                  .arg(need.width())
                                                  .arg(need.height())));
    }
    // A label that breaks its lines gets the height of all of them.
    for (auto* label : sidebar->findChildren<PhraseLabel*>()) {
      if (label->isVisible()) QVERIFY(label->height() >= label->heightForWidth(label->width()));
    }

    // No two visible controls of the whole window overlap where they are seen.
    const QList<QWidget*> controls = controlsIn(w);
    for (qsizetype i = 0; i < controls.size(); ++i) {
      const QRect a = visibleRect(controls[i]);
      for (qsizetype j = i + 1; j < controls.size(); ++j) {
        const QRect b = visibleRect(controls[j]);
        QVERIFY2(!a.intersects(b), qPrintable(describe(controls[i]) + QStringLiteral(" overlaps ") +
                                              describe(controls[j])));
      }
    }
  }

  void memberCardSignedOut() {
    h->openWindow();
    QVERIFY(h->find<QFrame>("memberCard"));
    QCOMPARE(h->label("memberTitle")->text(), QStringLiteral("登录 / 注册"));
    QCOMPARE(h->accountText(), QStringLiteral("登录后同步会员与线路"));
    QCOMPARE(h->label("membershipStatus")->text(), QStringLiteral("会员状态：登录后查看"));
    QCOMPARE(h->label("membershipExpiry")->text(), QStringLiteral("到期时间：--"));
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
    QSettings().setValue("login/rememberedAccount", "trial@example.com");
    h->openWindow();
    QCOMPARE(h->find<QLineEdit>("accountInput")->text(), QStringLiteral("trial@example.com"));
    QVERIFY(h->find<QCheckBox>("rememberAccount")->isChecked());
  }

  void contentArea() {
    h->openWindow();
    QCOMPARE(h->label("sectionTitle")->text(), QStringLiteral("游戏中心"));
    QCOMPARE(h->label("contentHint")->text(),
             QStringLiteral("选择游戏，系统会自动匹配延迟更低的线路"));
    auto* search = h->find<QLineEdit>("searchInput");
    QCOMPARE(search->placeholderText(), QStringLiteral("搜索游戏"));
    QVERIFY(hasClearButton(search));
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
    QCOMPARE(cs2->data(Qt::UserRole).toString(), QStringLiteral("g-cs2"));
    QCOMPARE(cs2->data(Qt::UserRole + 1).toString(), QStringLiteral("cs2"));
    QCOMPARE(cs2->textAlignment(), int(Qt::AlignHCenter));
    QCOMPARE(cs2->sizeHint(), QSize(260, 208));
    QListWidgetItem* indie = games->item(3);
    QCOMPARE(indie->data(Qt::UserRole + 1).toString(), QStringLiteral("indie-racer"));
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
    QTest::newRow("not running")
        << "absent"
        << "后台加速服务未运行，请以管理员身份重新安装或重启加速服务\nservice_not_running" << false;
  }
  void serviceStateAtStartUp() {
    QFETCH(QString, service);
    QFETCH(QString, status);
    QFETCH(bool, stopOffered);
    if (service == "accelerating") h->service().setAccelerating(true);
    if (service == "absent") setControlSocket(h->tempPath() + "/absent.sock");
    h->openWindow(false);
    QVERIFY(h->waitFor([&] { return h->statusText() == status; }));
    QCOMPARE(h->button("secondaryButton")->isEnabled(), stopOffered);
    QVERIFY(!h->button("startButton")->isEnabled());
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
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0]->text(), QStringLiteral("打开Velmorante"));
    QCOMPARE(actions[1]->text(), QStringLiteral("退出并停止加速"));
  }
};

QUORVANE_WINDOW_TEST_MAIN(WindowLayoutTest)
#include "tst_window_layout.moc"
