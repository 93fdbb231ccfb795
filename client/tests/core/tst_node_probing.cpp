// Node latency: the median, jitter and loss of a node's echoes, the recommendation that follows
// them, what a session request reports of them, and when the schedule lets a (scripted) prober
// measure.
#include <QSignalSpy>
#include <QTest>

#include "node_probe_schedule.h"
#include "node_prober.h"
#include "node_ranking.h"
#include "scripted_prober.h"

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// Turns round trips, listed in sending order, into the figures of one node. The received count is
// the length of the list, so the loss follows from how many trips are left out: {10, 20} with 3
// sent means one echo was lost. Median and jitter come from the functions under test, not from
// values worked out here.
NodeMeasurement measurement(int sent, QList<int> roundTripsMs) {
  NodeMeasurement m;
  m.sent = sent;
  m.received = static_cast<int>(roundTripsMs.size());
  QList<microseconds> trips;
  // The order has to survive, because jitter depends on it: 10, 14, 12 steps by 4 and 2, while the
  // same values sorted would step by 2 and 2.
  for (int ms : roundTripsMs) trips.append(milliseconds(ms));
  m.median = medianRoundTrip(trips);
  m.jitter = meanJitter(trips);
  return m;
}

// Three equal answers give a median of exactly ms with no jitter and no loss, so rows built with
// this differ in latency alone.
NodeMeasurement answered(int ms) {
  return measurement(3, {ms, ms, ms});
}
// A node that was probed and stayed silent. It is not the same as a node absent from the measured
// hash, which counts as unmeasured and is ranked differently.
NodeMeasurement dead() {
  return measurement(3, {});
}

using Measured = QHash<QString, NodeMeasurement>;

}  // namespace

class NodeProbingTest : public QObject {
  Q_OBJECT

 private:
  NodeProbeSchedule* schedule = nullptr;
  ScriptedProber* prober = nullptr;
  // The node without an address sits in the middle, so a full round has two entries: hk at index 0
  // and sg at index 1.
  const QList<ProbeTarget> targets{{"hk", "192.0.2.1"}, {"jp", ""}, {"sg", "node.example.test"}};

 private slots:
  // Qt Test runs this before every test function and every data row, so no round count or
  // measurement carries over from one to the next.
  void init() {
    schedule = new NodeProbeSchedule;
    prober = new ScriptedProber;
    schedule->setProber(prober);
  }
  void cleanup() { delete schedule; }

