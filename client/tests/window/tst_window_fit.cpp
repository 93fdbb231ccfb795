// The window on one screen at one scale (both fixed when the application starts, so each
// combination is a run of its own, see CMakeLists.txt), signed out, with a game chosen and while
// accelerating (with the traffic line, and with the probe's figures, the graph and the game
// server's comparison, the tallest route card): it fits the screen, the four action buttons are
// whole and in view without scrolling, no two controls overlap, at least one whole row of games
// shows, the node box shows every node's name whole, and the member card's title is whole and
// reads as the card is.
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include "layout_checks.h"
#include "node_box.h"
#include "phrase_label.h"
#include "window_harness.h"
#include "window_size.h"

namespace {

// The longest texts the sidebar shows while accelerating.
const QString kLongStatus =
    QStringLiteral("正在加速 · 全局模式（全部 IPv4 流量经 Hong Kong Node 2）");
// The statistics of a measured path in game mode, with the widest figures.
const QByteArray kMeasuredPath =
    R"({"state":"accelerating","handshake_age_ms":2500,"rx_bytes":1000,"tx_bytes":500,)"
    R"("probe":{"target":"10.77.0.1","sent":60,"answered":57,"rtt_ms":148.4,"rtt_p50_ms":148.1,)"
    R"("jitter_ms":12.2,"loss_10s":0.100,"loss_60s":0.050,"last_answer_age_ms":340},)"
    R"("game_paths":[{"destination":"203.0.113.10","tunnel":{"rtt_ms":161.0,"loss":0.150,)"
    R"("samples":40},"direct":{"rtt_ms":348.2,"loss":0.250,"samples":40}}]})";

}  // namespace

class WindowFitTest : public QObject {
  Q_OBJECT

