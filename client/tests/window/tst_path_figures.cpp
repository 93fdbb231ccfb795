// The measured path as the player sees it, without a window: the texts of the live figures, the
// session's time, the direct-against-accelerated comparison and a measured node's loss; the
// history the graph is painted from; and the graph itself, rendered into an image with the
// window's style sheet, empty, young, full and with every probe lost.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <cmath>

#include "path_figures_text.h"
#include "path_history.h"
#include "path_history_graph.h"
#include "style_sheet.h"

namespace {

using Rtt = std::optional<double>;

PathSample answered(float rttMs, float loss = 0) {
  return {rttMs, loss};
}
PathSample lost(float loss = 1) {
  return {std::nullopt, loss};
}

// A history of `seconds` samples a second apart, each made by `at(i)`.
template <typename Make>
PathHistory historyOf(int seconds, Make at) {
  PathHistory history;
  for (int i = 0; i < seconds; ++i) history.record(qint64(i) * 1000, at(i));
  return history;
}

// The graph painted at `width` x `height` with the window's style sheet, in its silent look when
// `silent`.
QImage render(const PathHistory& history, int width = 300, int height = 96, bool silent = false) {
  PathHistoryGraph graph;
  graph.setStyleSheet(mainWindowStyleSheet());
  graph.setSilent(silent);
  graph.setHistory(history);
  graph.resize(width, height);
  graph.ensurePolished();
  QImage image(graph.size(), QImage::Format_ARGB32);
  image.fill(Qt::black);
  graph.render(&image);
  return image;
}

// Pixels of the latency line (#62e1ad, green well above red) and of the loss bars (the amber
// #f4bd66 seen through: red well above blue) in the columns [fromX, toX).
struct Found {
  int line = 0;
  int bars = 0;
  double lineMeanY = 0;
};
Found pixelsOf(const QImage& image, int fromX = 0, int toX = -1) {
  Found found;
  double ySum = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = fromX; x < (toX < 0 ? image.width() : toX); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.green() > 170 && c.green() > c.red() + 70) {
        ++found.line;
        ySum += y;
      } else if (c.red() > 90 && c.red() > c.blue() + 50 && c.red() >= c.green()) {
        ++found.bars;
      }
    }
  }
  found.lineMeanY = found.line ? ySum / found.line : 0;
  return found;
}

}  // namespace

Q_DECLARE_METATYPE(PathHistory)

class PathFiguresTest : public QObject {
  Q_OBJECT

 private slots:
  void liveFigures_data() {
    QTest::addColumn<Rtt>("rtt");
    QTest::addColumn<Rtt>("jitter");
    QTest::addColumn<double>("loss");
    QTest::addColumn<QString>("text");
    QTest::newRow("clean") << Rtt(12.4) << Rtt(1.6) << 0.0 << "延迟 12 ms · 抖动 2 ms · 丢包 0%";
    QTest::newRow("half a millisecond away")
        << Rtt(0.3) << Rtt(0.1) << 0.0 << "延迟 1 ms · 抖动 0 ms · 丢包 0%";
    QTest::newRow("jitter unknown") << Rtt(61.0) << Rtt() << 0.1 << "延迟 61 ms · 丢包 10%";
    QTest::newRow("nothing answered") << Rtt() << Rtt() << 1.0 << "延迟 超时 · 丢包 100%";
    QTest::newRow("a little lost is not 0%")
        << Rtt(20.0) << Rtt(1.0) << 0.003 << "延迟 20 ms · 抖动 1 ms · 丢包 1%";
    QTest::newRow("nearly all lost is not 100%")
        << Rtt(20.0) << Rtt(1.0) << 0.996 << "延迟 20 ms · 抖动 1 ms · 丢包 99%";
  }
  void liveFigures() {
    QFETCH(Rtt, rtt);
    QFETCH(Rtt, jitter);
    QFETCH(double, loss);
    QFETCH(QString, text);
    QCOMPARE(liveFiguresText(rtt, jitter, loss), text);
  }