  void medianAndLoss() {
    QCOMPARE(measurement(3, {30, 10, 20}).median, microseconds(milliseconds(20)));
    // With an even number of answers the median is the mean of the middle two: (10 + 20) / 2 = 15.
    QCOMPARE(measurement(3, {10, 20}).median, microseconds(milliseconds(15)));
    QCOMPARE(measurement(3, {10, 20}).lossPercent(), 33);
    QCOMPARE(measurement(3, {}).lossPercent(), 100);
    QVERIFY(!measurement(3, {}).answered());
    NodeMeasurement local;
    local.sent = local.received = 3;
    local.median = microseconds(80);  // loopback: under a millisecond still reads 1 ms
    QCOMPARE(local.medianMs(), 1);
    // 12.6 ms has to read 13; cutting off the fraction would give 12.
    local.median = microseconds(12'600);
    QCOMPARE(local.medianMs(), 13);
  }

  // Jitter as RTP measures it: the mean step between consecutive answers, in sending order.
  void jitterAndLossRate() {
    QCOMPARE(measurement(3, {10, 14, 12}).jitter, microseconds(milliseconds(3)));
    // The first step goes down and the second up. Steps count by size, (4 + 2) / 2 = 3; with signs
    // kept the mean would be -1.
    QCOMPARE(measurement(3, {14, 10, 12}).jitter, microseconds(milliseconds(3)));
    QCOMPARE(measurement(3, {20, 20, 20}).jitter, microseconds(0));
    QCOMPARE(measurement(3, {20}).jitter, microseconds(0));  // one answer: no step
    QCOMPARE(measurement(3, {}).jitter, microseconds(0));
    QCOMPARE(measurement(3, {10, 12}).jitterMs(), 2);
    // One lost of three is reported as 0.333 exactly, so the rate is rounded to three decimals.
    QCOMPARE(measurement(3, {10, 12}).lossRate(), 0.333);
    QCOMPARE(measurement(3, {}).lossRate(), 1.0);
    QCOMPARE(answered(5).lossRate(), 0.0);
  }

  // What a session request reports: every measured node of the region, the preferred one first,
  // then the back end's order; nodes never measured are left out.
  void sessionProbesOrder_data() {
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<Measured>("measured");
    QTest::addColumn<QStringList>("expected");
    const Measured all{{"a", answered(40)}, {"b", dead()}, {"c", answered(20)}};
    QTest::newRow("preferred first") << "c" << all << QStringList{"c", "a", "b"};
    QTest::newRow("the back end's first preferred") << "a" << all << QStringList{"a", "b", "c"};
    QTest::newRow("a dead node is reported too") << "b" << all << QStringList{"b", "a", "c"};
    // The preferred node has no figures and is skipped; the others follow the order a, b, c, not
    // the order they were put into the hash.
    QTest::newRow("preferred unmeasured")
        << "b" << Measured{{"c", answered(20)}, {"a", answered(30)}} << QStringList{"a", "c"};
    QTest::newRow("nothing measured") << "a" << Measured{} << QStringList{};
    QTest::newRow("another region's measurement")
        << "a" << Measured{{"x", answered(5)}, {"a", answered(9)}} << QStringList{"a"};
  }
  void sessionProbesOrder() {
    QFETCH(QString, preferred);
    QFETCH(Measured, measured);
    QFETCH(QStringList, expected);
    QStringList ids;
    for (const NodeProbe& probe : sessionProbes(preferred, {"a", "b", "c"}, measured)) {
      ids.append(probe.nodeId);
      // Compares the figures as well, so an entry with the right id but another node's measurement
      // fails.
      QCOMPARE(probe.measurement.median, measured.value(probe.nodeId).median);
    }
    QCOMPARE(ids, expected);
  }

  // The rows pin one rule: the first node is kept unless another is faster by at least 5 ms and at
  // least 20 %, both at once. The rows on either side of a limit fail if one of the two conditions
  // is dropped or its bound shifts.
  void recommendation_data() {
    QTest::addColumn<Measured>("measured");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing measured") << Measured{} << "a";
    // Without a figure for the first node there is nothing to compare with, so even 5 ms does not
    // displace it.
    QTest::newRow("first unmeasured, another fast") << Measured{{"b", answered(5)}} << "a";
    QTest::newRow("7 ms but 17.5 % faster: kept")
        << Measured{{"a", answered(40)}, {"b", answered(33)}} << "a";
    QTest::newRow("9 ms and 22.5 % faster: taken")
        << Measured{{"a", answered(40)}, {"b", answered(31)}} << "b";
    QTest::newRow("25 % but 4 ms faster: kept")
        << Measured{{"a", answered(16)}, {"b", answered(12)}} << "a";
    QTest::newRow("exactly 20 % and 5 ms: taken")
        << Measured{{"a", answered(25)}, {"b", answered(20)}} << "b";
    QTest::newRow("19 ms but 19 % faster: kept")
        << Measured{{"a", answered(100)}, {"b", answered(81)}} << "a";
    QTest::newRow("the fastest of several")
        << Measured{{"a", answered(80)}, {"b", answered(50)}, {"c", answered(30)}} << "c";
    QTest::newRow("first dead: fastest answering")
        << Measured{{"a", dead()}, {"b", answered(90)}, {"c", answered(60)}} << "c";
    QTest::newRow("first dead, others unmeasured: next in order") << Measured{{"a", dead()}} << "b";
    QTest::newRow("first and second dead: third") << Measured{{"a", dead()}, {"b", dead()}} << "c";
    QTest::newRow("all dead: the back end's first")
        << Measured{{"a", dead()}, {"b", dead()}, {"c", dead()}} << "a";
    // A single answer out of three is enough for a not to count as dead. The usual rule then
    // applies: b is 2 ms, or 5 %, faster, which is too little.
    QTest::newRow("one lost echo still answers")
        << Measured{{"a", measurement(3, {40})}, {"b", answered(38)}} << "a";
  }
  void recommendation() {
    QFETCH(Measured, measured);
    QFETCH(QString, expected);
    QCOMPARE(recommendedNode({"a", "b", "c"}, measured), expected);
  }

  // The last argument is the node to leave out. Measured nodes come first, by speed, then
  // unmeasured ones, then dead ones; with no other node the result is empty.
  void nextBest() {
    const QStringList order{"a", "b", "c"};
    QCOMPARE(nextBestNode(order, {{"a", answered(40)}, {"c", answered(30)}}, "c"), "a");
    // b comes earlier in the order but has no figures, so the measured c wins.
    QCOMPARE(nextBestNode(order, {{"a", answered(40)}, {"c", answered(30)}}, "a"), "c");
    QCOMPARE(nextBestNode(order, {{"b", dead()}}, "a"), "c");  // unmeasured before dead
    QCOMPARE(nextBestNode(order, {}, "b"), "a");
    QCOMPARE(nextBestNode({"a"}, {}, "a"), QString());
    QCOMPARE(recommendedNode({}, {}), QString());
  }

  void probesWhenNodesArriveWhileShown() {
    // Showing the window without targets starts nothing; the single round counted below comes from
    // setTargets.
    schedule->setWindowShown(true);
    schedule->setTargets(targets);
    QCOMPARE(prober->rounds.size(), 1);
    // Nodes without a probe address are left to the back end's figure.
    QCOMPARE(prober->rounds[0].size(), 2);
    QCOMPARE(prober->rounds[0][0].nodeId, "hk");
    QCOMPARE(prober->rounds[0][1].host, "node.example.test");

    QSignalSpy measured(schedule, &NodeProbeSchedule::measured);
    prober->answer("hk", {12, 14, 13});
    // Three echoes sent and none returned still make a measurement, so this node too raises the
    // measured signal.
    prober->answer("sg", {}, 3);
    prober->finish();
    QCOMPARE(measured.size(), 2);
    QCOMPARE(schedule->measurements().value("hk").medianMs(), 13);
    QVERIFY(!schedule->measurements().value("sg").answered());
    QVERIFY(!schedule->running());

    // Another region's nodes: the old figures are gone, the new ones measured at once.
    schedule->setTargets({{"kr", "198.51.100.9"}});
    QVERIFY(schedule->measurements().isEmpty());
    QCOMPARE(prober->rounds.size(), 2);
  }

  void nothingWhileHidden() {
    schedule->setRepeatInterval(milliseconds(30));
    schedule->setTargets(targets);  // a window not shown yet
    QVERIFY(prober->rounds.isEmpty());
    schedule->setWindowShown(true);
    QCOMPARE(prober->rounds.size(), 1);

    // Hidden to the tray mid-round: the round is given up, its late answers dropped.
    schedule->setWindowShown(false);
    QVERIFY(!prober->active);
    // Plays an answer that arrives after the round was given up. If the schedule still accepted
    // it, hk would show 20 ms below.
    prober->answer("hk", {20, 20, 20});
    QVERIFY(schedule->measurements().isEmpty());
    QVERIFY(!schedule->probeNow());
    QTest::qWait(120);  // several repeat intervals
    QCOMPARE(prober->rounds.size(), 1);

    // Shown again: the round cut short is due.
    schedule->setWindowShown(true);
    QCOMPARE(prober->rounds.size(), 2);
  }

  void repeatsOnlyWhileShownAndIdle() {
    schedule->setRepeatInterval(milliseconds(30));
    schedule->setWindowShown(true);
    schedule->setTargets(targets);
    prober->finish();
    QTRY_COMPARE_WITH_TIMEOUT(prober->rounds.size(), 2, 2000);  // the repeat
    // Ends the repeat round before acceleration starts, so the next check sees an idle schedule
    // and not a round being cut short.
    prober->finish();

    schedule->setAccelerating(true);
    QTest::qWait(120);
    QCOMPARE(prober->rounds.size(), 2);
    // The self-check while accelerating looks at the node in use only.
    QVERIFY(schedule->probeNow("sg"));
    QCOMPARE(prober->rounds.size(), 3);
    QCOMPARE(prober->rounds[2].size(), 1);
    QCOMPARE(prober->rounds[2][0].nodeId, "sg");
    QVERIFY(!schedule->probeNow("jp"));  // no probe address
    prober->finish();

    // The repeat that came due while accelerating runs when the tunnel is gone.
    QTest::qWait(60);
    // The due repeat is held back, not run: the count stays at 3 until acceleration ends.
    QCOMPARE(prober->rounds.size(), 3);
    schedule->setAccelerating(false);
    QCOMPARE(prober->rounds.size(), 4);
    // The held-back round covers both addressed nodes again, not just the one the self-check
    // looked at.
    QCOMPARE(prober->rounds[3].size(), 2);
  }

  // A round interrupted by acceleration counts as still due, so ending the acceleration starts the
  // second round at once, without waiting for the repeat interval.
  void accelerationCutsARoundShort() {
    schedule->setWindowShown(true);
    schedule->setTargets(targets);
    schedule->setAccelerating(true);
    QVERIFY(!prober->active);
    schedule->setAccelerating(false);
    QCOMPARE(prober->rounds.size(), 2);
  }

  void refusalIsFinal() {
    schedule->setRepeatInterval(milliseconds(30));
    schedule->setWindowShown(true);
    schedule->setTargets(targets);
    QSignalSpy refused(schedule, &NodeProbeSchedule::unavailableFound);
    prober->refuse("Permission denied");
    QCOMPARE(refused.size(), 1);
    QVERIFY(schedule->unavailable());
    QVERIFY(!schedule->probeNow());
    schedule->setTargets(targets);
    // Covers three repeat intervals. Neither the timer, nor new targets, nor an explicit request
    // may start another round after a refusal, and the signal is not raised twice.
    QTest::qWait(100);
    QCOMPARE(prober->rounds.size(), 1);
    QCOMPARE(refused.size(), 1);
  }
};

QTEST_GUILESS_MAIN(NodeProbingTest)
#include "tst_node_probing.moc"