 private slots:
  void fitsTheScreen_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("signed out") << "signed out";
    QTest::newRow("game chosen") << "game chosen";
    QTest::newRow("accelerating") << "accelerating";
    QTest::newRow("accelerating, path measured") << "path measured";
  }
  void fitsTheScreen() {
    QFETCH(QString, state);
    WindowHarness h;
    QVERIFY(h.ready());
    TestWindow* w = h.openWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY(h.waitForGames());
    if (state != u"signed out") {
      QVERIFY(h.signIn());
      QVERIFY(h.chooseGame(QStringLiteral("cs2")));
    }
    const bool accelerating = state == u"accelerating" || state == u"path measured";
    if (state == u"path measured") h.service().setStatsBody(kMeasuredPath);
    if (accelerating) {
      QVERIFY(h.startAcceleration());
      h.label("statusLabel")->setText(kLongStatus);
    }
    if (state == u"path measured")
      QVERIFY(h.waitFor([&h] { return h.routeCardText().contains(u"直连"); }));
    // Posted layout requests; a statistics reading that lands in the wait's last pass posts more,
    // so what is still queued is laid out before anything is measured.
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString where = QStringLiteral("%1, screen %2x%3 at scale %4, window %5x%6")
                              .arg(state)
                              .arg(w->screen()->geometry().width())
                              .arg(w->screen()->geometry().height())
                              .arg(qgetenv("QT_SCALE_FACTOR"))
                              .arg(w->width())
                              .arg(w->height());

    const QRect available = w->screen()->availableGeometry();
    QVERIFY2(available.contains(w->frameGeometry()),
             qPrintable(where + QStringLiteral(": the window is larger than the screen")));

    // The action buttons: whole, in view, and outside any scroll area.
    for (const char* name : {"ghostButton", "startButton", "launchButton", "secondaryButton"}) {
      QPushButton* button = h.button(name);
      const QRect whole(button->mapTo(w, QPoint(0, 0)), button->size());
      QVERIFY2(button->isVisible() && visibleRect(button) == whole && w->rect().contains(whole),
               qPrintable(where + QStringLiteral(": %1 is cut").arg(name)));
      for (QWidget* up = button->parentWidget(); up; up = up->parentWidget())
        QVERIFY2(!qobject_cast<QScrollArea*>(up), name);
    }

    // Every sidebar control gets what it needs; the cards scroll instead.
    auto* sidebar = h.find<QWidget>("sidebar");
    for (QWidget* control : visibleControls(sidebar)) {
      const QSize need = control->minimumSizeHint();
      QVERIFY2(control->height() >= need.height() && control->width() >= need.width(),
               qPrintable(where + QStringLiteral(": ") + describeControl(control)));
    }
    for (auto* label : w->findChildren<PhraseLabel*>()) {
      if (label->isVisible())
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(where + QStringLiteral(": ") + describeControl(label)));
    }

    // A window of the full height gives up nothing: the banner stays.
    if (w->height() >= kPreferredWindowSize.height())
      QVERIFY2(h.find<QWidget>("heroCard")->isVisible(), qPrintable(where));

    // While a tunnel runs, its route card is in view, also where the cards scroll.
    if (accelerating) {
      QWidget* card = h.label("routeCard");
      QVERIFY2(visibleRect(card) == QRect(card->mapTo(w, QPoint(0, 0)), card->size()) ||
                   visibleRect(card).height() >= h.find<QScrollArea>("sidebarScroll")->height() - 2,
               qPrintable(where + QStringLiteral(": the route card is scrolled away")));
    }

    // The closed node box has room for the name of every node the list holds, not only the
    // chosen one's: choosing another never cuts it.
    if (state != u"signed out") {
      auto* nodes = h.find<NodeBox>("nodeCombo");
      QVERIFY(nodes->count() > 0);
      const QRect whole(nodes->mapTo(w, QPoint(0, 0)), nodes->size());
      QVERIFY2(visibleRect(nodes) == whole, qPrintable(where + QStringLiteral(": node box cut")));
      for (int row = 0; row < nodes->count(); ++row) {
        const QString name = nodes->closedText(row);
        QVERIFY2(!name.isEmpty() &&
                     nodes->fontMetrics().horizontalAdvance(name) <= nodes->closedTextRoom(),
                 qPrintable(where + QStringLiteral(": the node box cuts \"%1\" (room %2 px)")
                                        .arg(name)
                                        .arg(nodes->closedTextRoom())));
      }
    }

    // The member card's title, at the top of the cards until a route card is scrolled to: whole,
    // and the sign-in form's only while signed out.
    if (!accelerating) {
      QLabel* title = h.label("memberTitle");
      const QString expected =
          state == u"signed out" ? QStringLiteral("登录 / 注册") : QStringLiteral("会员中心");
      QCOMPARE(title->text(), expected);
      QVERIFY2(visibleRect(title) == QRect(title->mapTo(w, QPoint(0, 0)), title->size()) &&
                   title->contentsRect().width() >=
                       title->fontMetrics().horizontalAdvance(title->text()),
               qPrintable(where + QStringLiteral(": the member card's title is cut")));
    }

    const QString overlap = firstOverlap(w);
    QVERIFY2(overlap.isEmpty(), qPrintable(where + QStringLiteral(": ") + overlap));

    // One whole row of games: every tile on the first row lies inside the grid's visible part.
    auto* games = h.find<QListWidget>("gameList");
    QVERIFY(games->count() > 0);
    QVERIFY2(visibleRect(games) == QRect(games->mapTo(w, QPoint(0, 0)), games->size()),
             qPrintable(where + QStringLiteral(": the grid is cut")));
    const QRect view = games->viewport()->rect();
    const int firstTop = games->visualItemRect(games->item(0)).top();
    int inFirstRow = 0;
    for (int row = 0; row < games->count(); ++row) {
      const QRect tile = games->visualItemRect(games->item(row));
      if (tile.top() != firstTop) continue;
      ++inFirstRow;
      QVERIFY2(view.contains(tile),
               qPrintable(where + QStringLiteral(": tile %1 is cut").arg(row)));
    }
    QVERIFY(inFirstRow > 0);
  }
};

QUORVANE_WINDOW_TEST_MAIN(WindowFitTest)
#include "tst_window_fit.moc"
