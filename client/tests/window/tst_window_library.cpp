// The game library and the node list: choosing a game, regions, node names and latencies, the
// manual choice, the search and recent filters, and the launch.
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "api_client.h"
#include "game_choice.h"
#include "http_recorder.h"
#include "test_env.h"
#include "window_harness.h"

// Receives the URLs the window hands to the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.append(url); }
};

// Nothing measured (the test data gives no probe address): the status line says no speed test.
const QString kNodesListed = QStringLiteral("节点已就绪，延迟为服务器参考值，可开始加速");

class WindowLibraryTest : public QObject {
  Q_OBJECT

 private:
  // Null outside init() and cleanup(). The accessors below dereference it unchecked, so call them
  // only from a running test.
  std::unique_ptr<WindowHarness> h;
  UrlRecorder steam;

  QComboBox* nodes() const { return h->find<QComboBox>("nodeCombo"); }
  QComboBox* regions() const { return h->find<QComboBox>("regionCombo"); }
  QListWidget* games() const { return h->find<QListWidget>("gameList"); }
  // Texts of the shown rows, in row order. The filters hide items rather than remove them, so
  // games()->count() does not tell how many tiles can be seen.
  QStringList visibleGames() const {
    QStringList names;
    for (int row = 0; row < games()->count(); ++row) {
      if (!games()->item(row)->isHidden()) names.append(games()->item(row)->text());
    }
    return names;
  }

 private slots:
  // Qt calls the handler by slot name, so open() must stay a slot that takes one QUrl. It is
  // installed for the whole run; a test that takes it off has to put it back.
  void initTestCase() { QDesktopServices::setUrlHandler("steam", &steam, "open"); }
  void cleanupTestCase() { QDesktopServices::unsetUrlHandler("steam"); }
  void init() {
    h = std::make_unique<WindowHarness>();
    // On failure QVERIFY returns from init(), and Qt Test then skips the test function, so no test
    // runs against a harness that is not ready.
    QVERIFY(h->ready());
    h->openWindow();
    steam.urls.clear();
  }
  void cleanup() { h.reset(); }

