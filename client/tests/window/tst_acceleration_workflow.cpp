// AccelerationWorkflow on its own, without a widget: a recording back end that holds replies until
// the test releases them in a chosen order, the in-test control endpoint and the real pairsmith.
// Each case asserts the final state and the calls that reached the back end and the service.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

#include "acceleration_workflow.h"
#include "api_client.h"
#include "client_identity.h"
#include "control_server.h"
#include "http_recorder.h"
#include "service_channel.h"
#include "test_env.h"

namespace {

constexpr quint16 kStatus = 1;
constexpr quint16 kStart = 2;
constexpr quint16 kStop = 3;

using Phase = AccelerationWorkflow::Phase;

QByteArray json(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

CannedReply ok(const QJsonObject& body, int status = 200) {
  return {status, json(body), "application/json", {}};
}

CannedReply items(const QJsonArray& array) {
  return ok({{"items", array}});
}

CannedReply session(const QString& id) {
  return ok({{"session_id", id},
             {"assigned_ip", "10.7.0.2/32"},
             {"server_public_key", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
             {"endpoint", "127.0.0.1:51820"},
             {"allowed_ips", QJsonArray{"10.0.0.0/8"}}},
            201);
}

const CannedReply kNoContent{204, {}, "application/json", {}};

QByteArray statsBody(const char* handshakeAgeMs, quint64 rx, quint64 tx) {
  return QStringLiteral(
             R"({"state":"accelerating","handshake_age_ms":%1,"rx_bytes":%2,"tx_bytes":%3})")
      .arg(QLatin1String(handshakeAgeMs))
      .arg(rx)
      .arg(tx)
      .toUtf8();
}

// A tunnel the service healed `recoveredAgeMs` ago.
QByteArray healedStatsBody(const char* handshakeAgeMs, quint64 rx, quint64 tx,
                           qint64 recoveredAgeMs) {
  QByteArray body = statsBody(handshakeAgeMs, rx, tx);
  body.chop(1);
  return body + QStringLiteral(R"(,"resumes":1,"component_restarts":0,"recovered_age_ms":%1})")
                    .arg(recoveredAgeMs)
                    .toUtf8();
}

const QString kNodeSilent = QStringLiteral("加速节点无响应，请更换节点或检查网络");
const QString kRecovering = QStringLiteral("正在恢复加速连接…");
const QString kInterrupted = QStringLiteral("加速已中断：加速服务已停止");
const QString kCancelled = QStringLiteral("已取消加速");
const QByteArray kSessions = "/api/v1/acceleration/sessions";

}  // namespace

class AccelerationWorkflowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> home;
  std::unique_ptr<HttpRecorder> backEnd;
  std::unique_ptr<ControlServer> service;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<ServiceChannel> channel;
  std::unique_ptr<AccelerationWorkflow> flow;
  int tokens = 0;
  CannedReply confirmReply;  // how the back end answers a confirmation, at once

  // Requests that reached the back end, as "METHOD target".
  QStringList calls() const {
    QStringList out;
    for (const RecordedRequest& r : backEnd->requests())
      out.append(QString::fromLatin1(r.method + ' ' + r.target));
    return out;
  }
  QByteArray authorizationOf(const QByteArray& method, const QByteArray& targetStart) const {
    for (const RecordedRequest& r : backEnd->requests()) {
      if (r.method == method && r.target.startsWith(targetStart)) return r.header("Authorization");
    }
    return "(none)";
  }
  int heldIndex(const QByteArray& method, const QByteArray& targetStart) const {
    const QList<RecordedRequest> held = backEnd->held();
    for (int i = 0; i < held.size(); ++i) {
      if (held[i].method == method && held[i].target.startsWith(targetStart)) return i;
    }
    return -1;
  }
  bool waitHeld(const QByteArray& method, const QByteArray& targetStart) {
    return QTest::qWaitFor([&] { return heldIndex(method, targetStart) >= 0; }, 10000);
  }
  void release(const QByteArray& method, const QByteArray& targetStart, const CannedReply& reply) {
    const int index = heldIndex(method, targetStart);
    QVERIFY2(index >= 0, targetStart.constData());
    backEnd->release(index, reply);
  }

  // Signed in, game g1 with region r1 chosen and its nodes listed; nothing held.
  void readyToStart() {
    flow->signIn("user@example.test", "pw");
    QVERIFY(QTest::qWaitFor([&] { return flow->isSignedIn(); }, 10000));
    flow->selectGame("g1", "slug-1");
    QVERIFY(waitHeld("GET", "/api/v1/games/g1/regions"));
    release("GET", "/api/v1/games/g1/regions", items({QJsonObject{{"id", "r1"}, {"name", "R1"}}}));
    flow->selectRegion("r1");
    QVERIFY(waitHeld("GET", "/api/v1/games/g1/regions/r1/nodes"));
    release("GET", "/api/v1/games/g1/regions/r1/nodes", items({QJsonObject{{"id", "n1"}}}));
    QVERIFY(flow->canStart());
  }

  NodeChoice node() const { return {"n1", 30, "Node 1", "HK"}; }

  // The request ids the session requests carried, in order.
  QStringList requestIds() const {
    QStringList ids;
    for (const RecordedRequest& r : backEnd->requests()) {
      if (r.method == "POST" && r.target == kSessions)
        ids.append(QJsonDocument::fromJson(r.body).object().value("request_id").toString());
    }
    return ids;
  }
  // The withdrawal of the last session request, by its id.
  QByteArray withdrawal() const {
    const QStringList ids = requestIds();
    return "/api/v1/acceleration/sessions?request_id=" +
           (ids.isEmpty() ? "" : ids.last().toLatin1());
  }

  // Started with session s-1 and accelerating; statistics only when pollStats() is called.
  void accelerating() {
    flow->setStatsPollInterval(0);
    readyToStart();
    flow->start(node(), "R1");
    QVERIFY(waitHeld("POST", "/api/v1/acceleration/sessions"));
    release("POST", "/api/v1/acceleration/sessions", session("s-1"));
    QVERIFY(QTest::qWaitFor([&] { return flow->phase() == Phase::Accelerating; }, 10000));
  }

 private slots:
  void init() {
    tokens = 0;
    confirmReply = kNoContent;
    home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->path()));
    setControlSocket(home->filePath("control.sock"));
    service = std::make_unique<ControlServer>(home->filePath("control.sock"));
    backEnd = std::make_unique<HttpRecorder>();
    // Sign-in answers at once with a fresh token per sign-in; everything else is held.
    backEnd->setResponder([this](const RecordedRequest& r) -> std::optional<CannedReply> {
      if (r.target == "/api/v1/auth/login") {
        ++tokens;
        return ok({{"access_token", QStringLiteral("token-%1").arg(tokens)},
                   {"refresh_token", "refresh"}});
      }
      if (r.target.endsWith("/confirm")) return confirmReply;
      return std::nullopt;
    });
    setApiBase(backEnd->origin());
    api = std::make_unique<ApiClient>();
    channel = std::make_unique<ServiceChannel>();
    flow = std::make_unique<AccelerationWorkflow>(api.get(), channel.get());
    flow->setPairsmithProgram(QStringLiteral(QUORVANE_PAIRSMITH_PATH));
  }
  void cleanup() {
    flow.reset();
    channel.reset();
    api.reset();
    backEnd.reset();
    service.reset();
    home.reset();
  }

  // Replies to the regions of two games, released in either order: only the current game's
  // reply is delivered, and a late one for the earlier game changes nothing.
  void staleRegions_data() {
    QTest::addColumn<bool>("currentFirst");
    QTest::newRow("current game answered first") << true;
    QTest::newRow("earlier game answered first") << false;
  }
  void staleRegions() {
    QFETCH(bool, currentFirst);
    flow->signIn("user@example.test", "pw");
    QVERIFY(QTest::qWaitFor([&] { return flow->isSignedIn(); }, 10000));
    QSignalSpy regions(flow.get(), &AccelerationWorkflow::regionsLoaded);
    QSignalSpy failures(flow.get(), &AccelerationWorkflow::requestFailed);
    flow->selectGame("g1", "one");
    QVERIFY(waitHeld("GET", "/api/v1/games/g1/regions"));
    flow->selectGame("g2", "two");
    QVERIFY(waitHeld("GET", "/api/v1/games/g2/regions"));

    const CannedReply old = items({QJsonObject{{"id", "old"}, {"name", "Old"}}});
    const CannedReply fresh = items({QJsonObject{{"id", "new"}, {"name", "New"}}});
    if (currentFirst) {
      release("GET", "/api/v1/games/g2/regions", fresh);
      QVERIFY(regions.wait(5000));
      release("GET", "/api/v1/games/g1/regions", old);
    } else {
      release("GET", "/api/v1/games/g1/regions", old);
      QTest::qWait(100);
      QCOMPARE(regions.count(), 0);
      release("GET", "/api/v1/games/g2/regions", fresh);
      QVERIFY(regions.wait(5000));
    }
    QTest::qWait(100);
    QCOMPARE(regions.count(), 1);
    QCOMPARE(regions.at(0).at(0).toJsonArray().at(0).toObject().value("id").toString(), "new");
    QCOMPARE(flow->gameId(), QStringLiteral("g2"));

    // A failure for the earlier game is dropped as well.
    flow->selectGame("g3", "three");
    QVERIFY(waitHeld("GET", "/api/v1/games/g3/regions"));
    flow->selectGame("g4", "four");
    QVERIFY(waitHeld("GET", "/api/v1/games/g4/regions"));
    release("GET", "/api/v1/games/g3/regions", ok({{"message", "stale"}}, 500));
    release("GET", "/api/v1/games/g4/regions", ok({{"message", "current"}}, 500));
    QVERIFY(failures.wait(5000));
    QTest::qWait(100);
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.at(0).at(0).toString(), QStringLiteral("current"));
  }

  // The session arrives after the user has moved on: it is closed with the token it was created
  // with and never reaches the service.
  void sessionAfterTheUserLeft_data() {
    QTest::addColumn<QString>("leave");
    QTest::newRow("sign-out") << "sign-out";
    QTest::newRow("another game") << "game";
    QTest::newRow("quit") << "quit";
  }
  void sessionAfterTheUserLeft() {
    QFETCH(QString, leave);
    readyToStart();
    QSignalSpy quit(flow.get(), &AccelerationWorkflow::quitReady);
    flow->start(node(), "R1");
    QVERIFY(waitHeld("POST", "/api/v1/acceleration/sessions"));
    QCOMPARE(flow->phase(), Phase::RequestingSession);

    if (leave == "sign-out") {
      flow->signOut();
      // Another user signs in before the old session arrives: its close still uses the old token.
      flow->signIn("other@example.test", "pw");
      QVERIFY(QTest::qWaitFor([&] { return flow->isSignedIn(); }, 10000));
    } else if (leave == "game") {
      flow->selectGame("g2", "two");
    } else {
      flow->quitAndStop();
    }
    QVERIFY(QTest::qWaitFor([&] { return flow->phase() == Phase::Idle; }, 10000));
    // The attempt is withdrawn by its request id, with the token it was made with.
    QVERIFY(waitHeld("DELETE", withdrawal()));
    QCOMPARE(authorizationOf("DELETE", withdrawal()), QByteArray("Bearer token-1"));
    // Its session comes before the withdrawal is answered: it is closed as well.
    release("POST", "/api/v1/acceleration/sessions", session("s-late"));
    QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-late"));
    QCOMPARE(authorizationOf("DELETE", "/api/v1/acceleration/sessions/s-late"),
             QByteArray("Bearer token-1"));
    if (leave == "quit") QCOMPARE(quit.count(), 0);  // quit waits for the close
    release("DELETE", "/api/v1/acceleration/sessions/s-late", kNoContent);
    if (leave == "quit") QCOMPARE(quit.count(), 0);  // and for the withdrawal
    release("DELETE", withdrawal(), kNoContent);

    if (leave == "quit") QVERIFY(quit.count() == 1 || quit.wait(5000));
    QTest::qWait(200);
    QVERIFY(!service->operations().contains(kStart));
    QCOMPARE(flow->sessionId(), QString());
    QCOMPARE(flow->phase(), Phase::Idle);
    QCOMPARE(calls().count("DELETE /api/v1/acceleration/sessions/s-late"), 1);
  }

  // A session request carries a fresh request id; once the service reports the tunnel up, the
  // session is confirmed, and a confirmation the back end did not take is sent again.
  void confirmsOnceAccelerating() {
    flow->setConfirmRetry(std::chrono::milliseconds(100));
    confirmReply = ok({{"message", "busy"}}, 503);
    accelerating();
    const QString id = requestIds().value(0);
    QCOMPARE(id.size(), 32);
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch());
    const QString confirm = "POST /api/v1/acceleration/sessions/s-1/confirm";
    QVERIFY(QTest::qWaitFor([&] { return calls().count(confirm) == 2; }, 10000));
    confirmReply = kNoContent;
    QVERIFY(QTest::qWaitFor([&] { return calls().count(confirm) == 3; }, 10000));
    QTest::qWait(400);
    QCOMPARE(calls().count(confirm), 3);  // taken: not sent again
    QCOMPARE(authorizationOf("POST", "/api/v1/acceleration/sessions/s-1/confirm"),
             QByteArray("Bearer token-1"));
    QCOMPARE(flow->phase(), Phase::Accelerating);
  }

  // A session request the back end refused, or that never got an answer, is withdrawn as well:
  // a gateway's error or a cut connection says nothing of what the back end made.
  void failedSessionRequestIsWithdrawn_data() {
    QTest::addColumn<bool>("answered");
    QTest::newRow("a gateway's error") << true;
    QTest::newRow("no answer in time") << false;
  }
  void failedSessionRequestIsWithdrawn() {
    QFETCH(bool, answered);
    if (!answered) {
      RequestTimeLimits limits = api->timeLimits();
      limits.exchangeDeadline = std::chrono::milliseconds(300);
      api->setTimeLimits(limits);
    }
    readyToStart();
    flow->start(node(), "R1");
    QVERIFY(waitHeld("POST", "/api/v1/acceleration/sessions"));
    if (answered)
      release("POST", "/api/v1/acceleration/sessions", ok({{"message", "网关错误"}}, 502));
    QVERIFY(waitHeld("DELETE", withdrawal()));
    QCOMPARE(flow->phase(), Phase::Idle);
    QVERIFY(service->operations().isEmpty());
    release("DELETE", withdrawal(), kNoContent);
    QVERIFY(flow->canStart());
  }

  // Service answers that come after a stop was asked for.
  void serviceAnswerAfterStop() {
    readyToStart();
    flow->start(node(), "R1");
    QVERIFY(waitHeld("POST", "/api/v1/acceleration/sessions"));
    release("POST", "/api/v1/acceleration/sessions", session("s-1"));
    QVERIFY(QTest::qWaitFor([&] { return flow->phase() == Phase::Accelerating; }, 10000));

    // A status asked for just before the stop answers "accelerating" (the exchanges run in order);
    // it must not bring the stopped tunnel back.
    QSignalSpy texts(flow.get(), &AccelerationWorkflow::statusChanged);
    flow->checkService();
    flow->stop();
    QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-1"));
    QCOMPARE(flow->phase(), Phase::Stopping);
    release("DELETE", "/api/v1/acceleration/sessions/s-1", kNoContent);
    QVERIFY(QTest::qWaitFor([&] { return flow->phase() == Phase::Idle; }, 10000));
    QTest::qWait(200);
    QCOMPARE(service->operations(), (QList<quint16>{kStart, kStatus, kStop}));
    QCOMPARE(texts.last().at(0).toString(), QStringLiteral("当前未加速"));
    for (const QList<QVariant>& text : texts)
      QVERIFY(text.at(0).toString() != QStringLiteral("正在加速"));
    QVERIFY(!flow->canStop());
    QVERIFY(flow->canStart());
  }

  // The node's health from the service's statistics, on an injected clock: no handshake 10 s
  // after the start is a silent node; a fresh handshake brings the accelerating text back with
  // the traffic rates; a handshake older than 180 s is silent again.
  void silentNodeFromStats() {
    qint64 now = 1'000'000;
    flow->setClock([&now] { return now; });
    service->setStatsBody(statsBody("null", 0, 148));
    QSignalSpy texts(flow.get(), &AccelerationWorkflow::statusChanged);
    QSignalSpy readings(flow.get(), &AccelerationWorkflow::trafficChanged);
    accelerating();
    // The first reading is asked for at the start; more polls while it is unanswered add none.
    flow->pollStats();
    flow->pollStats();
    QVERIFY(QTest::qWaitFor([&] { return readings.count() == 1; }, 10000));
    QTest::qWait(100);
    QCOMPARE(service->statsPolls(), 1);
    QCOMPARE(flow->tunnelHealth().verdict(), TunnelHealth::Verdict::Waiting);
    QCOMPARE(texts.last().at(0).toString(), QStringLiteral("正在连接加速节点…"));
    QCOMPARE(tunnelTrafficText(flow->tunnelHealth()), QStringLiteral("等待握手"));

    const auto poll = [&](qint64 advanceMs) {
      now += advanceMs;
      const qsizetype before = readings.count();
      flow->pollStats();
      return QTest::qWaitFor([&] { return readings.count() == before + 1; }, 10000);
    };
    QVERIFY(poll(9'999));
    QVERIFY(!flow->nodeSilent());
    QVERIFY(poll(1));  // 10 s after the start, still no handshake
    QVERIFY(flow->nodeSilent());
    QCOMPARE(texts.last().at(0).toString(), kNodeSilent);
    QCOMPARE(tunnelTrafficText(flow->tunnelHealth()), QStringLiteral("↑ 0 B/s ↓ 0 B/s · 握手超时"));

    service->setStatsBody(statsBody("3000", 50'000, 10'388));  // 50000 B and 10240 B in 2 s
    QVERIFY(poll(2'000));
    QCOMPARE(flow->tunnelHealth().verdict(), TunnelHealth::Verdict::Answering);
    QVERIFY(texts.last().at(0).toString().startsWith(QStringLiteral("正在加速")));
    QCOMPARE(tunnelTrafficText(flow->tunnelHealth()),
             QStringLiteral("↑ 5.0 KB/s ↓ 24.4 KB/s · 握手 3 秒前"));

    // A reading that keeps the verdict leaves the status line alone.
    const qsizetype shown = texts.count();
    service->setStatsBody(statsBody("180000", 50'000, 10'388));
    QVERIFY(poll(2'000));
    QCOMPARE(texts.count(), shown);
    service->setStatsBody(statsBody("180001", 50'000, 10'388));
    QVERIFY(poll(2'000));
    QVERIFY(flow->nodeSilent());
    QCOMPARE(texts.last().at(0).toString(), kNodeSilent);
    for (const QList<QVariant>& text : texts) QVERIFY(text.at(0).toString() != u"正在加速");

    // After the stop nothing is asked and nothing is left of the readings.
    flow->stop();
    QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-1"));
    release("DELETE", "/api/v1/acceleration/sessions/s-1", kNoContent);
    QVERIFY(QTest::qWaitFor([&] { return flow->phase() == Phase::Idle; }, 10000));
    const int polls = service->statsPolls();
    flow->pollStats();
    QTest::qWait(100);
    QCOMPARE(service->statsPolls(), polls);
    QVERIFY(!flow->statsAvailable());
    QVERIFY(!flow->nodeSilent());
  }

  // After the service healed the tunnel (a resume, a restarted component) the node is
  // "recovering" rather than silent for up to 15 s: until a handshake younger than the recovery
  // arrives, or the grace ends without one.
  void recoveringAfterTheServiceHealed() {
    qint64 now = 1'000'000;
    flow->setClock([&now] { return now; });
    service->setStatsBody(statsBody("1000", 10, 10));
    QSignalSpy texts(flow.get(), &AccelerationWorkflow::statusChanged);
    QSignalSpy readings(flow.get(), &AccelerationWorkflow::trafficChanged);
    accelerating();
    QVERIFY(QTest::qWaitFor([&] { return readings.count() == 1; }, 10000));
    const auto poll = [&](qint64 advanceMs, const QByteArray& body) {
      now += advanceMs;
      service->setStatsBody(body);
      const qsizetype before = readings.count();
      flow->pollStats();
      return QTest::qWaitFor([&] { return readings.count() == before + 1; }, 10000);
    };
    // Resumed 1 s ago; the last handshake (600 s old, from before the sleep) would be silent.
    QVERIFY(poll(2'000, healedStatsBody("600000", 10, 500, 1'000)));
    QVERIFY(flow->recovering());
    QVERIFY(!flow->nodeSilent());
    QCOMPARE(texts.last().at(0).toString(), kRecovering);
    QVERIFY(tunnelTrafficText(flow->tunnelHealth()).endsWith(kRecovering));
    // A handshake after the recovery: answering again.
    QVERIFY(poll(2'000, healedStatsBody("500", 90, 900, 3'000)));
    QCOMPARE(flow->tunnelHealth().verdict(), TunnelHealth::Verdict::Answering);
    QVERIFY(texts.last().at(0).toString().startsWith(QStringLiteral("正在加速")));
    // Healed again, and no handshake within the grace: the warning.
    QVERIFY(poll(2'000, healedStatsBody("600000", 90, 900, 14'999)));
    QVERIFY(flow->recovering());
    QVERIFY(poll(1, healedStatsBody("600001", 90, 900, 15'000)));
    QVERIFY(flow->nodeSilent());
    QCOMPARE(texts.last().at(0).toString(), kNodeSilent);
  }

  // A node silent for 30 s is offered a switch; the click runs stop, a new session on the chosen
  // node and start, in that order, and the tunnel runs again on the new node.
  void silentNodeOffersASwitch() {
    qint64 now = 1'000'000;
    flow->setClock([&now] { return now; });
    service->setStatsBody(statsBody("null", 0, 148));
    QSignalSpy readings(flow.get(), &AccelerationWorkflow::trafficChanged);
    accelerating();
    QVERIFY(QTest::qWaitFor([&] { return readings.count() == 1; }, 10000));
    const auto poll = [&](qint64 advanceMs) {
      now += advanceMs;
      const qsizetype before = readings.count();
      flow->pollStats();
      return QTest::qWaitFor([&] { return readings.count() == before + 1; }, 10000);
    };
    const NodeChoice next{"n2", 40, "Node 2", "HK"};
    QVERIFY(poll(10'000));  // silent from here
    QVERIFY(flow->nodeSilent());
    QVERIFY(!flow->switchOffered());
    flow->switchNode(next);  // not offered yet: nothing happens
    QCOMPARE(flow->phase(), Phase::Accelerating);
    QVERIFY(poll(29'999));
    QVERIFY(!flow->switchOffered());
    QVERIFY(poll(1));
    QVERIFY(flow->switchOffered());
    QCOMPARE(flow->runningNode().id, QStringLiteral("n1"));

    service->clearRequests();
    flow->switchNode(next);
    QVERIFY(flow->switching());
    QVERIFY(!flow->switchOffered());
    QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-1"));
    QCOMPARE(service->operations(), QList<quint16>{kStop});
    release("DELETE", "/api/v1/acceleration/sessions/s-1", kNoContent);
    QVERIFY(waitHeld("POST", "/api/v1/acceleration/sessions"));
    const QList<RecordedRequest> held = backEnd->held();
    const auto request = std::find_if(held.begin(), held.end(), [](const RecordedRequest& r) {
      return r.method == "POST" && r.target == "/api/v1/acceleration/sessions";
    });
    QVERIFY(request != held.end());
    QCOMPARE(QJsonDocument::fromJson(request->body).object().value("preferred_node_id").toString(),
             QStringLiteral("n2"));
    // Each start attempt has a request id of its own.
    QCOMPARE(requestIds().size(), 2);
    QVERIFY(requestIds().at(0) != requestIds().at(1));
    release("POST", "/api/v1/acceleration/sessions", session("s-2"));
    QVERIFY(QTest::qWaitFor([&] { return flow->phase() == Phase::Accelerating; }, 10000));
    QCOMPARE(service->operations(), (QList<quint16>{kStop, kStart}));
    QCOMPARE(flow->sessionId(), QStringLiteral("s-2"));
    QCOMPARE(flow->runningNode().id, QStringLiteral("n2"));
    QVERIFY(!flow->switching());
    QVERIFY(!flow->switchOffered());  // a fresh tunnel starts with no silence
  }

  // A service that predates the statistics answers "unknown_operation": no readings, no
  // warning however long the tunnel runs, and it is not asked again.
  void serviceWithoutStats() {
    qint64 now = 0;
    flow->setClock([&now] { return now; });
    QSignalSpy texts(flow.get(), &AccelerationWorkflow::statusChanged);
    QSignalSpy readings(flow.get(), &AccelerationWorkflow::trafficChanged);
    accelerating();
    QVERIFY(QTest::qWaitFor([&] { return service->statsPolls() == 1; }, 10000));
    QTest::qWait(100);
    now += 600'000;
    flow->pollStats();
    QTest::qWait(100);
    QCOMPARE(service->statsPolls(), 1);
    QCOMPARE(readings.count(), 0);
    QVERIFY(!flow->statsAvailable());
    QVERIFY(!flow->nodeSilent());
    for (const QList<QVariant>& text : texts) QVERIFY(text.at(0).toString() != kNodeSilent);
    QCOMPARE(flow->phase(), Phase::Accelerating);
  }

  // How a start or a running tunnel ends without the user's stop, one row each: the service
  // gone or restarted while accelerating, a silent node told by its traffic, the deadline and the
  // cancel at each wait, and quit while the session request is slow. Time is the injected clock
  // for the readings and short deadlines for the waits.
  void endsWithoutAStop_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("status");  // the status line at the end
    QTest::newRow("service gone while accelerating") << "service gone" << kInterrupted;
    QTest::newRow("service restarted while accelerating") << "service restarted" << kInterrupted;
    QTest::newRow("tunnel component lost and not restarted")
        << "component lost"
        << QStringLiteral(
               "加速已中断：隧道组件意外退出且未能重启，请以管理员身份重新安装或重启加速服务");
    QTest::newRow("node silent by its traffic") << "silent traffic" << kNodeSilent;
    QTest::newRow("session request past its deadline")
        << "session deadline" << QStringLiteral("申请加速会话超时，请检查网络后重试");
    QTest::newRow("session request cancelled") << "session cancel" << kCancelled;
    QTest::newRow("start past its deadline")
        << "start deadline" << QStringLiteral("启动本地隧道超时，请重启加速服务后重试");
    QTest::newRow("start cancelled") << "start cancel" << kCancelled;
    QTest::newRow("quit during a slow session request") << "quit" << QString();
  }
  void endsWithoutAStop() {
    QFETCH(QString, scenario);
    QFETCH(QString, status);
    qint64 now = 1'000'000;
    flow->setClock([&now] { return now; });
    // Only the wait a row is about ends early; a cancel has all the time it needs.
    using std::chrono::milliseconds;
    flow->setDeadlines(milliseconds(scenario == "session deadline" ? 300 : 60'000),
                       milliseconds(scenario == "start deadline" ? 300 : 60'000));
    QSignalSpy texts(flow.get(), &AccelerationWorkflow::statusChanged);
    QSignalSpy interrupted(flow.get(), &AccelerationWorkflow::tunnelInterrupted);
    QSignalSpy quit(flow.get(), &AccelerationWorkflow::quitReady);
    const auto lastText = [&] {
      return texts.isEmpty() ? QString() : texts.last().at(0).toString();
    };

    if (scenario == "service gone" || scenario == "service restarted" ||
        scenario == "component lost") {
      service->setStatsBody(statsBody("1000", 10, 10));
      accelerating();
      if (scenario == "service gone") {
        service.reset();  // no endpoint any more
      } else if (scenario == "component lost") {
        // The service could not bring its tunnel back and says why.
        service->setAccelerating(false);
        service->setStatsBody(R"({"state":"idle","ended":"tunnel_component_lost"})");
      } else {
        service->setAccelerating(false);  // a fresh service: nothing runs
        service->setStatsBody(R"({"state":"idle"})");
      }
      QElapsedTimer told;
      told.start();
      flow->pollStats();
      QVERIFY(QTest::qWaitFor([&] { return interrupted.count() == 1; }, 10000));
      QVERIFY2(told.elapsed() < 3000, qPrintable(QString::number(told.elapsed())));
      QCOMPARE(flow->phase(), Phase::Idle);
      QCOMPARE(interrupted.at(0).at(0).toString(), status);
      QCOMPARE(lastText(), status);
      // The session is closed on the back end; then a start is offered again, at once for a
      // restarted service, and as soon as a stopped one is back, with no stop in between.
      QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-1"));
      release("DELETE", "/api/v1/acceleration/sessions/s-1", kNoContent);
      QVERIFY(QTest::qWaitFor([&] { return flow->sessionId().isEmpty(); }, 10000));
      QCOMPARE(lastText(), status);
      if (scenario == "service gone") {
        QVERIFY(flow->serviceDown());
        service = std::make_unique<ControlServer>(home->filePath("control.sock"));
        QVERIFY(QTest::qWaitFor([&] { return !flow->serviceDown(); }, 10000));
        QCOMPARE(service->operations(), QList<quint16>{kStatus});
      }
      QVERIFY(flow->canStart());
      QVERIFY(!flow->canStop());
      return;
    }

    if (scenario == "silent traffic") {
      // A fresh handshake all along; bytes go out and none come back.
      service->setStatsBody(statsBody("1000", 500, 100));
      QSignalSpy readings(flow.get(), &AccelerationWorkflow::trafficChanged);
      accelerating();
      QVERIFY(QTest::qWaitFor([&] { return readings.count() == 1; }, 10000));
      const auto poll = [&](qint64 advanceMs, quint64 rx, quint64 tx) {
        now += advanceMs;
        service->setStatsBody(statsBody("1000", rx, tx));
        const qsizetype before = readings.count();
        flow->pollStats();
        return QTest::qWaitFor([&] { return readings.count() == before + 1; }, 10000);
      };
      QVERIFY(poll(2'000, 500, 300));  // the first unanswered bytes
      QVERIFY(poll(9'999, 500, 600));
      QVERIFY(!flow->nodeSilent());
      QVERIFY(poll(1, 500, 600));  // 10 s of it
      QVERIFY(flow->nodeSilent());
      QCOMPARE(lastText(), status);
      // One byte back and the node answers again.
      QVERIFY(poll(2'000, 592, 700));
      QVERIFY(!flow->nodeSilent());
      return;
    }

    readyToStart();
    if (scenario.startsWith("start")) service->holdStarts(true);
    flow->start(node(), "R1");
    QVERIFY(waitHeld("POST", "/api/v1/acceleration/sessions"));

    if (scenario.startsWith("session")) {
      if (scenario == "session cancel") {
        QVERIFY(flow->canCancel());
        flow->cancelStart();
      }
      QVERIFY(QTest::qWaitFor([&] { return flow->phase() == Phase::Idle; }, 10000));
      QCOMPARE(lastText(), status);
      QVERIFY(flow->canStart());
      QVERIFY(waitHeld("DELETE", withdrawal()));
      // A session that still arrives is closed at once and never started.
      release("POST", "/api/v1/acceleration/sessions", session("s-late"));
      QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-late"));
      QVERIFY(service->operations().isEmpty());
      return;
    }

    if (scenario.startsWith("start")) {
      release("POST", "/api/v1/acceleration/sessions", session("s-1"));
      QVERIFY(QTest::qWaitFor([&] { return service->startsWaiting() == 1; }, 10000));
      if (scenario == "start cancel") {
        QCOMPARE(flow->phase(), Phase::StartingTunnel);
        QVERIFY(flow->canCancel());
        flow->cancelStart();
      }
      // Rolled back as a failed start is: the session closed, then a stop behind the start.
      QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-1"));
      QCOMPARE(flow->phase(), Phase::RollingBack);
      QCOMPARE(lastText(), status + QStringLiteral("，正在撤销会话…"));
      QVERIFY(!flow->canCancel());
      release("DELETE", "/api/v1/acceleration/sessions/s-1", kNoContent);
      service->releaseStart();
      QVERIFY(QTest::qWaitFor([&] { return flow->phase() == Phase::Idle; }, 10000));
      QVERIFY(QTest::qWaitFor([&] { return !service->accelerating(); }, 10000));
      QCOMPARE(service->operations(), (QList<quint16>{kStart, kStop}));
      QCOMPARE(lastText(), status);
      QVERIFY(flow->canStart());
      return;
    }

    // Quit while the back end takes its time: the attempt is withdrawn, and once the back end has
    // confirmed that it keeps nothing of it, the program may go without waiting for the answer.
    flow->quitAndStop();
    QVERIFY(waitHeld("DELETE", withdrawal()));
    QTest::qWait(200);
    QCOMPARE(quit.count(), 0);
    release("DELETE", withdrawal(), kNoContent);
    QVERIFY(quit.wait(10000));
    // The answer that still comes is not the client's to close any more.
    release("POST", "/api/v1/acceleration/sessions", session("s-slow"));
    QTest::qWait(200);
    QVERIFY(!calls().contains("DELETE /api/v1/acceleration/sessions/s-slow"));
    QCOMPARE(service->operations(), QList<quint16>{kStop});  // quit's own stop
  }

  // The timer asks every interval while the tunnel runs and stops with it; other exchanges see
  // the polls go by without effect.
  void pollsOnTheTimerOnlyWhileAccelerating() {
    service->setStatsBody(statsBody("1000", 10, 10));
    accelerating();
    flow->setStatsPollInterval(20);
    QVERIFY(QTest::qWaitFor([&] { return service->statsPolls() >= 4; }, 10000));
    flow->stop();
    QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-1"));
    release("DELETE", "/api/v1/acceleration/sessions/s-1", kNoContent);
    QVERIFY(QTest::qWaitFor([&] { return flow->phase() == Phase::Idle; }, 10000));
    const int polls = service->statsPolls();
    QTest::qWait(200);
    QCOMPARE(service->statsPolls(), polls);
    QCOMPARE(service->operations(), (QList<quint16>{kStart, kStop}));
  }

  // Signing out while the service is still bringing the tunnel up: once the start is answered
  // the tunnel is stopped and the session closed; a tunnel that was someone else's is left alone.
  void signOutDuringTheStart_data() {
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<QList<quint16>>("operations");
    QTest::newRow("start succeeds") << QByteArray() << QList<quint16>{kStart, kStop};
    QTest::newRow("another controller's tunnel")
        << QByteArray("tunnel_already_running") << QList<quint16>{kStart};
  }
  void signOutDuringTheStart() {
    QFETCH(QByteArray, refusal);
    QFETCH(QList<quint16>, operations);
    if (!refusal.isEmpty()) service->refuseStarts(refusal);
    readyToStart();
    service->holdStarts(true);
    flow->start(node(), "R1");
    QVERIFY(waitHeld("POST", "/api/v1/acceleration/sessions"));
    release("POST", "/api/v1/acceleration/sessions", session("s-2"));
    QVERIFY(QTest::qWaitFor([&] { return service->startsWaiting() == 1; }, 10000));
    QCOMPARE(flow->phase(), Phase::StartingTunnel);

    flow->signOut();
    QCOMPARE(flow->phase(), Phase::Stopping);
    service->releaseStart();
    QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-2"));
    QCOMPARE(authorizationOf("DELETE", "/api/v1/acceleration/sessions/s-2"),
             QByteArray("Bearer token-1"));
    release("DELETE", "/api/v1/acceleration/sessions/s-2", kNoContent);
    QVERIFY(QTest::qWaitFor([&] { return flow->phase() == Phase::Idle; }, 10000));
    QTest::qWait(200);
    QCOMPARE(service->operations(), operations);
    QCOMPARE(flow->sessionId(), QString());
    QVERIFY(!flow->isSignedIn());
  }

  // A start the service refuses because another tunnel runs: the session is closed, and no stop
  // reaches the service (it would end the other controller's tunnel).
  void tunnelAlreadyRunningSendsNoStop() {
    service->refuseStarts("tunnel_already_running");
    readyToStart();
    QSignalSpy texts(flow.get(), &AccelerationWorkflow::statusChanged);
    flow->start(node(), "R1");
    QVERIFY(waitHeld("POST", "/api/v1/acceleration/sessions"));
    release("POST", "/api/v1/acceleration/sessions", session("s-3"));
    QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-3"));
    QCOMPARE(flow->phase(), Phase::RollingBack);
    release("DELETE", "/api/v1/acceleration/sessions/s-3", kNoContent);
    QVERIFY(QTest::qWaitFor([&] { return flow->phase() == Phase::Idle; }, 10000));
    QTest::qWait(200);
    QCOMPARE(service->operations(), QList<quint16>{kStart});
    QCOMPARE(
        texts.last().at(0).toString(),
        QStringLiteral("本地隧道启动失败：已有其他程序的加速隧道在运行，请先关闭其他加速程序"));
  }

  // A stop after a sign-out with an open session (the back end refused the first close) still
  // closes it, with the session's own token.
  void stopAfterSignOutClosesTheSession() {
    readyToStart();
    flow->start(node(), "R1");
    QVERIFY(waitHeld("POST", "/api/v1/acceleration/sessions"));
    release("POST", "/api/v1/acceleration/sessions", session("s-4"));
    QVERIFY(QTest::qWaitFor([&] { return flow->phase() == Phase::Accelerating; }, 10000));
    flow->signOut();
    QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-4"));
    release("DELETE", "/api/v1/acceleration/sessions/s-4", ok({{"message", "busy"}}, 503));
    QVERIFY(QTest::qWaitFor([&] { return flow->phase() == Phase::Idle; }, 10000));
    QCOMPARE(flow->sessionId(), QStringLiteral("s-4"));
    QVERIFY(flow->canStop());

    flow->stop();
    QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-4"));
    const QList<RecordedRequest> all = backEnd->requests();
    QCOMPARE(all.last().header("Authorization"), QByteArray("Bearer token-1"));
    release("DELETE", "/api/v1/acceleration/sessions/s-4", kNoContent);
    QVERIFY(QTest::qWaitFor([&] { return flow->sessionId().isEmpty(); }, 10000));
    QCOMPARE(calls().count("DELETE /api/v1/acceleration/sessions/s-4"), 2);
  }

  // A sign-in that never gets an answer ends with a text, and the next try works.
  void stalledSignInCanBeRetried() {
    api->setTransferTimeout(300);
    backEnd->setResponder([](const RecordedRequest&) { return std::optional<CannedReply>(); });
    QSignalSpy failed(flow.get(), &AccelerationWorkflow::loginFailed);
    flow->signIn("user@example.test", "pw");
    QCOMPARE(flow->signInState(), AccelerationWorkflow::SignIn::SigningIn);
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("服务器长时间无响应，请检查网络后重试"));
    QCOMPARE(flow->signInState(), AccelerationWorkflow::SignIn::SignedOut);

    backEnd->setResponder([](const RecordedRequest&) {
      return std::optional(ok({{"access_token", "t"}, {"refresh_token", "r"}}));
    });
    flow->signIn("user@example.test", "pw");
    QVERIFY(QTest::qWaitFor([&] { return flow->isSignedIn(); }, 10000));
  }
};

int main(int argc, char* argv[]) {
  // No widget anywhere: the workflow runs on a plain core application.
  QCoreApplication app(argc, argv);
  applyClientIdentity();
  AccelerationWorkflowTest suite;
  return QTest::qExec(&suite, argc, argv);
}

#include "tst_acceleration_workflow.moc"
