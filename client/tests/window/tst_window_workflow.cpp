// The acceleration workflow end to end: key pair, session, tunnel document, service requests,
// rollback, stop, self-check, failures and late replies.
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <csignal>

#include "acceleration_workflow.h"
#include "api_client.h"
#include "game_choice.h"
#include "path_history_graph.h"
#include "test_env.h"
#include "window_harness.h"

namespace {

constexpr quint16 kStatus = 1;
constexpr quint16 kStart = 2;
constexpr quint16 kStop = 3;

const QString kBeta = QStringLiteral("正在加速 · 智能分流 Beta（仅游戏流量）");
// The global mode names the node the traffic goes through (pubg's is shown as "智能节点").
const QString kGlobal = QStringLiteral("正在加速 · 全局模式（全部 IPv4 流量经智能节点）");
const QString kSplit = QStringLiteral("正在加速 · 游戏分流模式");
const QString kIdle = QStringLiteral("当前未加速");
// Nodes listed, none with a probe address in the test data: nothing measured.
const QString kNodesListed = QStringLiteral("节点已就绪，延迟为服务器参考值，可开始加速");
const QString kNodeSilent = QStringLiteral("加速节点无响应，请更换节点或检查网络");
const QString kInterrupted = QStringLiteral("加速已中断：加速服务已停止");
const QString kLapsed = QStringLiteral("会员已过期，请续费后加速");
const QString kCs2Route = QStringLiteral("当前节点：香港 节点 2 · HK · 加速 IP：203.0.113.7");

void touchMarker() {
  QFile marker(QCoreApplication::applicationDirPath() + QStringLiteral("/force-full-tunnel"));
  QVERIFY(marker.open(QIODevice::WriteOnly));
}

QJsonArray oneNode() {
  return {QJsonObject{{"id", "late"}, {"name", "Late Node"}, {"location", "hk"}, {"score", 9}}};
}

}  // namespace

class WindowWorkflowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<WindowHarness> h;

  QPushButton* start() const { return h->button("startButton"); }
  QPushButton* stop() const { return h->button("secondaryButton"); }
  bool stopOffered() const { return stop()->isEnabled() && stop()->text() == u"停止加速"; }
  QPushButton* launch() const { return h->button("launchButton"); }
  QComboBox* nodes() const { return h->find<QComboBox>("nodeCombo"); }
  QComboBox* regions() const { return h->find<QComboBox>("regionCombo"); }

 private slots:
  void init() {
    h = std::make_unique<WindowHarness>();
    QVERIFY(h->ready());
    h->openWindow();
  }
  void cleanup() { h.reset(); }

  void gameWhileSignedOutAsksForSignIn() {
    // Nothing is asked of the back end for a signed-out user; the member card says why, once.
    QVERIFY(h->waitForGames());
    const QString status = h->statusText();
    h->clickTile(0);
    QCOMPARE(h->accountText(), QStringLiteral("请先登录，再开始加速"));
    QCOMPARE(h->window()->focusWidget(), h->find<QLineEdit>("accountInput"));
    QCOMPARE(h->statusText(), status);
    QTest::qWait(200);  // a refused region request would write its own text somewhere
    QCOMPARE(h->accountText(), QStringLiteral("请先登录，再开始加速"));
    QCOMPARE(h->statusText(), status);
    QVERIFY(!start()->isEnabled());
    QCOMPARE(regions()->count(), 0);
    QCOMPARE(h->pairsmithRuns(), 0);
  }

  void noStartWithoutNode() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("pubg"));
    QCOMPARE(h->statusText(), kNodesListed);
    // The node request for the other region fails: no node, so no start is offered.
    h->backend().stop();
    regions()->setCurrentIndex(1);
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("读取加速节点失败"); }));
    QCOMPARE(nodes()->count(), 0);
    QVERIFY(!start()->isEnabled());
    QCOMPARE(h->pairsmithRuns(), 0);
  }

  void keyPairFailuresStopTheStart_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("status");
    QTest::newRow("missing") << int(Pairsmith::Missing)
                             << QStringLiteral("无法生成隧道密钥，请重新安装客户端");
    QTest::newRow("exit code 1") << int(Pairsmith::Failing)
                                 << QStringLiteral("无法生成隧道密钥，请重新安装客户端");
    QTest::newRow("empty private key")
        << int(Pairsmith::Incomplete) << QStringLiteral("隧道密钥生成失败");
  }
  void keyPairFailuresStopTheStart() {
    QFETCH(int, kind);
    QFETCH(QString, status);
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    h->usePairsmith(Pairsmith(kind));
    start()->click();
    QVERIFY(h->waitFor([&] { return h->statusText() == status; }));
    QTest::qWait(200);
    QCOMPARE(h->statusText(), status);  // no session was asked for
    QVERIFY(start()->isEnabled());
    QVERIFY(h->service().requests().isEmpty());
  }

  void acceleratingStates_data() {
    QTest::addColumn<QString>("slug");
    QTest::addColumn<bool>("marker");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("routeMode");  // empty: absent from the document
    QTest::addColumn<QString>("routeCard");
    QTest::addColumn<QString>("nodeStep");
    QTest::addColumn<QString>("serverStep");
    QTest::newRow("game processes: split beta")
        << "cs2" << false << kBeta << "process-beta"
        << "当前节点：香港 节点 2 · HK · 加速 IP：203.0.113.7"
        << "加速节点\nHK · 已连接"
        << "游戏服务器\n香港区";
    QTest::newRow("marker file: no forced mode")
        << "cs2" << true << kSplit << ""
        << "当前节点：香港 节点 2 · HK · 加速 IP：203.0.113.7"
        << "加速节点\nHK · 已连接"
        << "游戏服务器\n香港区";
    // pubg: no processes, rules "global-fallback", a node without location or egress address.
    QTest::newRow("global fallback") << "pubg" << false << kGlobal << ""
                                     << "当前节点：智能节点 · 加速 IP：分配中"
                                     << "加速节点\n · 已连接"
                                     << "游戏服务器\n亚服";
    QTest::newRow("plain split") << "gta5-enhanced" << false << kSplit << ""
                                 << "当前节点：香港 节点 2 · HK · 加速 IP：203.0.113.7"
                                 << "加速节点\nHK · 已连接"
                                 << "游戏服务器\n北美";
  }
  void acceleratingStates() {
    QFETCH(QString, slug);
    QFETCH(bool, marker);
    QFETCH(QString, status);
    QFETCH(QString, routeMode);
    QFETCH(QString, routeCard);
    QFETCH(QString, nodeStep);
    QFETCH(QString, serverStep);
    if (marker) touchMarker();
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame(slug));
    QVERIFY(h->startAcceleration());

    QCOMPARE(h->statusText(), status);
    QCOMPARE(h->routeCardText(), routeCard);
    QCOMPARE(h->flowStep("加速节点")->text(), nodeStep);
    QCOMPARE(h->flowStep("游戏服务器")->text(), serverStep);
    QVERIFY(!start()->isEnabled());
    QVERIFY(stop()->isEnabled());
    QVERIFY(launch()->isEnabled());
    QCOMPARE(h->service().operations(), QList<quint16>{kStart});
    QCOMPARE(QSettings().value("games/recent").toStringList(), QStringList{slug});

    // The document holds the private key of this run's pair and the session's members the
    // service reads, nothing else of the session.
    const QJsonObject document = h->startDocuments().value(0);
    QCOMPARE(document.value("private_key").toString(),
             h->lastKeyPair().value("private_key").toString());
    QVERIFY(!document.contains("session_id"));
    QVERIFY(!document.contains("egress_ip"));
    QCOMPARE(document.value("endpoint").toString(), QStringLiteral("127.0.0.1:51820"));
    QCOMPARE(document.value("allowed_ips").toArray(), QJsonArray{"10.0.0.0/8"});
    QCOMPARE(document.value("route_mode").toString(), routeMode);
    QCOMPARE(document.contains("route_mode"), !routeMode.isEmpty());
    if (slug == "cs2") QCOMPARE(document.value("game_processes").toArray(), QJsonArray{"cs2.exe"});
  }

  void realPairsmithKeysReachTheDocument() {
    if (!QFile::exists(QStringLiteral(QUORVANE_PAIRSMITH_PATH))) QSKIP("pairsmith is not built");
    h->usePairsmith(Pairsmith::Real);
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(h->startAcceleration());
    const QByteArray key = QByteArray::fromBase64(
        h->startDocuments().value(0).value("private_key").toString().toLatin1());
    QCOMPARE(key.size(), 32);
  }

  void recentListAcrossStarts() {
    QVERIFY(h->signIn());
    const QStringList eight{"a", "b", "c", "d", "e", "f", "g", "h"};
    const QList<std::pair<QStringList, QStringList>> cases{
        {eight, {"cs2", "a", "b", "c", "d", "e", "f", "g"}},   // front, cap 8
        {{"a", "b", "cs2", "c"}, {"cs2", "a", "b", "c"}},      // moved, same length
        {{"cs2", "a", "cs2", "b", "cs2"}, {"cs2", "a", "b"}},  // duplicates removed
    };
    for (const auto& [before, after] : cases) {
      QSettings().setValue("games/recent", before);
      QVERIFY(h->chooseGame("cs2"));
      QVERIFY(h->startAcceleration());
      QCOMPARE(QSettings().value("games/recent").toStringList(), after);
      stop()->click();
      QVERIFY(h->waitFor([this] { return start()->isEnabled(); }));
    }
  }

  // Every way a start can fail: after the rollback the reason stays in the status line, the
  // session is closed, and a stop follows unless the refusing tunnel is someone else's.
  void failedStartKeepsItsReason_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QList<quint16>>("operations");
    QTest::newRow("no service")
        << "absent"
        << "本地隧道启动失败：后台加速服务未运行，请以管理员身份重新安装或重启加速服务"
        << "service_not_running" << QList<quint16>{};
    QTest::newRow("access denied") << "denied"
                                   << "本地隧道启动失败：加速服务拒绝了当前用户的请求"
                                   << "access_denied" << QList<quint16>{};
    QTest::newRow("error code")
        << "create_adapter_failed_5"
        << "本地隧道启动失败：无法创建加速虚拟网卡，请以管理员身份重新安装或重启加速服务"
        << "create_adapter_failed_5" << QList<quint16>{kStart, kStop};
    QTest::newRow("unknown code") << "brand_new_failure"
                                  << "本地隧道启动失败：服务拒绝了请求，请稍后重试"
                                  << "brand_new_failure" << QList<quint16>{kStart, kStop};
    QTest::newRow("another controller's tunnel")
        << "tunnel_already_running"
        << "本地隧道启动失败：已有其他程序的加速隧道在运行，请先关闭其他加速程序"
        << "tunnel_already_running" << QList<quint16>{kStart};
  }
  void failedStartKeepsItsReason() {
    QFETCH(QString, failure);
    QFETCH(QString, status);
    QFETCH(QString, code);
    QFETCH(QList<quint16>, operations);
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    if (failure == "absent")
      setControlSocket(h->tempPath() + "/absent.sock");
    else if (failure == "denied")
      h->service().denyAccess(true);
    else if (failure == "tunnel_already_running")
      h->service().setAccelerating(true);
    else
      h->service().refuseStarts(failure.toLatin1());
    start()->click();
    QVERIFY(h->waitFor([this] { return h->statusText().endsWith("正在撤销会话…"); }));
    QVERIFY(h->waitFor([this] { return start()->isEnabled(); }));
    QCOMPARE(h->statusText(), status);
    QTest::qWait(200);  // the rollback's own stop has been answered: the reason is still there
    QCOMPARE(h->statusText(), status);
    // The code is in the tool tip, whole.
    QVERIFY2(h->label("statusLabel")->toolTip().endsWith("（" + code + "）"),
             qPrintable(h->label("statusLabel")->toolTip()));
    QVERIFY(h->window()->acceleration()->sessionId().isEmpty());
    QCOMPARE(h->service().operations(), operations);
    QVERIFY(!stop()->isEnabled());
    QVERIFY(!launch()->isEnabled());
    QVERIFY(QSettings().value("games/recent").toStringList().isEmpty());
    QVERIFY(h->window()->balloons.isEmpty());
  }

  void rollbackRefusedByTheBackEndKeepsTheSession() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    // The back end goes away while the service refuses the tunnel: the rollback cannot reach it.
    const qint64 backEnd = h->backend().pid();
    h->service().onStart([backEnd] { ::kill(pid_t(backEnd), SIGKILL); });
    h->service().refuseStarts("invalid_tunnel_config");
    start()->click();
    QVERIFY(h->waitFor(
        [this] { return h->statusText().endsWith(QStringLiteral("；停止加速会话失败")); }));
    QVERIFY(h->statusText().startsWith(QStringLiteral("本地隧道启动失败：加速会话的隧道配置无效")));
    // sessionId is kept: start stays off so no second session can orphan it; stop asks again.
    QVERIFY(!start()->isEnabled());
    QVERIFY(stop()->isEnabled());
    QVERIFY(!launch()->isEnabled());
    h->service().clearRequests();
    stop()->click();
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("停止加速会话失败"); }));
    QCOMPARE(h->service().operations(), QList<quint16>{kStop});
    QVERIFY(!start()->isEnabled());
    // Closing the window reports the still-open session.
    h->window()->close();
    QCOMPARE(h->window()->balloons.value(0).text,
             QStringLiteral("加速仍在运行；选择“退出并停止加速”才会断开。"));
  }

  void stopWithSession() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    const QString card = h->routeCardText();
    const QString nodeStep = h->flowStep("加速节点")->text();
    QVERIFY(h->startAcceleration());
    QVERIFY(h->routeCardText() != card);
    stop()->click();
    QVERIFY(!launch()->isEnabled());
    QVERIFY(h->waitFor([this] { return h->service().operations().size() == 2; }));
    QVERIFY(h->waitFor([this] { return start()->isEnabled(); }));
    QCOMPARE(h->statusText(), kIdle);
    QVERIFY(!stop()->isEnabled());
    // The route texts return to what they said before the start.
    QCOMPARE(h->routeCardText(), card);
    QCOMPARE(h->flowStep("加速节点")->text(), nodeStep);
    // The key pair is free again: a new start with a fresh pair succeeds.
    QVERIFY(h->startAcceleration());
    QCOMPARE(h->pairsmithRuns(), 2);
  }

  // A node that answers: the status keeps the accelerating text, the route card adds the traffic
  // and the handshake.
  void liveTrafficInTheRouteCard() {
    qint64 now = 0;
    AccelerationWorkflow* flow = h->window()->acceleration();
    flow->setClock([&now] { return now; });
    flow->setStatsPollInterval(0);
    h->service().setStatsBody(
        R"({"state":"accelerating","handshake_age_ms":2500,"rx_bytes":1000,"tx_bytes":500})");
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(h->startAcceleration());
    QVERIFY(h->waitFor([this] { return h->routeCardText() == kCs2Route + "\n握手 2 秒前"; }));
    h->service().setStatsBody(
        R"({"state":"accelerating","handshake_age_ms":4500,"rx_bytes":3098152,"tx_bytes":25700})");
    now += 2000;
    flow->pollStats();
    QVERIFY(h->waitFor([this] { return h->routeCardText().contains(u"握手 4 秒前"); }));
    QCOMPARE(h->routeCardText(), kCs2Route + "\n↑ 12.3 KB/s ↓ 1.5 MB/s · 握手 4 秒前");
    QCOMPARE(h->statusText(), kBeta);
  }

  // The route card's measured path, from the statistics: the session's running time with the
  // probe's live figures (the traffic where the service knows no probe address), the history
  // graph fed with each reading, and the game server direct against accelerated only when both
  // sides answered.
  void pathFiguresInTheRouteCard_data() {
    QTest::addColumn<QByteArray>("measured");  // the statistics' members after the counters
    QTest::addColumn<QString>("lines");        // the card after the route
    QTest::addColumn<bool>("graphShown");
    QTest::addColumn<std::optional<float>>("latestRtt");  // the graph's newest second
    const QByteArray answering =
        R"("probe":{"target":"10.77.0.1","sent":754,"answered":754,"rtt_ms":20.4,)"
        R"("rtt_p50_ms":20.1,"jitter_ms":1.2,"loss_10s":0.000,"loss_60s":0.000,)"
        R"("last_answer_age_ms":340})";
    const QString live = QStringLiteral("已加速 12:34 · 延迟 20 ms · 抖动 1 ms · 丢包 0%");
    QTest::newRow("probe answering") << answering << live << true << std::optional<float>(20.4f);
    QTest::newRow("game server answers both ways")
        << answering + R"(,"game_paths":[{"destination":"203.0.113.10",)"
                       R"("tunnel":{"rtt_ms":61.0,"loss":0.000,"samples":40},)"
                       R"("direct":{"rtt_ms":148.2,"loss":0.050,"samples":40}}])"
        << live + QStringLiteral("\n直连 148 ms（丢包 5%）→ 加速 61 ms（丢包 0%）") << true
        << std::optional<float>(20.4f);
    QTest::newRow("direct side unanswered")
        << answering + R"(,"game_paths":[{"destination":"203.0.113.10",)"
                       R"("tunnel":{"rtt_ms":61.0,"loss":0.000,"samples":40},)"
                       R"("direct":{"loss":1.000,"samples":40}}])"
        << live << true << std::optional<float>(20.4f);
    QTest::newRow("game server measured through the tunnel only")
        << answering + R"(,"game_paths":[{"destination":"203.0.113.10",)"
                       R"("tunnel":{"rtt_ms":61.0,"loss":0.000,"samples":40}}])"
        << live << true << std::optional<float>(20.4f);
    QTest::newRow("probe silent")
        << QByteArray(R"("probe":{"target":"10.77.0.1","sent":754,"answered":700,"rtt_ms":20.4,)"
                      R"("rtt_p50_ms":20.1,"jitter_ms":1.2,"loss_10s":0.500,"loss_60s":0.080,)"
                      R"("last_answer_age_ms":5000})")
        // Silent since the first reading, 12 minutes ago: the switch is offered.
        << QStringLiteral(
               "已加速 12:34 · 延迟 超时 · 丢包 50%\n"
               "节点持续无响应，可一键切换到同区域的其他节点")
        << true << std::optional<float>();
    QTest::newRow("no probe address")
        << QByteArray(R"("game_paths":[])") << QStringLiteral("↑ 0 B/s ↓ 0 B/s · 握手 2 秒前")
        << false << std::optional<float>();
  }
  void pathFiguresInTheRouteCard() {
    QFETCH(QByteArray, measured);
    QFETCH(QString, lines);
    QFETCH(bool, graphShown);
    QFETCH(std::optional<float>, latestRtt);
    qint64 now = 0;
    AccelerationWorkflow* flow = h->window()->acceleration();
    flow->setClock([&now] { return now; });
    flow->setStatsPollInterval(0);
    h->service().setStatsBody(
        R"({"state":"accelerating","handshake_age_ms":2500,"rx_bytes":1000,"tx_bytes":500,)" +
        measured + "}");
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(h->startAcceleration());
    QVERIFY(h->waitFor([this] { return h->routeCardText().startsWith(kCs2Route + "\n"); }));
    now += 12 * 60'000 + 34'000;
    flow->pollStats();
    // The figures are written with no-break spaces inside each figure, so a narrow card wraps
    // only between them; read as plain text they are the table's.
    const auto shown = [&] { return QString(h->routeCardText()).replace(QChar::Nbsp, u' '); };
    QVERIFY2(h->waitFor([&] { return shown() == kCs2Route + "\n" + lines; }),
             qPrintable(h->routeCardText()));
    for (const QString& line : h->routeCardText().split(u'\n')) {
      if (!line.startsWith(QStringLiteral("已加速"))) continue;
      for (const QString& figure : line.split(QStringLiteral(" · ")))
        QVERIFY2(!figure.contains(u' '), qPrintable(figure));
    }
    auto* graph = h->find<PathHistoryGraph>("pathHistoryGraph");
    QCOMPARE(graph->isVisible(), graphShown);
    if (graphShown) {
      QCOMPARE(graph->history().size(), PathHistory::kSeconds);  // 12:34 of them, the last 5 min
      const PathSample& latest = graph->history().sample(graph->history().size() - 1);
      QCOMPARE(latest.rttMs, latestRtt);
      QVERIFY(latest.measured());
    }

    // Stopped: the graph goes with the tunnel.
    stop()->click();
    QVERIFY(h->waitFor([graph] { return !graph->isVisible(); }));
    QVERIFY(graph->history().isEmpty());
  }

  // A service whose tunnel never completes a handshake: 10 s after the start the status says the
  // node does not answer, never that it accelerates, and the route card says how to change the
  // node; stop and the node list stay usable, and the next start goes through the chosen node.
  void silentNodeWarning() {
    qint64 now = 0;
    AccelerationWorkflow* flow = h->window()->acceleration();
    flow->setClock([&now] { return now; });
    flow->setStatsPollInterval(0);
    h->service().setStatsBody(
        R"({"state":"accelerating","handshake_age_ms":null,"rx_bytes":0,"tx_bytes":296})");
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(h->startAcceleration());
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("正在连接加速节点…"); }));
    QCOMPARE(h->routeCardText(), kCs2Route + "\n等待握手");

    now = 10'000;
    flow->pollStats();
    QVERIFY(h->waitFor([this] { return h->statusText() == kNodeSilent; }));
    QCOMPARE(h->routeCardText(),
             kCs2Route + "\n↑ 0 B/s ↓ 0 B/s · 握手超时\n请先停止加速，再从节点列表中选择其他节点");
    QVERIFY(h->label("routeCard")->property("silent").toBool());
    QCOMPARE(h->flowStep("加速节点")->text(), QStringLiteral("加速节点\n无响应"));
    QVERIFY(stop()->isEnabled());
    QVERIFY(nodes()->isEnabled());
    QVERIFY(nodes()->count() > 1);

    // A handshake at last: the warning goes; without one again, it comes back.
    h->service().setStatsBody(
        R"({"state":"accelerating","handshake_age_ms":800,"rx_bytes":92,"tx_bytes":444})");
    now += 2000;
    flow->pollStats();
    QVERIFY(h->waitFor([this] { return h->statusText() == kBeta; }));
    QVERIFY(!h->label("routeCard")->property("silent").toBool());
    QCOMPARE(h->flowStep("加速节点")->text(), QStringLiteral("加速节点\nHK · 已连接"));
    h->service().setStatsBody(
        R"({"state":"accelerating","handshake_age_ms":180500,"rx_bytes":92,"tx_bytes":592})");
    now += 2000;
    flow->pollStats();
    QVERIFY(h->waitFor([this] { return h->statusText() == kNodeSilent; }));
    QVERIFY(h->label("routeCard")->property("silent").toBool());

    // The node change: another node in the list, stop, start.
    nodes()->setCurrentIndex(1);
    const QString other =
        QStringLiteral("当前节点：%1").arg(nodes()->itemData(1, Qt::UserRole + 2).toString());
    QVERIFY(!kCs2Route.startsWith(other));
    stop()->click();
    QVERIFY(h->waitFor([this] { return start()->isEnabled(); }));
    QVERIFY(h->routeCardText().startsWith(other));
    QVERIFY(!h->label("routeCard")->property("silent").toBool());
    QVERIFY(h->startAcceleration());
    QCOMPARE(h->startDocuments().size(), 2);
    QVERIFY(h->routeCardText().startsWith(other));
  }

  void selfCheckFindsATunnelLeftRunning() {
    h->service().setAccelerating(true);
    h->button("ghostButton")->click();
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("正在加速"); }));
    QVERIFY(stop()->isEnabled());
    QVERIFY(!start()->isEnabled());

    stop()->click();
    QVERIFY(h->waitFor([this] { return h->statusText() == kIdle; }));
    QVERIFY(!stop()->isEnabled());
    QVERIFY(!h->service().accelerating());
    QCOMPARE(h->service().operations(), (QList<quint16>{kStatus, kStop}));
    QTest::qWait(200);  // no back-end stop follows without a session
    QCOMPARE(h->statusText(), kIdle);
  }

  void selfCheckTexts() {
    h->service().setStatusBody(R"({"state":"degraded"})");
    h->button("ghostButton")->click();
    QVERIFY(h->waitFor(
        [this] { return h->statusText() == QStringLiteral(R"({"state":"degraded"})"); }));

    h->service().setStatusBody({});
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    h->button("ghostButton")->click();
    QVERIFY(h->waitFor([this] { return h->statusText() == kIdle; }));
    QVERIFY(start()->isEnabled());  // signed in and a game chosen

    setControlSocket(h->tempPath() + "/absent.sock");
    h->button("ghostButton")->click();
    QVERIFY(h->waitFor([this] {
      return h->statusText() ==
             QStringLiteral("后台加速服务未运行，请以管理员身份重新安装或重启加速服务");
    }));
    QCOMPARE(h->label("statusLabel")->toolTip(),
             QStringLiteral("后台加速服务未运行，请以管理员身份重新安装或重启加速服务"
                            "（service_not_running）"));
    QVERIFY(start()->isEnabled());  // buttons untouched
  }

  void unexpectedStartAnswerStillCounts() {
    // A start answered with a body that names neither state is a success all the same.
    h->service().setStartBody(R"({"note":"up"})");
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("gta5-enhanced"));
    start()->click();
    QVERIFY(h->waitFor([this] { return launch()->isEnabled(); }));
    QCOMPARE(h->statusText(), kSplit);
    QVERIFY(!start()->isEnabled());
    QCOMPARE(QSettings().value("games/recent").toStringList(), QStringList{"gta5-enhanced"});
  }

  void requestFailedWhileSignedOutAndIn() {
    // Signed out: the message goes to the account label.
    h->find<QLineEdit>("accountInput")->setText(testdata::kTrialAccount);
    h->find<QLineEdit>("passwordInput")->setText("wrong");
    h->button("loginButton")->click();
    QVERIFY(!h->button("loginButton")->isEnabled());
    QVERIFY(h->waitFor([this] { return h->accountText() == QStringLiteral("账号或密码错误"); }));
    QVERIFY(h->button("loginButton")->isEnabled());

    // Signed in: the node list's failure goes to the status line, and start waits for a node.
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("pubg"));
    QVERIFY(start()->isEnabled());
    h->backend().stop();
    auto* regionBox = h->find<QComboBox>("regionCombo");
    QVERIFY(regionBox->count() > 1);
    regionBox->setCurrentIndex(1);
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("读取加速节点失败"); }));
    QVERIFY(!start()->isEnabled());
    h->clickTile(2);
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("读取游戏区服失败"); }));
    QVERIFY(!start()->isEnabled());  // no region
    QCOMPARE(h->accountText(), QStringLiteral("账号：trial@example.com"));
  }

  // Every text a phase owns (status line, route card, flow steps, the secondary button) is set
  // by that phase: nothing of the one before outlives it. Idle rows are compared with the texts
  // the same choice showed before the start.
  void ownedTextsFollowThePhase_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("routeCard");  // empty: as before the start
    QTest::addColumn<QString>("nodeStep");   // empty: as before the start
    QTest::newRow("stopped") << "stop" << kIdle << QString() << QString();
    QTest::newRow("start cancelled while the service holds it")
        << "cancel" << QStringLiteral("已取消加速") << QString() << QString();
    QTest::newRow("interrupted by a stopped service")
        << "dead service" << kInterrupted << kInterrupted << QStringLiteral("加速节点\n已断开");
    QTest::newRow("node silent by its traffic")
        << "silent traffic" << kNodeSilent
        << kCs2Route + "\n↑ 100 B/s ↓ 0 B/s · 握手 1 秒前\n请先停止加速，再从节点列表中选择其他节点"
        << QStringLiteral("加速节点\n无响应");
    QTest::newRow("region list failed") << "regions failed" << QStringLiteral("读取游戏区服失败")
                                        << QStringLiteral("加速线路：读取失败，请重新选择游戏")
                                        << QStringLiteral("加速节点\n读取失败");
  }
  void ownedTextsFollowThePhase() {
    QFETCH(QString, scenario);
    QFETCH(QString, status);
    QFETCH(QString, routeCard);
    QFETCH(QString, nodeStep);
    qint64 now = 0;
    AccelerationWorkflow* flow = h->window()->acceleration();
    flow->setClock([&now] { return now; });
    flow->setStatsPollInterval(0);
    QVERIFY(h->signIn());
    if (scenario == "regions failed") {
      QVERIFY(h->waitForGames());
      h->backend().stop();
      h->clickTile(2);
    } else {
      QVERIFY(h->chooseGame("cs2"));
    }
    const QString idleRoute = h->routeCardText();
    const QString idleNode = h->flowStep("加速节点")->text();
    const QString idleServer = h->flowStep("游戏服务器")->text();

    if (scenario == "stop") {
      QVERIFY(h->startAcceleration());
      stop()->click();
    } else if (scenario == "cancel") {
      h->service().holdStarts(true);
      start()->click();
      QVERIFY(h->waitFor([this] { return h->service().startsWaiting() == 1; }));
      QCOMPARE(stop()->text(), QStringLiteral("取消"));
      QVERIFY(stop()->isEnabled());
      stop()->click();
      QVERIFY(h->waitFor([this] { return start()->isEnabled(); }));
      h->service().releaseStart();
      QVERIFY(h->waitFor([this] { return !h->service().accelerating(); }));
    } else if (scenario == "dead service") {
      h->service().setStatsBody(
          R"({"state":"accelerating","handshake_age_ms":1000,"rx_bytes":10,"tx_bytes":10})");
      QVERIFY(h->startAcceleration());
      setControlSocket(h->tempPath() + "/absent.sock");
      flow->pollStats();
      // The session is closed and a start offered again, without a stop.
      QVERIFY(h->waitFor([&] { return flow->sessionId().isEmpty() && start()->isEnabled(); }));
      QVERIFY(h->label("routeCard")->property("interrupted").toBool());
    } else if (scenario == "silent traffic") {
      h->service().setStatsBody(
          R"({"state":"accelerating","handshake_age_ms":1000,"rx_bytes":10,"tx_bytes":100})");
      QSignalSpy readings(flow, &AccelerationWorkflow::trafficChanged);
      QVERIFY(h->startAcceleration());
      QVERIFY(h->waitFor([&] { return readings.count() == 1; }));
      // Bytes go out from 2 s on and nothing comes back: 10 s later the node is silent.
      for (const int tx : {200, 600, 1100}) {
        now += tx == 200 ? 2'000 : 5'000;
        h->service().setStatsBody(QStringLiteral(R"({"state":"accelerating","handshake_age_ms":)"
                                                 R"(1000,"rx_bytes":10,"tx_bytes":%1})")
                                      .arg(tx)
                                      .toUtf8());
        const qsizetype before = readings.count();
        flow->pollStats();
        QVERIFY(h->waitFor([&] { return readings.count() == before + 1; }));
      }
      QVERIFY(h->label("routeCard")->property("silent").toBool());
    }

    QVERIFY(h->waitFor([&] { return h->statusText() == status; }));
    QTest::qWait(200);  // whatever else was on its way has arrived
    QCOMPARE(h->statusText(), status);
    QCOMPARE(h->routeCardText(), routeCard.isEmpty() ? idleRoute : routeCard);
    QCOMPARE(h->flowStep("加速节点")->text(), nodeStep.isEmpty() ? idleNode : nodeStep);
    if (scenario != "regions failed") QCOMPARE(h->flowStep("游戏服务器")->text(), idleServer);
    const bool running = scenario == "silent traffic";
    QCOMPARE(stop()->text(), QStringLiteral("停止加速"));
    QCOMPARE(stop()->isEnabled(), running);
    if (!running) QVERIFY(!h->label("routeCard")->property("silent").toBool());
    if (scenario != "dead service")
      QVERIFY(!h->label("routeCard")->property("interrupted").toBool());
  }

  // A membership known to have lapsed offers no start and the way to renew; no session is
  // asked for.
  void lapsedMembershipOffersNoStart_data() {
    QTest::addColumn<QString>("who");
    QTest::newRow("expired") << testdata::kExpiredAccount;
    QTest::newRow("never a member") << testdata::kNoMemberAccount;
  }
  void lapsedMembershipOffersNoStart() {
    QFETCH(QString, who);
    QVERIFY(h->signIn(who));
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(h->waitFor([this] { return h->statusText() == kLapsed; }));
    QVERIFY(nodes()->count() > 0);
    QVERIFY(!start()->isEnabled());
    start()->click();
    QLabel* renew = h->label("renewLink");
    QVERIFY(renew->isVisibleTo(h->window()));
    QVERIFY2(renew->text().contains(QStringLiteral(QUORVANE_SUPPORT_URL)),
             qPrintable(renew->text()));
    QVERIFY(renew->text().contains(QStringLiteral("立即续费")));
    QCOMPARE(h->pairsmithRuns(), 0);
    QVERIFY(h->service().requests().isEmpty());
    // A member again after signing in with another account.
    h->button("logoutButton")->click();
    QVERIFY(!renew->isVisibleTo(h->window()));
  }

  void staleRegionsAreDropped() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    const QString server = h->flowStep("游戏服务器")->text();
    emit h->api()->RegionsLoaded("g-pubg", {QJsonObject{{"id", "r-as"}, {"name", "亚服"}}});
    emit h->api()->RegionsLoaded("g-cs2", {});  // answers no request of this window
    QCOMPARE(h->statusText(), kNodesListed);
    QCOMPARE(h->flowStep("游戏服务器")->text(), server);
    QCOMPARE(regions()->count(), 1);
    QCOMPARE(regions()->currentText(), QStringLiteral("香港区"));
  }

  void staleNodesAreIgnored() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    const QString card = h->routeCardText();
    const QString step = h->flowStep("加速节点")->text();
    emit h->api()->NodesLoaded("g-cs2", "r-other", oneNode());
    emit h->api()->NodesLoaded("g-pubg", "r-hk", oneNode());
    emit h->api()->NodesLoaded("g-pubg", "r-hk", {});
    QCOMPARE(nodes()->count(), 6);
    QCOMPARE(h->routeCardText(), card);
    QCOMPARE(h->flowStep("加速节点")->text(), step);
    QCOMPARE(h->statusText(), kNodesListed);
  }

  void anotherGameWhileAcceleratingKeepsTheTunnel() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(h->startAcceleration());
    const QString accelerating = h->statusText();
    QVERIFY(h->chooseGame("gta5-enhanced"));
    QVERIFY(h->waitFor([this] { return nodes()->count() > 0; }));
    // The status line keeps saying what the tunnel does.
    QCOMPARE(h->statusText(), accelerating);
    // A new node list does not re-enable start while the session is open.
    QVERIFY(!start()->isEnabled());
    QVERIFY(!launch()->isEnabled());
    QVERIFY(stop()->isEnabled());
    QVERIFY(h->service().accelerating());

    stop()->click();
    QVERIFY(h->waitFor([this] { return start()->isEnabled(); }));
    QCOMPARE(h->statusText(), kIdle);
    QTest::qWait(100);
    QCOMPARE(h->service().operations(), (QList<quint16>{kStart, kStop}));
  }

  void noSecondSessionWhileOneIsBeingCreated() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("pubg"));
    h->backend().pause();  // the session request stays unanswered
    start()->click();
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("正在申请加速会话…"); }));
    emit h->api()->NodesLoaded("g-pubg", "r-as", oneNode());  // a late node list
    QVERIFY(!start()->isEnabled());
    h->backend().resume();
    QVERIFY(h->waitFor([this] { return stopOffered(); }));
    QCOMPARE(h->statusText(), kGlobal);
  }

  // The service holds its answer to the start until the test releases it. Meanwhile the window
  // says what it waits for and keeps working: queued events are delivered and typing reaches a
  // field.
  void windowWorksWhileTheStartIsPending() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    h->service().holdStarts(true);
    start()->click();
    QVERIFY(h->waitFor([this] { return h->service().startsWaiting() == 1; }));
    QCOMPARE(h->statusText(), QStringLiteral("正在启动本地隧道…"));
    QVERIFY(!start()->isEnabled());
    QCOMPARE(stop()->text(), QStringLiteral("取消"));  // a cancel, until the start is answered
    QVERIFY(stop()->isEnabled());

    bool delivered = false;
    QMetaObject::invokeMethod(
        h->window(), [&delivered] { delivered = true; }, Qt::QueuedConnection);
    QVERIFY(h->waitFor([&] { return delivered; }));
    auto* search = h->find<QLineEdit>("searchInput");
    search->setFocus();
    QTest::keyClicks(search, "cs");
    QCOMPARE(search->text(), QStringLiteral("cs"));
    QCOMPARE(h->service().startsWaiting(), 1);  // still held: nothing above waited for it
    search->clear();

    h->service().releaseStart();
    QVERIFY(h->waitFor([this] { return stopOffered(); }));
    QCOMPARE(h->statusText(), kBeta);
  }

  // Enter in the account or the password field signs in.
  void enterSignsIn_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("account") << "accountInput";
    QTest::newRow("password") << "passwordInput";
  }
  void enterSignsIn() {
    QFETCH(QString, field);
    QVERIFY(h->waitForGames());
    h->find<QLineEdit>("accountInput")->setText(testdata::kTrialAccount);
    h->find<QLineEdit>("passwordInput")->setText(testdata::kPassword);
    auto* input = h->find<QLineEdit>(field);
    input->setFocus();
    QTest::keyClick(input, Qt::Key_Return);
    QVERIFY(h->waitFor([this] { return h->button("logoutButton")->isVisibleTo(h->window()); }));
    QVERIFY(h->api()->isSignedIn());
  }

  // Focus moving into the game grid makes no choice; Enter on the tile does.
  void focusAloneChoosesNoGame() {
    QVERIFY(h->signIn());
    QVERIFY(h->waitForGames());
    auto* games = h->find<QListWidget>("gameList");
    const QString title = h->label("selectedGame")->text();
    games->setFocus(Qt::TabFocusReason);
    QTest::keyClick(games, Qt::Key_Right);  // moves the current tile, chooses nothing
    QTest::qWait(200);
    QVERIFY(games->currentItem() != nullptr);
    QCOMPARE(regions()->count(), 0);
    QCOMPARE(h->label("selectedGame")->text(), title);
    QVERIFY(h->window()->findChild<GameChoice*>()->gameId().isEmpty());

    QTest::keyClick(games, Qt::Key_Return);
    QVERIFY(h->waitFor([this] { return nodes()->count() > 0; }));
    QCOMPARE(h->window()->findChild<GameChoice*>()->gameId(),
             games->currentItem()->data(Qt::UserRole).toString());
  }

  // A catalogue request that got no answer ends with a text; choosing the game again retries.
  void stalledRegionsCanBeRetried() {
    QVERIFY(h->signIn());
    QVERIFY(h->waitForGames());
    h->api()->connection()->setTransferTimeout(300);
    h->backend().pause();
    h->clickTile(0);
    QVERIFY(h->waitFor([this] {
      return h->statusText() == QStringLiteral("服务器长时间无响应，请检查网络后重试");
    }));
    QVERIFY(!start()->isEnabled());
    h->backend().resume();
    h->clickTile(0);
    QVERIFY(h->waitFor([this] { return nodes()->count() > 0; }));
    QVERIFY(start()->isEnabled());
  }

  // After a sign-out that ends an acceleration, nothing on screen still says it runs.
  void signOutReturnsTheIdleTexts() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(h->startAcceleration());
    h->button("logoutButton")->click();
    QVERIFY(h->waitFor([this] { return h->statusText() == kIdle; }));
    QCOMPARE(h->routeCardText(), QStringLiteral("智能线路 · 等待选择游戏"));
    QCOMPARE(h->flowStep("加速节点")->text(), QStringLiteral("加速节点\n等待匹配"));
    QCOMPARE(h->flowStep("游戏服务器")->text(), QStringLiteral("游戏服务器\n等待区服"));
    QVERIFY(!h->service().accelerating());
    QVERIFY(!stop()->isEnabled());
    QVERIFY(!launch()->isEnabled());
    QVERIFY(h->window()->acceleration()->sessionId().isEmpty());
  }

  // After the service is back, the card no longer says that it stopped: the status line says
  // "当前未加速" and the card names the route of the next start.
  void serviceBackEndsTheInterruptionCard() {
    qint64 now = 0;
    AccelerationWorkflow* flow = h->window()->acceleration();
    flow->setClock([&now] { return now; });
    flow->setStatsPollInterval(0);
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    const QString idleRoute = h->routeCardText();
    QVERIFY(h->startAcceleration());
    setControlSocket(h->tempPath() + "/absent.sock");
    flow->pollStats();
    QVERIFY(h->waitFor([&] { return h->label("routeCard")->property("interrupted").toBool(); }));
    QCOMPARE(h->routeCardText(), kInterrupted);
    h->service().setAccelerating(false);                // restarted: nothing runs
    setControlSocket(h->tempPath() + "/control.sock");  // the service is back
    QVERIFY2(h->waitFor([&] { return h->statusText() == kIdle; }, 15000),
             qPrintable(h->statusText()));
    QVERIFY(h->waitFor([&] { return !h->label("routeCard")->property("interrupted").toBool(); }));
    QCOMPARE(h->routeCardText(), idleRoute);
  }
};

QUORVANE_WINDOW_TEST_MAIN(WindowWorkflowTest)
#include "tst_window_workflow.moc"
