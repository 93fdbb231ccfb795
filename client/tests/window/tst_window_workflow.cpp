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
#include <QTest>
#include <csignal>

#include "api_client.h"
#include "window_harness.h"

namespace {

constexpr quint16 kStatus = 1;
constexpr quint16 kStart = 2;
constexpr quint16 kStop = 3;

const QString kBeta = QStringLiteral("正在加速 · 智能分流 Beta（仅游戏流量）");
const QString kGlobal = QStringLiteral("正在加速 · 全局模式（全部 IPv4 流量经香港）");
const QString kSplit = QStringLiteral("正在加速 · 游戏分流模式");
const QString kIdle = QStringLiteral("当前未加速");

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

  void startWhileSignedOutAsksForSignIn() {
    // A back end that lets anonymous users read regions and nodes enables the start button. The
    // real one refuses them: it is paused so that its refusals cannot arrive in between.
    QVERIFY(h->waitForGames());
    h->backend().pause();
    h->find<QListWidget>("gameList")->setCurrentRow(0);
    emit h->api()->RegionsLoaded("g-cs2", {QJsonObject{{"id", "r-hk"}, {"name", "香港区"}}});
    emit h->api()->NodesLoaded("g-cs2", "r-hk", oneNode());
    QVERIFY(start()->isEnabled());

    start()->click();
    QCOMPARE(h->accountText(), QStringLiteral("请先登录，再开始加速"));
    QCOMPARE(h->window()->focusWidget(), h->find<QLineEdit>("accountInput"));
    QCOMPARE(h->pairsmithRuns(), 0);
    QVERIFY(h->service().requests().isEmpty());
  }

