// Measured node latency in the window, on a scripted prober: the entries' figures, the
// recommendation that follows them (and holds during acceleration and after a manual pick), no
// measuring while hidden, a refusal, and the route self-check's dialog and report.
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "acceleration_workflow.h"
#include "node_probe_schedule.h"
#include "scripted_prober.h"
#include "self_check.h"
#include "test_data.h"
#include "test_env.h"
#include "window_harness.h"

namespace {

const QString kMeasuring = QStringLiteral("正在节点测速，可开始加速");
const QString kMeasured = QStringLiteral("节点测速完成，可开始加速");

// cs2's region, in the back end's order: hk-2, jp-1, xx-1, sg-3, kr-1, tw-1. Four get a probe
// address; sg-3 and kr-1 keep the back end's figure.
const QStringList kProbed{"hk-2", "jp-1", "xx-1", "tw-1"};

bool writeProbeData(const QString& path) {
  QJsonObject data = testdata::sampleData(WindowHarness::passwordHash());
  QJsonArray nodes = data.value("nodes").toArray();
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    QJsonObject node = nodes[i].toObject();
    const qsizetype n = kProbed.indexOf(node.value("id").toString());
    if (n >= 0) node.insert("probe_host", QStringLiteral("192.0.2.%1").arg(50 + n));
    nodes[i] = node;
  }
  data.insert("nodes", nodes);
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(data).toJson()) > 0;
}

}  // namespace

class WindowNodesTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dataDir;
  std::unique_ptr<WindowHarness> h;
  ScriptedProber* prober = nullptr;

  QComboBox* nodes() const { return h->find<QComboBox>("nodeCombo"); }
  QStringList entries() const {
    QStringList texts;
    for (int i = 0; i < nodes()->count(); ++i) texts.append(nodes()->itemText(i));
    return texts;
  }
  QString nodeStep() const { return h->flowStep("加速节点")->text(); }
  NodeProbeSchedule* schedule() const { return h->window()->nodeProbing(); }
  // Answers the round under way: each node's round trips (none: no answer), then its end.
  void answerRound(const QHash<QString, QList<int>>& answers) {
    for (auto it = answers.cbegin(); it != answers.cend(); ++it)
      prober->answer(it.key(), it.value());
    prober->finish();
  }
  QDialog* dialog() const { return h->window()->findChild<QDialog*>("selfCheckDialog"); }
  QString dialogLabel(const QString& name) const {
    return dialog()->findChild<QLabel*>(name)->text();
  }

 private slots:
  void init() {
    const QString data = dataDir.filePath("probe-data.json");
    QVERIFY(writeProbeData(data));
    h = std::make_unique<WindowHarness>(QStringList{"--data", data});
    QVERIFY(h->ready());
    h->openWindow();
    prober = new ScriptedProber;
    schedule()->setProber(prober);
  }
  void cleanup() { h.reset(); }

  void measuredEntriesAndTheRecommendation() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QCOMPARE(h->statusText(), kMeasuring);
    QVERIFY(h->button("startButton")->isEnabled());  // a start need not wait for the echoes
    QCOMPARE(prober->rounds.size(), 1);
    QStringList asked;
    for (const ProbeTarget& t : prober->rounds[0]) asked << t.nodeId;
    QCOMPARE(asked, kProbed);
    QCOMPARE(nodes()->itemText(0), QStringLiteral("香港 节点 2 · HK · 参考 38 ms"));

    // 7 ms and 17.5 % faster is noise: the back end's first stays.
    answerRound({{"hk-2", {40, 41, 39}}, {"jp-1", {33, 34, 33}}, {"xx-1", {}}, {"tw-1", {}}});
    QCOMPARE(entries(), (QStringList{
                            "香港 节点 2 · HK · 40 ms · 丢包 0%",
                            "日本东京节点 · JP · 33 ms · 丢包 0%",
                            "智能加速节点 · XX · 超时",
                            "节点-3 · SG · 未测速",
                            "首尔 测试节点 · KR · 未测速",
                            "中国台湾 智能节点 · TW · 超时",
                        }));
    QCOMPARE(nodes()->currentIndex(), 0);
    QCOMPARE(nodeStep(), QStringLiteral("加速节点\n40 ms · 智能推荐"));
    QCOMPARE(h->statusText(), kMeasured);

    // 9 ms and 22.5 % faster: taken.
    QVERIFY(schedule()->probeNow());
    answerRound({{"hk-2", {40, 40, 40}}, {"jp-1", {31, 31, 31}}});
    QCOMPARE(nodes()->currentIndex(), 1);
    QCOMPARE(nodeStep(), QStringLiteral("加速节点\n31 ms · 智能推荐"));
    QCOMPARE(h->routeCardText(), QStringLiteral("当前节点：日本东京节点 · JP"));
    QCOMPARE(h->statusText(), kMeasured);

    // The back end's first does not answer: the fastest that does, even on one echo of three.
    QVERIFY(schedule()->probeNow());
    answerRound({{"hk-2", {}}, {"jp-1", {}}, {"tw-1", {50}}});
    QCOMPARE(nodes()->currentIndex(), 5);
    QCOMPARE(nodeStep(), QStringLiteral("加速节点\n50 ms · 智能推荐"));
  }

  void accelerationAndAManualPickHoldTheChoice() {
    schedule()->setRepeatInterval(std::chrono::milliseconds(30));
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    answerRound({{"hk-2", {40, 40, 40}}, {"jp-1", {38, 38, 38}}});
    QVERIFY(h->startAcceleration());
    const int rounds = static_cast<int>(prober->rounds.size());
    QTest::qWait(150);  // several repeat intervals: none runs while accelerating
    QCOMPARE(prober->rounds.size(), rounds);

    // The self-check looks at the node in use only; whatever it finds, the choice stays.
    const QString card = h->routeCardText();
    h->button("ghostButton")->click();
    QVERIFY(h->waitFor([this, rounds] { return prober->rounds.size() == rounds + 1; }));
    QCOMPARE(prober->rounds.last().size(), 1);
    QCOMPARE(prober->rounds.last()[0].nodeId, QStringLiteral("hk-2"));
    answerRound({{"hk-2", {}}, {"jp-1", {5, 5, 5}}});
    QCOMPARE(nodes()->currentIndex(), 0);
    QCOMPARE(h->routeCardText(), card);

    // Stopped: the repeat that came due runs, and the recommendation follows it again.
    h->button("secondaryButton")->click();  // stop while accelerating
    QVERIFY(h->waitFor([this, rounds] { return prober->rounds.size() == rounds + 2; }));
    answerRound({{"hk-2", {40, 40, 40}}, {"jp-1", {5, 5, 5}}});
    QCOMPARE(nodes()->currentIndex(), 1);

    // Picked by hand: kept against any figures.
    nodes()->setCurrentIndex(3);
    QVERIFY(schedule()->probeNow());
    answerRound({{"hk-2", {2, 2, 2}}, {"jp-1", {}}});
    QCOMPARE(nodes()->currentIndex(), 3);
    QCOMPARE(nodeStep(), QStringLiteral("加速节点\n未测速 · 手动选择"));
  }

  // The round that comes due once an interrupted tunnel has gone updates the figures, never the
  // interruption's route texts, nor the choice under them.
  void anInterruptionKeepsItsTexts() {
    schedule()->setRepeatInterval(std::chrono::milliseconds(30));  // due while accelerating
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    answerRound({{"hk-2", {40, 40, 40}}});
    h->service().setStatsBody(
        R"({"state":"accelerating","handshake_age_ms":1000,"rx_bytes":10,"tx_bytes":10})");
    QVERIFY(h->startAcceleration());
    const int rounds = static_cast<int>(prober->rounds.size());
    setControlSocket(h->tempPath() + "/absent.sock");
    h->window()->acceleration()->pollStats();
    QVERIFY(h->waitFor([this] { return h->label("routeCard")->property("interrupted").toBool(); }));
    QVERIFY(h->waitFor([this, rounds] { return prober->rounds.size() == rounds + 1; }));
    const QString card = h->routeCardText();
    const QString step = nodeStep();
    answerRound({{"hk-2", {}}, {"jp-1", {9, 9, 9}}});
    QCOMPARE(nodes()->itemText(1), QStringLiteral("日本东京节点 · JP · 9 ms · 丢包 0%"));
    QCOMPARE(nodes()->currentIndex(), 0);
    QCOMPARE(h->routeCardText(), card);
    QCOMPARE(nodeStep(), step);
  }

  void hiddenWindowMeasuresNothing() {
    QVERIFY(h->signIn());
    h->window()->hide();  // to the tray
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(prober->rounds.isEmpty());
    h->window()->show();
    QCOMPARE(prober->rounds.size(), 1);
    h->window()->hide();
    QVERIFY(!prober->active);  // the round is given up
    prober->answer("hk-2", {3, 3, 3});
    QCOMPARE(nodes()->itemText(0), QStringLiteral("香港 节点 2 · HK · 参考 38 ms"));
  }

  void refusedEchoesKeepTheBackEndsFigures() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    prober->refuse("Permission denied");
    QCOMPARE(h->statusText(), QStringLiteral("本机不允许发送测速报文，节点延迟为服务器参考值"));
    QCOMPARE(h->label("statusLabel")->toolTip(), QStringLiteral("Permission denied"));
    QCOMPARE(nodes()->itemText(0), QStringLiteral("香港 节点 2 · HK · 参考 38 ms"));
    QCOMPARE(nodeStep(), QStringLiteral("加速节点\n参考 38 ms · 智能推荐"));
  }

  void selfCheckReportsEachStepAndCopiesNoSecret() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    answerRound({{"hk-2", {20, 20, 20}}});
    QVERIFY(h->startAcceleration());
    const int rounds = static_cast<int>(prober->rounds.size());

    h->button("ghostButton")->click();
    QVERIFY(dialog() && dialog()->isVisible());
    QVERIFY(h->waitFor([this, rounds] { return prober->rounds.size() == rounds + 1; }));
    prober->answer("hk-2", {21, 60}, 3);
    prober->finish();
    auto* copy = dialog()->findChild<QPushButton*>("copyDiagnosticsButton");
    QVERIFY(h->waitFor([copy] { return copy->isEnabled(); }));

    QCOMPARE(dialogLabel("selfCheckOutcome0"), QStringLiteral("正常"));
    QCOMPARE(dialogLabel("selfCheckFinding0"), QStringLiteral("运行中，正在加速"));
    QCOMPARE(dialogLabel("selfCheckOutcome1"), QStringLiteral("正常"));
    QCOMPARE(dialogLabel("selfCheckOutcome2"), QStringLiteral("正常"));
    // The service has no statistics here: the node's own address, by ICMP, and it says so.
    QCOMPARE(dialogLabel("selfCheckFinding2"),
             QStringLiteral(
                 "节点地址 192.0.2.50（ICMP，不经隧道）：延迟 41 ms，2/3 个回显有应答，丢包 33%"));
    QVERIFY(!dialogLabel("selfCheckOutcome3").isEmpty());
    QVERIFY(dialogLabel("selfCheckOutcome3") != QStringLiteral("检查中"));

    copy->click();
    const QString report = QGuiApplication::clipboard()->text();
    QVERIFY2(report.contains(QStringLiteral("加速服务：正常")), qPrintable(report));
    QVERIFY(report.contains(QStringLiteral("加速节点：正常")));
    QVERIFY(report.contains(QStringLiteral("节点：香港 节点 2 · HK\n")));
    QVERIFY(report.contains(QStringLiteral("延迟 41 ms，2/3 个回显有应答，丢包 33%")));
    QVERIFY(report.contains(QStringLiteral("Counter-Strike 2")));
    // No secret of the run: the tunnel's keys, the password, nor anything shaped like a token
    // or key (a long run of Base64 or hex characters).
    const QJsonObject document = h->startDocuments().value(0);
    QVERIFY(!document.value("private_key").toString().isEmpty());
    for (const char* key : {"private_key", "server_public_key"})
      QVERIFY2(!report.contains(document.value(key).toString()), key);
    QVERIFY(!report.contains(testdata::kPassword));
    const QRegularExpression tokenLike(QStringLiteral("[A-Za-z0-9+/=_.-]{20,}"));
    QVERIFY2(!tokenLike.match(report).hasMatch(), qPrintable(tokenLike.match(report).captured()));
  }

  // While the service probes the tunnel, the tunnel's row is that probe, asked for afresh: an
  // answer passes with its figures, and the node's row is the node through the tunnel; a probe
  // silent for 5 s fails the tunnel however fresh the handshake and the traffic, and the node's
  // row is its address by ICMP, said as such.
  void selfCheckAsksTheTunnelsProbe_data() {
    QTest::addColumn<int>("answerAgeMs");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("tunnelOutcome");
    QTest::addColumn<QString>("tunnel");
    QTest::newRow("probe answered")
        << 400 << "经加速隧道测得（隧道内地址 10.77.0.1）：延迟 20 ms · 抖动 1 ms · 丢包 0%"
        << "正常"
        << "隧道内探测有应答：延迟 20 ms · 抖动 1 ms · 丢包 0%";
    QTest::newRow("probe silent for 5 s")
        << 5'000 << "节点地址 192.0.2.50（ICMP，不经隧道）：延迟 20 ms，3/3 个回显有应答，丢包 0%"
        << "异常"
        << "隧道内探测已 5 秒无应答，隧道不通";
  }
  void selfCheckAsksTheTunnelsProbe() {
    QFETCH(int, answerAgeMs);
    QFETCH(QString, node);
    QFETCH(QString, tunnelOutcome);
    QFETCH(QString, tunnel);
    const bool answering = answerAgeMs < 3000;
    QByteArray stats = R"({"state":"accelerating","handshake_age_ms":2000,"rx_bytes":90000,)"
                       R"("tx_bytes":40000,"probe":{"target":"10.77.0.1","sent":60,"answered":)";
    stats += answering ? R"(60,"rtt_ms":20.4,"rtt_p50_ms":20.1,"jitter_ms":1.2,"loss_10s":0.000,)"
                       : R"(55,"rtt_ms":20.4,"rtt_p50_ms":20.1,"jitter_ms":1.2,"loss_10s":0.500,)";
    stats += R"("loss_60s":0.050,"last_answer_age_ms":)" + QByteArray::number(answerAgeMs) + "}}";
    h->service().setStatsBody(stats);
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    answerRound({{"hk-2", {20, 20, 20}}});
    QVERIFY(h->startAcceleration());
    const qsizetype rounds = prober->rounds.size();

    h->button("ghostButton")->click();
    if (!answering) {
      QVERIFY(h->waitFor([&] { return prober->rounds.size() == rounds + 1; }));
      prober->answer("hk-2", {20, 20, 20});
      prober->finish();
    }
    auto* copy = dialog()->findChild<QPushButton*>("copyDiagnosticsButton");
    QVERIFY(h->waitFor([copy] { return copy->isEnabled(); }));
    QCOMPARE(prober->rounds.size(), rounds + (answering ? 0 : 1));  // no echo when it answered
    QCOMPARE(dialogLabel("selfCheckOutcome2"), QStringLiteral("正常"));
    QCOMPARE(dialogLabel("selfCheckFinding2"), node);
    QCOMPARE(dialogLabel("selfCheckOutcome3"), tunnelOutcome);
    QCOMPARE(dialogLabel("selfCheckFinding3"), tunnel);
    QCOMPARE(dialogLabel("selfCheckSummary").startsWith(QStringLiteral("检查完成，线路正常")),
             answering);
  }

  void selfCheckWithoutProbeAddressOrSignIn() {
    h->button("ghostButton")->click();
    auto* copy = dialog()->findChild<QPushButton*>("copyDiagnosticsButton");
    QVERIFY(h->waitFor([copy] { return copy->isEnabled(); }));
    QCOMPARE(dialogLabel("selfCheckOutcome0"), QStringLiteral("正常"));
    QCOMPARE(dialogLabel("selfCheckFinding1"), QStringLiteral("未登录"));
    QCOMPARE(dialogLabel("selfCheckFinding2"), QStringLiteral("未选择节点"));
    QCOMPARE(dialogLabel("selfCheckFinding3"), QStringLiteral("未在加速"));

    // The service gone: its step fails with the reason, and the steps after it still run.
    setControlSocket(h->tempPath() + "/absent.sock");
    h->button("ghostButton")->click();
    QVERIFY(h->waitFor([this, copy] {
      return copy->isEnabled() && dialogLabel("selfCheckOutcome0") == QStringLiteral("异常");
    }));
    // No code in what the user reads: it is in the tool tip and the copied report.
    QVERIFY(!dialogLabel("selfCheckFinding0").contains(QStringLiteral("service_not_running")));
    QCOMPARE(h->window()->findChild<QLabel*>("selfCheckFinding0")->toolTip(),
             QStringLiteral("service_not_running"));
    QVERIFY(h->window()->findChild<SelfCheck*>()->report().contains(
        QStringLiteral("（service_not_running）")));
    QCOMPARE(dialogLabel("selfCheckFinding3"), QStringLiteral("未在加速"));
  }

  // The recommended node carries a mark in the list, the others none; a node measured nowhere
  // says so rather than showing an invented figure.
  void theRecommendedNodeIsMarked() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(nodes()->count() > 2);
    for (int row = 0; row < nodes()->count(); ++row) {
      const bool marked = !nodes()->itemIcon(row).isNull();
      QCOMPARE(marked, row == 0);
      QCOMPARE(nodes()->itemData(row, Qt::ToolTipRole).toString(),
               row == 0 ? QStringLiteral("推荐") : QString());
    }
    QVERIFY(nodes()->itemText(1).endsWith(QStringLiteral(" · 未测速")));  // no score
  }
};

QUORVANE_WINDOW_TEST_MAIN(WindowNodesTest)
#include "tst_window_nodes.moc"