  void choosingAGame() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(h->find<QFrame>("routeExplorer")->isVisible());
    QCOMPARE(h->label("selectedGame")->text(), QStringLiteral("Counter-Strike 2 · 加速详情"));
    QCOMPARE(h->flowStep("用户网络")->text(), QStringLiteral("用户网络\n本地网络就绪"));
    QCOMPARE(h->flowStep("游戏服务器")->text(), QStringLiteral("游戏服务器\n香港区"));
    QVERIFY(regions()->isEnabled());
    // The single region becomes current without a click. Its item data carries the region id,
    // r-hk, while the flow step above shows the readable name.
    QCOMPARE(regions()->count(), 1);
    QCOMPARE(regions()->currentIndex(), 0);
    QCOMPARE(regions()->currentData().toString(), QStringLiteral("r-hk"));
  }

  void nodeNamesAndLatencies() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QStringList texts;
    for (int i = 0; i < nodes()->count(); ++i) texts.append(nodes()->itemText(i));
    QCOMPARE(texts, (QStringList{
                        // No probe address: the back end's figure, marked as its.
                        "香港 节点 2 · HK · 参考 38 ms",    // place words and "Node" translated
                        "日本东京节点 · JP · 未测速",       // blank name, no score
                        "智能加速节点 · XX · 未测速",       // empty name, unknown place, score 0
                        "节点-3 · SG · 未测速",             // NODE-3, score 37.5
                        "首尔 测试节点 · KR · 未测速",      // "Test Node" as a whole, score "12"
                        "中国台湾 智能节点 · TW · 未测速",  // any letter case, score -5
                    }));
    QCOMPARE(nodes()->itemData(0, Qt::UserRole).toString(), QStringLiteral("hk-2"));
    QCOMPARE(nodes()->itemData(0, Qt::UserRole + 1).toInt(), 38);
    QCOMPARE(nodes()->itemData(0, Qt::UserRole + 2).toString(), QStringLiteral("香港 节点 2"));
    QCOMPARE(nodes()->itemData(0, Qt::UserRole + 3).toString(), QStringLiteral("HK"));

    // The first node is current and recommended.
    QVERIFY(nodes()->isEnabled());
    QCOMPARE(nodes()->currentIndex(), 0);
    QCOMPARE(h->flowStep("加速节点")->text(), QStringLiteral("加速节点\n参考 38 ms · 智能推荐"));
    QCOMPARE(h->routeCardText(), QStringLiteral("当前节点：香港 节点 2 · HK"));
    QCOMPARE(h->statusText(), kNodesListed);
    QVERIFY(h->button("startButton")->isEnabled());
  }

  void manualNodeChoice() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    nodes()->setCurrentIndex(2);
    QCOMPARE(h->flowStep("加速节点")->text(), QStringLiteral("加速节点\n未测速 · 手动选择"));
    QCOMPARE(h->routeCardText(), QStringLiteral("当前节点：智能加速节点 · XX"));
    QCOMPARE(h->statusText(), kNodesListed);
    nodes()->setCurrentIndex(0);
    QCOMPARE(h->flowStep("加速节点")->text(), QStringLiteral("加速节点\n参考 38 ms · 手动选择"));

    // The chosen entry is the preferred node of the session: the egress address the back end's
    // session names is sg-3's.
    nodes()->setCurrentIndex(3);
    QVERIFY(h->startAcceleration());
    QCOMPARE(h->routeCardText(), QStringLiteral("当前节点：节点-3 · SG · 加速 IP：203.0.113.10"));
  }

  void regionWithoutNodes() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("pubg"));
    QCOMPARE(nodes()->count(), 1);
    // The first region of this game has one node and the second has none, so the switch must clear
    // an already filled node list.
    regions()->setCurrentIndex(1);
    // Checked before the event loop runs again: the start button has to go off with the switch
    // itself, or a click in between could start with the node of the region just left.
    QVERIFY(!h->button("startButton")->isEnabled());
    // The empty node list is only known after a wait. The compares below rely on this status
    // having been reached.
    QVERIFY(
        h->waitFor([this] { return h->statusText() == QStringLiteral("当前没有在线加速节点"); }));
    QCOMPARE(h->routeCardText(), QStringLiteral("加速线路：暂无可用节点"));
    QCOMPARE(h->flowStep("加速节点")->text(), QStringLiteral("加速节点\n暂无在线节点"));
    QCOMPARE(h->flowStep("游戏服务器")->text(), QStringLiteral("游戏服务器\n欧服"));
    QCOMPARE(nodes()->count(), 0);
    QVERIFY(!nodes()->isEnabled());
    QVERIFY(!h->button("startButton")->isEnabled());
  }

  void gameWithoutRegions() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("indie-racer"));
    QCOMPARE(h->statusText(), QStringLiteral("当前游戏暂无可用区服"));
    QCOMPARE(h->flowStep("游戏服务器")->text(), QStringLiteral("游戏服务器\n暂无区服"));
    // Without a region the card keeps its matching text. The text for no available node belongs to
    // a region whose node list turned out empty, as in regionWithoutNodes().
    QCOMPARE(h->routeCardText(), QStringLiteral("加速线路：正在匹配…"));
    QCOMPARE(regions()->count(), 0);
    QVERIFY(!regions()->isEnabled());
    QVERIFY(!h->button("startButton")->isEnabled());
  }

  // Runs without a sign-in, on the catalogue the window loads by itself.
  void searchFilter() {
    QVERIFY(h->waitForGames());
    auto* search = h->find<QLineEdit>("searchInput");
    // The spaces around the word are ignored and so is letter case: " gta " finds "GTA V
    // Enhanced".
    search->setText(" gta ");
    QCOMPARE(visibleGames(), QStringList{"GTA V Enhanced"});
    search->setText("STRIKE");
    QCOMPARE(visibleGames(), QStringList{"Counter-Strike 2"});
    // The English title the back end sends beside the shown name, and the slug, find it too.
    search->setText("grand THEFT");
    QCOMPARE(visibleGames(), QStringList{"GTA V Enhanced"});
    search->setText("indie-rac");
    QCOMPARE(visibleGames(), QStringList{"Indie Racer"});
    // Spaces alone count as no search, so all five games show and the notice for no match stays
    // hidden.
    search->setText("   ");
    QCOMPARE(visibleGames().size(), 5);
    QVERIFY(h->label("noGameFound")->isHidden());
    search->setText("no such game");
    QVERIFY(visibleGames().isEmpty());
    QCOMPARE(games()->count(), 5);  // hidden tiles stay in the list
    QVERIFY(h->label("noGameFound")->isVisible());
    QCOMPARE(h->label("noGameFound")->text(), QStringLiteral("未找到相关游戏"));
    search->setText("");
    QVERIFY(h->label("noGameFound")->isHidden());
  }

  void clearButtonEmptiesTheSearch() {
    QVERIFY(h->waitForGames());
    auto* search = h->find<QLineEdit>("searchInput");
    // The clear button has no name to look up, so it is found as a tool button inside the field.
    // The check that follows guards the calls made through the pointer.
    auto* clear = search->findChild<QToolButton*>();
    QVERIFY(clear);
    QVERIFY(!clear->isVisible());  // nothing to clear yet
    QTest::keyClicks(search, "no such game");
    QVERIFY(clear->isVisible());
    QVERIFY(h->label("noGameFound")->isVisible());
    // Created after the typing, because each typed key emits textEdited too and would be counted.
    // Clearing through setText() alone would emit only textChanged and leave this count at 0.
    QSignalSpy edited(search, &QLineEdit::textEdited);
    QTest::mouseClick(clear, Qt::LeftButton);
    QVERIFY(search->text().isEmpty());
    QCOMPARE(edited.count(), 1);  // a person's edit, as with Qt's own clear button
    QVERIFY(!clear->isVisible());
    QCOMPARE(visibleGames().size(), 5);
    QVERIFY(h->label("noGameFound")->isHidden());
  }

  void recentFilter() {
    QVERIFY(h->waitForGames());
    auto* search = h->find<QLineEdit>("searchInput");
    auto* all = h->button("activeTab");
    auto* recent = h->button("tabButton");

    recent->click();
    QVERIFY(visibleGames().isEmpty());  // nothing accelerated yet

    // Written while the window is open, so the click has to read the setting afresh. Three slugs
    // are stored but two games show: "CS2" does not match the slug cs2, as letter case counts
    // here.
    QSettings().setValue("games/recent", QStringList{"pubg", "apex-legends", "CS2"});
    recent->click();
    QCOMPARE(visibleGames(), (QStringList{"PUBG: BATTLEGROUNDS", "Apex Legends"}));
    // With signals blocked the new text does not start a filter run of its own, which would show
    // all games again. The click on the recent tab must therefore read the search text itself and
    // apply both conditions, leaving only Apex Legends.
    search->blockSignals(true);
    search->setText("apex");
    search->blockSignals(false);
    recent->click();
    QCOMPARE(visibleGames(), QStringList{"Apex Legends"});
    all->click();
    QCOMPARE(visibleGames(), QStringList{"Apex Legends"});  // the search still applies
    // Typing after the recent tab filters all games again.
    recent->click();
    // The text changes from "apex" to empty, which runs the search filter. Five tiles, and not the
    // two recent ones, show that the recent condition has been dropped.
    search->setText("");
    QCOMPARE(visibleGames().size(), 5);
    // The tabs keep their look.
    QCOMPARE(all->objectName(), QStringLiteral("activeTab"));
    QCOMPARE(recent->objectName(), QStringLiteral("tabButton"));
  }

  void launchThroughSteam() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    // Choosing a game is not enough: the launch button only becomes usable once acceleration has
    // started.
    QVERIFY(!h->button("launchButton")->isEnabled());
    QVERIFY(h->startAcceleration());
    h->button("launchButton")->click();
    // The handler runs inside click(), so the list can be compared at once. Comparing the whole
    // list also shows that one click opens exactly one link.
    QCOMPARE(steam.urls, QList<QUrl>{QUrl("steam://rungameid/730")});
  }

  void launchWithoutSteamSaysSo() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(h->startAcceleration());
    // No program takes steam:// links here: the desktop refuses to open it.
    QDesktopServices::unsetUrlHandler("steam");
    ModalAnswers answers;
    // The answer is lined up before the click because the message box is dealt with while click()
    // is still running.
    answers.then([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    h->button("launchButton")->click();
    // Put back before the compare, since a failing QCOMPARE returns at once and the later tests
    // would then run without the handler.
    QDesktopServices::setUrlHandler("steam", &steam, "open");
    QCOMPARE(answers.seen.value(0),
             (QStringList{"启动游戏", "未检测到 Steam，请先安装或手动启动游戏"}));
  }

  void launchWithoutSteamEntryExplains() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("gta5-enhanced"));
    QVERIFY(h->startAcceleration());
    ModalAnswers answers;
    answers.then([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    h->button("launchButton")->click();
    QCOMPARE(
        answers.seen.value(0),
        (QStringList{
            "启动游戏",
            "该游戏暂未配置自动启动，请保持Velmorante处于“正在加速”，再从游戏官方启动器打开。"}));
    // The handler is installed here, so an empty list shows that no link was tried before the
    // explanation appeared.
    QVERIFY(steam.urls.isEmpty());
  }

  void newCatalogueClearsTheChoice() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    // Emitting the signal directly stands for a back-end reply, and the window reacts before emit
    // returns, so nothing has to be waited for. The new list lacks the chosen game.
    emit h->api()->GamesLoaded(
        {QJsonObject{{"id", "g-1"}, {"slug", "repo"}, {"name", "R.E.P.O."}}});
    QCOMPARE(games()->count(), 1);
    // The only game left is not selected in place of the lost one, so regions, nodes and the start
    // button all fall back to their state without a choice.
    QVERIFY(games()->currentItem() == nullptr);
    QCOMPARE(h->label("selectedGame")->text(), QStringLiteral("已加载 1 款游戏，选择一款查看线路"));
    QCOMPARE(h->routeCardText(), QStringLiteral("加速线路：正在匹配…"));
    QCOMPARE(regions()->count(), 0);
    QCOMPARE(nodes()->count(), 0);
    QVERIFY(!h->button("startButton")->isEnabled());
  }

  // The library says itself what its catalogue is doing: loading, failed with a retry, empty;
  // the sign-in card is left alone. A back end that holds every request until released.
  void libraryStates() {
    HttpRecorder backEnd;
    backEnd.setResponder([](const RecordedRequest&) { return std::optional<CannedReply>(); });
    // The window is closed before the base address changes, so that the one opened next sends its
    // first catalogue request to this back end.
    h->closeWindow();
    setApiBase(backEnd.origin());
    h->openWindow();
    // Looked up after openWindow(), as the widgets belong to the window just opened.
    QLabel* text = h->label("libraryStateText");
    QPushButton* retry = h->button("libraryRetry");
    // Index of the first held catalogue request, or -1 if there is none. It is worked out anew for
    // each release, because other requests may be held as well and the positions can change.
    const auto heldGames = [&] {
      const QList<RecordedRequest> held = backEnd.held();
      for (int i = 0; i < held.size(); ++i) {
        if (held[i].target == "/api/v1/games") return i;
      }
      return -1;
    };
    const QString account = h->accountText();

    QVERIFY(h->waitFor([&] { return heldGames() >= 0; }));
    // isVisibleTo() tells whether the widget would show if the window did, so the checks do not
    // depend on the window being on screen.
    QVERIFY(text->isVisibleTo(h->window()));
    QCOMPARE(text->text(), QStringLiteral("正在加载游戏库…"));
    QVERIFY(!retry->isVisibleTo(h->window()));

    // The message from the 503 body is expected after the fixed failure text, while the account
    // line keeps the text saved above.
    backEnd.release(heldGames(), {503, R"({"message":"维护中"})"});
    QVERIFY(h->waitFor([&] { return retry->isVisibleTo(h->window()); }));
    QCOMPARE(text->text(), QStringLiteral("游戏库加载失败：维护中"));
    QCOMPARE(retry->text(), QStringLiteral("重试"));
    QCOMPARE(h->accountText(), account);

    retry->click();
    // No wait here: the click itself must bring the loading text back and hide the button, which
    // also prevents a second retry while the first is pending.
    QCOMPARE(text->text(), QStringLiteral("正在加载游戏库…"));
    QVERIFY(!retry->isVisibleTo(h->window()));
    QVERIFY(h->waitFor([&] { return heldGames() >= 0; }));
    // An empty list in a 200 reply is a result and not a failure, so the text stays visible but no
    // retry is offered.
    backEnd.release(heldGames(), {200, R"({"items":[]})"});
    QVERIFY(h->waitFor([&] { return text->text() == QStringLiteral("游戏库暂无游戏"); }));
    QVERIFY(!retry->isVisibleTo(h->window()));
    QVERIFY(text->isVisibleTo(h->window()));

    // A catalogue with games hides the state.
    emit h->api()->GamesLoaded(
        {QJsonObject{{"id", "g-1"}, {"slug", "repo"}, {"name", "R.E.P.O."}}});
    QVERIFY(!text->isVisibleTo(h->window()));
  }

  // After a sign-out the public catalogue comes back and the heading names no game.
  void signOutReloadsThePublicCatalogue() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    // Created before the click so that the reload cannot be missed, and after the sign-in so that
    // earlier catalogues do not count. The wait gives up after 10 seconds.
    QSignalSpy reloaded(h->api(), &ApiClient::GamesLoaded);
    h->button("logoutButton")->click();
    QVERIFY(reloaded.wait(10000));
    QVERIFY(games()->count() > 0);
    // Only the start of the heading is compared, which leaves the size of the public catalogue
    // open.
    QVERIFY(h->label("selectedGame")->text().startsWith(QStringLiteral("已加载")));
    QVERIFY(!h->label("selectedGame")->text().contains(QStringLiteral("Counter")));
  }

  // A double-click on a tile: the first click chooses it and opens the route details above the
  // grid, which moves another tile under the pointer; the second click chooses nothing more.
  void doubleClickKeepsTheChoice() {
    QVERIFY(h->signIn());
    QVERIFY(h->waitForGames());
    h->window()->resize(760, h->window()->height());  // one tile a row: a second row below
    QTest::qWait(50);
    QVERIFY(!h->find<QFrame>("routeExplorer")->isVisible());
    QListWidget* grid = games();
    QWidget* viewport = grid->viewport();
    QListWidgetItem* tile = grid->item(1);
    QVERIFY(grid->visualItemRect(tile).top() > grid->visualItemRect(grid->item(0)).top());
    const QPoint pointer = viewport->mapTo(h->window(), grid->visualItemRect(tile).center());
    const QString chosen = tile->data(Qt::UserRole).toString();
    const auto under = [&] { return viewport->mapFrom(h->window(), pointer); };
    QTest::mousePress(viewport, Qt::LeftButton, {}, under());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, under());
    QVERIFY(h->waitFor([this] { return h->find<QFrame>("routeExplorer")->isVisible(); }));
    QTest::qWait(50);  // laid out: the grid has moved down under the pointer
    QVERIFY(grid->itemAt(under()) != tile);
    QMouseEvent second(QEvent::MouseButtonDblClick, under(), viewport->mapToGlobal(under()),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &second);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, under());
    QTest::qWait(200);
    QCOMPARE(h->window()->findChild<GameChoice*>()->gameId(), chosen);
    QCOMPARE(grid->currentItem(), tile);
    // The chosen tile is in view.
    QVERIFY(viewport->rect().intersects(grid->visualItemRect(tile)));
  }
};

// The moc output is included below because the Q_OBJECT classes are defined in this source file.
// Without it their meta-objects would be missing at link time.
QUORVANE_WINDOW_TEST_MAIN(WindowLibraryTest)
#include "tst_window_library.moc"