  void startWithoutNodeRunsPairsmithButRequestsNothing() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("pubg"));
    QCOMPARE(h->statusText(), QStringLiteral("节点测速完成，可开始加速"));
    // The node request for the other region fails, which leaves the start button enabled with
    // an empty node list.
    h->backend().stop();
    regions()->setCurrentIndex(1);
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("读取加速节点失败"); }));
    QCOMPARE(nodes()->count(), 0);
    QVERIFY(start()->isEnabled());

    start()->click();
    QCOMPARE(h->pairsmithRuns(), 1);
    QCOMPARE(h->statusText(), QStringLiteral("请先选择可用加速节点"));
    QTest::qWait(200);  // a session request would fail here and replace the text
    QCOMPARE(h->statusText(), QStringLiteral("请先选择可用加速节点"));
    QVERIFY(h->service().requests().isEmpty());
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
    QCOMPARE(h->statusText(), status);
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

    // The document is the session with the private key of this run's pair inserted.
    const QJsonObject document = h->startDocuments().value(0);
    QCOMPARE(document.value("private_key").toString(),
             h->lastKeyPair().value("private_key").toString());
    QVERIFY(document.value("session_id").toString().startsWith("s-"));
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

  void refusedTunnelRollsTheSessionBack() {
    h->service().refuseStarts("create_adapter_failed_5");
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    start()->click();
    // The back end confirms the rollback, and the tunnel is told to stop once more.
    QVERIFY(h->waitFor([this] { return h->service().operations().size() == 2; }));
    QCOMPARE(h->service().operations(), (QList<quint16>{kStart, kStop}));
    QVERIFY(h->waitFor([this] { return start()->isEnabled(); }));
    QCOMPARE(h->statusText(), kIdle);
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
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("停止加速会话失败"); }));
    // sessionId is kept: start stays off so no second session can orphan it; stop asks again.
    QVERIFY(!start()->isEnabled());
    QVERIFY(stop()->isEnabled());
    QVERIFY(!launch()->isEnabled());
    h->service().clearRequests();
    stop()->click();
    QCOMPARE(h->service().operations(), QList<quint16>{kStop});
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("停止加速会话失败"); }));
    QVERIFY(!start()->isEnabled());
    // Closing the window reports the still-open session.
    h->window()->close();
    QCOMPARE(h->window()->balloons.value(0).text,
             QStringLiteral("加速仍在运行；选择“退出并停止加速”才会断开。"));
  }

  void stopWithSession() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(h->startAcceleration());
    const QString card = h->routeCardText();
    stop()->click();
    QVERIFY(!launch()->isEnabled());
    QVERIFY(h->waitFor([this] { return h->service().operations().size() == 3; }));
    QCOMPARE(h->service().operations(), (QList<quint16>{kStart, kStop, kStop}));
    QVERIFY(h->waitFor([this] { return start()->isEnabled(); }));
    QCOMPARE(h->statusText(), kIdle);
    QVERIFY(!stop()->isEnabled());
    QCOMPARE(h->routeCardText(), card);  // kept after a stop
    // The key pair is free again: a new start with a fresh pair succeeds.
    QVERIFY(h->startAcceleration());
    QCOMPARE(h->pairsmithRuns(), 2);
  }

  void selfCheckFindsATunnelLeftRunning() {
    h->service().setAccelerating(true);
    h->button("ghostButton")->click();
    QCOMPARE(h->statusText(), QStringLiteral("正在加速"));
    QVERIFY(stop()->isEnabled());
    QVERIFY(!start()->isEnabled());

    stop()->click();
    QCOMPARE(h->statusText(), kIdle);
    QVERIFY(!stop()->isEnabled());
    QVERIFY(!h->service().accelerating());
    QCOMPARE(h->service().operations(), (QList<quint16>{kStatus, kStop}));
    QTest::qWait(200);  // no back-end stop follows without a session
    QCOMPARE(h->statusText(), kIdle);
  }

  void selfCheckTexts() {
    h->service().setStatusBody(R"({"state":"degraded"})");
    h->button("ghostButton")->click();
    QCOMPARE(h->statusText(), QStringLiteral(R"({"state":"degraded"})"));

    h->service().setStatusBody({});
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    h->button("ghostButton")->click();
    QCOMPARE(h->statusText(), kIdle);
    QVERIFY(start()->isEnabled());  // signed in and a game chosen

    qputenv("QUORVANE_CONTROL_SOCKET", QFile::encodeName(h->tempPath() + "/absent.sock"));
    h->button("ghostButton")->click();
    QCOMPARE(h->statusText(), QStringLiteral("后台加速服务未运行"));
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

    // Signed in: it goes to the status line, and start follows the region choice.
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    emit h->api()->RequestFailed("读取加速节点失败");
    QCOMPARE(h->statusText(), QStringLiteral("读取加速节点失败"));
    QVERIFY(start()->isEnabled());
    h->backend().stop();
    h->find<QListWidget>("gameList")->setCurrentRow(2);
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("读取游戏区服失败"); }));
    QVERIFY(!start()->isEnabled());  // no region
    QCOMPARE(h->accountText(), QStringLiteral("账号：trial@example.com"));
  }

  void accelerationRefusedByTheBackEnd() {
    QVERIFY(h->signIn(testdata::kNoMemberAccount));
    QVERIFY(h->chooseGame("cs2"));
    start()->click();
    QVERIFY(h->waitFor([this] {
      return h->statusText() == QStringLiteral("会员未开通或已过期，请续费后再加速");
    }));
    QVERIFY(start()->isEnabled());
    QVERIFY(!stop()->isEnabled());
    QVERIFY(!launch()->isEnabled());
    QVERIFY(h->service().requests().isEmpty());
  }

  void staleRegionsReadAsNoRegion() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    emit h->api()->RegionsLoaded("g-pubg", {QJsonObject{{"id", "r-as"}, {"name", "亚服"}}});
    QCOMPARE(h->statusText(), QStringLiteral("当前游戏暂无可用区服"));
    QCOMPARE(h->flowStep("游戏服务器")->text(), QStringLiteral("游戏服务器\n暂无区服"));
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
    QCOMPARE(h->statusText(), QStringLiteral("节点测速完成，可开始加速"));
  }

  void anotherGameWhileAcceleratingKeepsTheTunnel() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(h->startAcceleration());
    QVERIFY(h->chooseGame("gta5-enhanced"));
    QCOMPARE(h->statusText(), QStringLiteral("节点测速完成，可开始加速"));
    // A new node list does not re-enable start while the session is open.
    QVERIFY(!start()->isEnabled());
    QVERIFY(!launch()->isEnabled());
    QVERIFY(stop()->isEnabled());
    QVERIFY(h->service().accelerating());

    stop()->click();
    QVERIFY(h->waitFor([this] { return start()->isEnabled(); }));
    QCOMPARE(h->statusText(), kIdle);
    QCOMPARE(h->service().operations(), (QList<quint16>{kStart, kStop, kStop}));
  }

  void noSecondSessionWhileOneIsBeingCreated() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("pubg"));
    h->backend().pause();  // the session request stays unanswered
    start()->click();
    QCOMPARE(h->statusText(), QStringLiteral("正在申请加速会话…"));
    emit h->api()->NodesLoaded("g-pubg", "r-as", oneNode());  // a late node list
    QVERIFY(!start()->isEnabled());
    h->backend().resume();
    QVERIFY(h->waitFor([this] { return stop()->isEnabled(); }));
    QCOMPARE(h->statusText(), kGlobal);
  }
};

QUORVANE_WINDOW_TEST_MAIN(WindowWorkflowTest)
#include "tst_window_workflow.moc"