  void sessionTime_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("just started") << qint64(400) << "已加速 00:00";
    QTest::newRow("minutes") << qint64((12 * 60 + 34) * 1000 + 999) << "已加速 12:34";
    QTest::newRow("last second of the hour") << qint64(3599 * 1000) << "已加速 59:59";
    QTest::newRow("an hour") << qint64(3600 * 1000) << "已加速 01:00:00";
    QTest::newRow("hours") << qint64((26 * 3600 + 5 * 60 + 7) * 1000) << "已加速 26:05:07";
    QTest::newRow("clock before the start") << qint64(-5) << "已加速 00:00";
  }
  void sessionTime() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(sessionTimeText(ms), text);
  }

  void comparison_data() {
    QTest::addColumn<Rtt>("directRtt");
    QTest::addColumn<double>("directLoss");
    QTest::addColumn<Rtt>("tunnelRtt");
    QTest::addColumn<double>("tunnelLoss");
    QTest::addColumn<QString>("text");
    QTest::newRow("both answer") << Rtt(148.2) << 0.05 << Rtt(61.0) << 0.0
                                 << "直连 148 ms（丢包 5%）→ 加速 61 ms（丢包 0%）";
    QTest::newRow("direct silent: no comparison") << Rtt() << 1.0 << Rtt(61.0) << 0.0 << "";
    QTest::newRow("tunnel silent: no comparison") << Rtt(148.0) << 0.0 << Rtt() << 1.0 << "";
  }
  void comparison() {
    QFETCH(Rtt, directRtt);
    QFETCH(double, directLoss);
    QFETCH(Rtt, tunnelRtt);
    QFETCH(double, tunnelLoss);
    QFETCH(QString, text);
    QCOMPARE(pathComparisonText({directRtt, directLoss}, {tunnelRtt, tunnelLoss}), text);
  }

  void nodeLossBesideLatency() {
    QCOMPARE(measuredLatencyText(12, 0), QStringLiteral("12 ms · 丢包 0%"));
    QCOMPARE(measuredLatencyText(40, 33), QStringLiteral("40 ms · 丢包 33%"));
  }

  // Readings about a second apart fill one second each, early or late; a late one leaves the
  // second it missed unmeasured, a second reading in the same second replaces the first.
  void historyOneSampleASecond() {
    PathHistory history;
    history.record(10'000, answered(20));
    history.record(11'430, answered(21));  // a little late: second 1
    history.record(11'900, answered(22));  // second 2 (rounded), and again
    history.record(12'100, answered(23));
    history.record(14'000, lost(0.1));    // second 3 was missed
    history.record(9'000, answered(99));  // a clock that went back: dropped
    QCOMPARE(history.size(), 5);
    QCOMPARE(history.sample(0), answered(20));
    QCOMPARE(history.sample(1), answered(21));
    QCOMPARE(history.sample(2), answered(23));
    QVERIFY(!history.sample(3).measured());
    QCOMPARE(history.sample(4), lost(0.1f));
    QCOMPARE(history.highestRttMs(), std::optional<float>(23));
  }

  // Five minutes are kept, the oldest dropped first; a gap longer than the window leaves none of
  // it measured.
  void historyKeepsItsWindow() {
    PathHistory history =
        historyOf(PathHistory::kSeconds + 20, [](int i) { return answered(float(i)); });
    QCOMPARE(history.size(), PathHistory::kSeconds);
    QCOMPARE(history.sample(0).rttMs, std::optional<float>(20));
    QCOMPARE(history.sample(PathHistory::kSeconds - 1).rttMs,
             std::optional<float>(PathHistory::kSeconds + 19));
    history.record(qint64(PathHistory::kSeconds + 20 + 1000) * 1000, answered(5));
    QCOMPARE(history.size(), PathHistory::kSeconds);
    for (int i = 0; i + 1 < history.size(); ++i) QVERIFY(!history.sample(i).measured());
    QCOMPARE(history.highestRttMs(), std::optional<float>(5));
    history.clear();
    QVERIFY(history.isEmpty());
    QCOMPARE(history.highestRttMs(), std::nullopt);
  }

  void graphScale_data() {
    QTest::addColumn<std::optional<float>>("highest");
    QTest::addColumn<double>("top");
    QTest::newRow("nothing answered") << std::optional<float>() << 100.0;
    QTest::newRow("a few ms") << std::optional<float>(3) << 10.0;
    QTest::newRow("headroom over 20") << std::optional<float>(20) << 50.0;
    QTest::newRow("61 ms") << std::optional<float>(61) << 100.0;
    QTest::newRow("148 ms") << std::optional<float>(148) << 200.0;
    QTest::newRow("a second and a half") << std::optional<float>(1500) << 2000.0;
  }
  void graphScale() {
    QFETCH(std::optional<float>, highest);
    QFETCH(double, top);
    QCOMPARE(PathHistoryGraph::scaleTopMs(highest), top);
  }

  // Nothing measured yet: the frame, the scale and the span are drawn, no line and no bar.
  void graphEmpty() {
    const QImage image = render(PathHistory());
    const Found found = pixelsOf(image);
    QCOMPARE(found.line, 0);
    QCOMPARE(found.bars, 0);
    // The style sheet's background, not the black the image started from.
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 3), QColor("#0f2119"));
  }

  // A young history sits at the right edge (the window's span is always the whole width); a
  // full steady one is a line across at its height on the scale, with no bar.
  void graphFull() {
    const QImage young = render(historyOf(20, [](int) { return answered(20); }));
    const int width = young.width();
    QCOMPARE(pixelsOf(young, 0, width * 4 / 5).line, 0);
    QVERIFY(pixelsOf(young, width * 9 / 10).line > 0);

    const QImage full = render(historyOf(PathHistory::kSeconds, [](int) { return answered(20); }));
    const Found left = pixelsOf(full, 0, width / 3);
    const Found right = pixelsOf(full, width * 2 / 3);
    QVERIFY(left.line > 0);
    QVERIFY(right.line > 0);
    QCOMPARE(left.bars + right.bars, 0);
    // 20 ms on a 50 ms scale: two fifths of the way up, the same at both ends.
    QVERIFY(std::abs(left.lineMeanY - right.lineMeanY) < 1.5);
  }

  // Every probe lost: bars the whole way, no line; lost seconds among answered ones break the
  // line and show their bars.
  void graphAllLost() {
    const QImage dead = render(historyOf(PathHistory::kSeconds, [](int) { return lost(); }));
    const Found found = pixelsOf(dead);
    QCOMPARE(found.line, 0);
    QVERIFY(pixelsOf(dead, 0, dead.width() / 3).bars > 0);
    QVERIFY(pixelsOf(dead, dead.width() * 2 / 3).bars > 0);

    const QImage broken = render(historyOf(
        PathHistory::kSeconds, [](int i) { return i % 60 < 30 ? answered(40) : lost(0.5f); }));
    const Found mixed = pixelsOf(broken);
    QVERIFY(mixed.line > 0);
    QVERIFY(mixed.bars > 0);
  }

  void unansweredSeconds_data() {
    QTest::addColumn<PathHistory>("history");
    QTest::addColumn<int>("seconds");
    QTest::newRow("nothing yet") << PathHistory() << 0;
    QTest::newRow("answered to the end") << historyOf(60, [](int) { return answered(20); }) << 0;
    QTest::newRow("the last 8 s lost")
        << historyOf(60, [](int i) { return i < 52 ? answered(20) : lost(); }) << 8;
    QTest::newRow("a missed reading inside the stretch") << [] {
      PathHistory history = historyOf(50, [](int) { return answered(20); });
      history.record(51'000, lost());  // second 50 was missed
      history.record(52'000, lost());
      return history;
    }() << 3;
    QTest::newRow("never answered") << historyOf(40, [](int) { return lost(); }) << 40;
  }
  void unansweredSeconds() {
    QFETCH(PathHistory, history);
    QFETCH(int, seconds);
    QCOMPARE(PathHistoryGraph::unansweredSeconds(history), seconds);
  }

  // The graph follows the card's verdict: silent, its frame turns the card's amber, the earlier
  // line is dimmed (no longer the answering green) and the unanswered stretch is marked with its
  // length above the plot; the same history answering keeps the normal look, unmarked.
  void graphSilentLook_data() {
    QTest::addColumn<bool>("silent");
    QTest::addColumn<PathHistory>("history");
    QTest::addColumn<bool>("greenLine");
    QTest::addColumn<QColor>("frame");
    QTest::addColumn<bool>("marked");
    const PathHistory lastLost =
        historyOf(PathHistory::kSeconds, [](int i) { return i < 270 ? answered(20) : lost(); });
    const QColor green("#24674f"), amber("#8a5a1c");
    QTest::newRow("answering") << false << lastLost << true << green << false;
    QTest::newRow("silent for 30 s") << true << lastLost << false << amber << true;
    QTest::newRow("silent, never answered")
        << true << historyOf(40, [](int) { return lost(); }) << false << amber << true;
    QTest::newRow("silent before any reading") << true << PathHistory() << false << amber << false;
  }
  void graphSilentLook() {
    QFETCH(bool, silent);
    QFETCH(PathHistory, history);
    QFETCH(bool, greenLine);
    QFETCH(QColor, frame);
    QFETCH(bool, marked);
    const QImage image = render(history, 300, 96, silent);
    QCOMPARE(pixelsOf(image).line > 0, greenLine);
    QCOMPARE(image.pixelColor(image.width() / 2, 0), frame);
    // The stretch's length sits at the right of the row above the plot, in the silent amber
    // (red well above blue, bright): nothing else is drawn there.
    const int line = QFontMetrics(QApplication::font()).height();
    int amberText = 0;
    for (int y = 1; y < line + 4; ++y) {
      for (int x = image.width() / 2; x < image.width() - 2; ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 150 && c.red() > c.blue() + 80) ++amberText;
      }
    }
    QCOMPARE(amberText > 0, marked);
  }

  // At 150 % the same history paints the same picture, only larger (Qt scales the logical
  // coordinates): still a line and no stray bar.
  void graphAtAScale() {
    PathHistoryGraph graph;
    graph.setStyleSheet(mainWindowStyleSheet());
    graph.setHistory(historyOf(PathHistory::kSeconds, [](int i) { return answered(10 + i % 7); }));
    graph.resize(300, 96);
    graph.ensurePolished();
    QImage image(QSize(450, 144), QImage::Format_ARGB32);
    image.setDevicePixelRatio(1.5);
    image.fill(Qt::black);
    graph.render(&image);
    const Found found = pixelsOf(image);
    QVERIFY(found.line > 0);
    QCOMPARE(found.bars, 0);
  }
};

QTEST_MAIN(PathFiguresTest)
#include "tst_path_figures.moc"
