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
#include "game_choice.h"
#include "http_recorder.h"
#include "protocol/stats_body.h"
#include "service_channel.h"
#include "service_monitor.h"
#include "sign_in.h"
#include "test_env.h"

namespace {

constexpr quint16 kStatus = 1;
constexpr quint16 kStart = 2;
constexpr quint16 kStop = 3;

using State = AccelerationWorkflow::State;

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

// A reading of a tunnel the service probes: its last answer `answerAgeMs` ago (-1: none yet), the
// losses of the last 10 s and minute, and the service's last healing `recoveredAgeMs` ago (-1:
// none). The handshake and counters are what a dead tunnel shows: a node's initiations arrive as
// received bytes, and the last completed handshake is minutes old.
QByteArray probedStatsBody(qint64 answerAgeMs, double loss10s = 0, double loss60s = 0,
                           qint64 recoveredAgeMs = -1, quint64 rx = 5'000) {
  namespace proto = quorvane::protocol;
  proto::PathMeasurements measured;
  proto::ProbeFigures& probe = measured.probe.emplace();
  probe.target = "10.77.0.1";
  probe.sent = 100;
  probe.answered = 90;
  if (answerAgeMs >= 0) {
    probe.rtt_ms = 20.4;
    probe.rtt_p50_ms = 20.1;
    probe.jitter_ms = 1.2;
    probe.last_answer_age_ms = uint64_t(answerAgeMs);
  }
  probe.loss_10s = loss10s;
  probe.loss_60s = loss60s;
  proto::TunnelRecovery recovery;
  if (recoveredAgeMs >= 0) {
    recovery.component_restarts = 1;
    recovery.recovered_age_ms = uint64_t(recoveredAgeMs);
  }
  return QByteArray::fromStdString(proto::MakeStatsBody({150'000, rx, 2'000}, recovery, measured));
}

// A reading in game route mode with `flows` of the game's flows live; -1: a reading without the
// game's keys (routed mode, or a service that does not count them).
QByteArray gameStatsBody(int flows) {
  namespace proto = quorvane::protocol;
  std::optional<proto::GameTraffic> game;
  if (flows >= 0) game = proto::GameTraffic{uint64_t(flows), 0};
  return QByteArray::fromStdString(proto::MakeStatsBody({1'000, 5'000, 2'000}, {}, {}, game));
}

// One reading of a game script: how far the clock moved since the last one, the game's flows
// (as gameStatsBody), and whether the game is told to reconnect and a stop would cut it off.
struct GameStep {
  qint64 advanceMs = 0;
  int flows = -1;
  bool reconnectAdvised = false;
  bool connected = false;
};
using GameScript = QList<GameStep>;

// One reading of a verdict script: how far the clock moved since the last one, what the service
// said, and what the workflow makes of it.
struct VerdictStep {
  qint64 advanceMs = 0;
  QByteArray body;
  TunnelHealth::Verdict verdict = TunnelHealth::Verdict::Unknown;
  bool switchOffered = false;
};
using VerdictScript = QList<VerdictStep>;

const QString kNodeSilent = QStringLiteral("加速节点无响应，请更换节点或检查网络");
const QString kRecovering = QStringLiteral("正在恢复加速连接…");
const QString kInterrupted = QStringLiteral("加速已中断：加速服务已停止");
const QString kCancelled = QStringLiteral("已取消加速");
const QByteArray kSessions = "/api/v1/acceleration/sessions";

}  // namespace

Q_DECLARE_METATYPE(VerdictScript)
Q_DECLARE_METATYPE(GameScript)

class AccelerationWorkflowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> home;
  std::unique_ptr<HttpRecorder> backEnd;
  std::unique_ptr<ControlServer> service;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<ServiceChannel> channel;
  std::unique_ptr<SignIn> signIn;
  std::unique_ptr<ServiceMonitor> monitor;
  std::unique_ptr<GameChoice> choice;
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
    signIn->signIn("user@example.test", "pw");
    QVERIFY(QTest::qWaitFor([&] { return signIn->isSignedIn(); }, 10000));
    choice->selectGame("g1", "slug-1");
    QVERIFY(waitHeld("GET", "/api/v1/games/g1/regions"));
    release("GET", "/api/v1/games/g1/regions", items({QJsonObject{{"id", "r1"}, {"name", "R1"}}}));
    choice->selectRegion("r1");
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
    QVERIFY(QTest::qWaitFor([&] { return flow->state() == State::Accelerating; }, 10000));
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
    signIn = std::make_unique<SignIn>(api.get());
    monitor = std::make_unique<ServiceMonitor>(channel.get());
    choice = std::make_unique<GameChoice>(api.get(), signIn.get());
    flow = std::make_unique<AccelerationWorkflow>(api.get(), channel.get(), signIn.get(),
                                                  monitor.get(), choice.get());
    flow->setPairsmithProgram(QStringLiteral(QUORVANE_PAIRSMITH_PATH));
  }
  void cleanup() {
    flow.reset();
    choice.reset();
    monitor.reset();
    signIn.reset();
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
    signIn->signIn("user@example.test", "pw");
    QVERIFY(QTest::qWaitFor([&] { return signIn->isSignedIn(); }, 10000));
    QSignalSpy regions(choice.get(), &GameChoice::regionsLoaded);
    QSignalSpy failures(choice.get(), &GameChoice::failed);
    choice->selectGame("g1", "one");
    QVERIFY(waitHeld("GET", "/api/v1/games/g1/regions"));
    choice->selectGame("g2", "two");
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
    QCOMPARE(choice->gameId(), QStringLiteral("g2"));

    // A failure for the earlier game is dropped as well.
    choice->selectGame("g3", "three");
    QVERIFY(waitHeld("GET", "/api/v1/games/g3/regions"));
    choice->selectGame("g4", "four");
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
    QCOMPARE(flow->state(), State::RequestingSession);

    if (leave == "sign-out") {
      signIn->signOut();
      // Another user signs in before the old session arrives: its close still uses the old token.
      signIn->signIn("other@example.test", "pw");
      QVERIFY(QTest::qWaitFor([&] { return signIn->isSignedIn(); }, 10000));
    } else if (leave == "game") {
      choice->selectGame("g2", "two");
    } else {
      flow->quitAndStop();
    }
    const State left = leave == "quit" ? State::Quitting : State::Idle;
    QVERIFY(QTest::qWaitFor([&] { return flow->state() == left; }, 10000));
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
    QCOMPARE(flow->state(), leave == "quit" ? State::Quit : State::Idle);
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
    QCOMPARE(flow->state(), State::Accelerating);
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
      RequestTimeLimits limits = api->connection()->timeLimits();
      limits.exchangeDeadline = std::chrono::milliseconds(300);
      api->connection()->setTimeLimits(limits);
    }
    readyToStart();
    flow->start(node(), "R1");
    QVERIFY(waitHeld("POST", "/api/v1/acceleration/sessions"));
    if (answered)
      release("POST", "/api/v1/acceleration/sessions", ok({{"message", "网关错误"}}, 502));
    QVERIFY(waitHeld("DELETE", withdrawal()));
    QCOMPARE(flow->state(), State::Idle);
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
    QVERIFY(QTest::qWaitFor([&] { return flow->state() == State::Accelerating; }, 10000));

    // A status asked for just before the stop answers "accelerating" (the exchanges run in order);
    // it must not bring the stopped tunnel back.
    QSignalSpy texts(flow.get(), &AccelerationWorkflow::statusChanged);
    monitor->check();
    flow->stop();
    QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-1"));
    QCOMPARE(flow->state(), State::Stopping);
    release("DELETE", "/api/v1/acceleration/sessions/s-1", kNoContent);
    QVERIFY(QTest::qWaitFor([&] { return flow->state() == State::Idle; }, 10000));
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
    QVERIFY(QTest::qWaitFor([&] { return flow->state() == State::Idle; }, 10000));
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

  // Where the service probes the tunnel, the probe alone judges, on the injected clock: each row
  // a script of readings a dead tunnel's counters could not tell apart (bytes keep arriving, the
  // handshake is minutes old).
  void verdictFromTheProbe_data() {
    using V = TunnelHealth::Verdict;
    QTest::addColumn<VerdictScript>("script");
    QTest::newRow("answered probes answer, however old the handshake")
        << VerdictScript{{0, probedStatsBody(300), V::Answering, false},
                         {1'000, probedStatsBody(2'999), V::Answering, false}};
    QTest::newRow("no answer for 3 s is silent, and stays so while bytes arrive")
        << VerdictScript{{0, probedStatsBody(400), V::Answering, false},
                         {2'600, probedStatsBody(3'000, 0.3, 0.05, -1, 9'000), V::Silent, false},
                         {1'000, probedStatsBody(4'000, 0.4, 0.07, -1, 19'000), V::Silent, false},
                         {28'999, probedStatsBody(33'000, 1, 0.55, -1, 90'000), V::Silent, false},
                         {1, probedStatsBody(33'001, 1, 0.55, -1, 90'000), V::Silent, true}};
    QTest::newRow("never answered: waiting for 10 s, then silent")
        << VerdictScript{{0, probedStatsBody(-1, 1, 1), V::Waiting, false},
                         {9'999, probedStatsBody(-1, 1, 1), V::Waiting, false},
                         {1, probedStatsBody(-1, 1, 1), V::Silent, false}};
    QTest::newRow("healed: recovering until the first answer after it, then answering at once")
        << VerdictScript{{0, probedStatsBody(200), V::Answering, false},
                         {1'000, probedStatsBody(1'500, 0.1, 0.02, 400), V::Recovering, false},
                         {1'000, probedStatsBody(2'500, 0.2, 0.03, 1'400), V::Recovering, false},
                         {1'000, probedStatsBody(90, 0.2, 0.03, 2'400), V::Answering, false}};
    QTest::newRow("healed: an answer as old as the recovery came after it")
        << VerdictScript{{0, probedStatsBody(700, 0, 0, 700), V::Answering, false}};
    QTest::newRow("healed: no answer within the grace is silent")
        << VerdictScript{{0, probedStatsBody(20'000, 1, 0.3, 14'999), V::Recovering, false},
                         {1, probedStatsBody(20'001, 1, 0.3, 15'000), V::Silent, false}};
    QTest::newRow("heavy loss for 30 s offers the switch while the node answers")
        << VerdictScript{{0, probedStatsBody(300, 0.4, 0.35), V::Answering, false},
                         {29'999, probedStatsBody(800, 0.3, 0.4), V::Answering, false},
                         {1, probedStatsBody(900, 0.1, 0.4), V::Answering, true},
                         // The loss stopped: the minute's memory of it no longer counts.
                         {1'000, probedStatsBody(100, 0, 0.38), V::Answering, false},
                         {1'000, probedStatsBody(100, 0.1, 0.38), V::Answering, false}};
    QTest::newRow("loss below the share never offers it")
        << VerdictScript{{0, probedStatsBody(300, 0.2, 0.29), V::Answering, false},
                         {40'000, probedStatsBody(300, 0.3, 0.29), V::Answering, false}};
    QTest::newRow("no probe address: the handshake rules")
        << VerdictScript{{0, statsBody("null", 0, 148), V::Waiting, false},
                         {10'000, statsBody("null", 0, 148), V::Silent, false},
                         {2'000, statsBody("3000", 50'000, 10'388), V::Answering, false},
                         {2'000, statsBody("180001", 50'000, 10'388), V::Silent, false}};
  }
  void verdictFromTheProbe() {
    QFETCH(VerdictScript, script);
    qint64 now = 1'000'000;
    flow->setClock([&now] { return now; });
    service->setStatsBody(script.first().body);
    QSignalSpy texts(flow.get(), &AccelerationWorkflow::statusChanged);
    QSignalSpy readings(flow.get(), &AccelerationWorkflow::trafficChanged);
    accelerating();
    QVERIFY(QTest::qWaitFor([&] { return readings.count() == 1; }, 10000));
    for (qsizetype i = 0; i < script.size(); ++i) {
      const VerdictStep& step = script[i];
      if (i > 0) {
        now += step.advanceMs;
        service->setStatsBody(step.body);
        const qsizetype before = readings.count();
        flow->pollStats();
        QVERIFY(QTest::qWaitFor([&] { return readings.count() == before + 1; }, 10000));
      }
      const QByteArray at = QByteArray::number(i);
      QVERIFY2(flow->tunnelHealth().verdict() == step.verdict, at);
      QVERIFY2(flow->switchOffered() == step.switchOffered, at);
      // The status line says the verdict.
      const QString shown = texts.last().at(0).toString();
      switch (step.verdict) {
        case TunnelHealth::Verdict::Answering:
          QVERIFY2(shown.startsWith(QStringLiteral("正在加速")), qPrintable(shown));
          break;
        case TunnelHealth::Verdict::Silent:
          QCOMPARE(shown, kNodeSilent);
          break;
        case TunnelHealth::Verdict::Recovering:
          QCOMPARE(shown, kRecovering);
          break;
        case TunnelHealth::Verdict::Waiting:
          QCOMPARE(shown, QStringLiteral("正在连接加速节点…"));
          break;
        case TunnelHealth::Verdict::Unknown:
          QFAIL("no verdict");
      }
    }
  }

  // A game already playing at the start (its flows live within 3 s of it) is told to reconnect,
  // until its flows end or a minute has passed; a stop would cut off a game whose flows are live,
  // as of the last reading. On the injected clock, one row a script.
  void gameConnectionFromTheStats_data() {
    QTest::addColumn<GameScript>("script");
    QTest::newRow("playing at the start: advised until its flows end, not again after")
        << GameScript{{0, 2, true, true},
                      {1'000, 3, true, true},
                      {1'000, 0, false, false},
                      {1'000, 2, false, true}};
    QTest::newRow("its flows first seen in the third second still count")
        << GameScript{{0, 0, false, false}, {1'000, 0, false, false}, {2'000, 1, true, true}};
    QTest::newRow("flows first seen later: a game launched after the start")
        << GameScript{{0, 0, false, false}, {3'001, 2, false, true}, {1'000, 2, false, true}};
    QTest::newRow("the advice ends a minute after the start")
        << GameScript{{0, 1, true, true}, {59'999, 1, true, true}, {1, 1, false, true}};
    QTest::newRow("no game keys (routed mode): never advised, a stop never cuts a game")
        << GameScript{{0, -1, false, false}, {1'000, -1, false, false}};
  }
  void gameConnectionFromTheStats() {
    QFETCH(GameScript, script);
    qint64 now = 1'000'000;
    flow->setClock([&now] { return now; });
    service->setStatsBody(gameStatsBody(script.first().flows));
    QSignalSpy readings(flow.get(), &AccelerationWorkflow::trafficChanged);
    accelerating();
    QVERIFY(QTest::qWaitFor([&] { return readings.count() == 1; }, 10000));
    for (qsizetype i = 0; i < script.size(); ++i) {
      const GameStep& step = script[i];
      if (i > 0) {
        now += step.advanceMs;
        service->setStatsBody(gameStatsBody(step.flows));
        const qsizetype before = readings.count();
        flow->pollStats();
        QVERIFY(QTest::qWaitFor([&] { return readings.count() == before + 1; }, 10000));
      }
      const QByteArray at = QByteArray::number(i);
      QVERIFY2(flow->gameReconnectAdvised() == step.reconnectAdvised, at);
      QVERIFY2(flow->gameConnected() == step.connected, at);
    }
    // Stopped: nothing is advised and nothing would be cut off.
    flow->stop();
    QVERIFY(!flow->gameReconnectAdvised());
    QVERIFY(!flow->gameConnected());
  }

  // A tunnel found running (an earlier run) with the game's flows live: its stop would cut the
  // game off, but the game was not moved by a start of ours, so no reconnect is advised.
  void gameOfATunnelFoundRunning() {
    qint64 now = 0;
    flow->setClock([&now] { return now; });
    flow->setStatsPollInterval(0);
    service->setAccelerating(true);
    service->setStatsBody(gameStatsBody(2));
    QSignalSpy readings(flow.get(), &AccelerationWorkflow::trafficChanged);
    monitor->check();
    QVERIFY(QTest::qWaitFor([&] { return readings.count() == 1; }, 10000));
    QCOMPARE(flow->state(), State::ForeignTunnel);
    QVERIFY(flow->gameConnected());
    QVERIFY(!flow->gameReconnectAdvised());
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
    QCOMPARE(flow->state(), State::Accelerating);
    QVERIFY(poll(29'999));
    QVERIFY(!flow->switchOffered());
    QVERIFY(poll(1));
    QVERIFY(flow->switchOffered());
    QCOMPARE(flow->runningNode().id, QStringLiteral("n1"));

    service->clearRequests();
    flow->switchNode(next);
    QVERIFY((flow->state() == State::Switching));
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
    QVERIFY(QTest::qWaitFor([&] { return flow->state() == State::Accelerating; }, 10000));
    QCOMPARE(service->operations(), (QList<quint16>{kStop, kStart}));
    QCOMPARE(flow->sessionId(), QStringLiteral("s-2"));
    QCOMPARE(flow->runningNode().id, QStringLiteral("n2"));
    QVERIFY(!(flow->state() == State::Switching));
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
    QCOMPARE(flow->state(), State::Accelerating);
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
      QCOMPARE(flow->state(), State::SessionOpen);  // no tunnel; the session is being closed
      QCOMPARE(interrupted.at(0).at(0).toString(), status);
      QCOMPARE(lastText(), status);
      // The session is closed on the back end; then a start is offered again, at once for a
      // restarted service, and as soon as a stopped one is back, with no stop in between.
      QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-1"));
      release("DELETE", "/api/v1/acceleration/sessions/s-1", kNoContent);
      QVERIFY(QTest::qWaitFor([&] { return flow->sessionId().isEmpty(); }, 10000));
      QCOMPARE(lastText(), status);
      if (scenario == "service gone") {
        QVERIFY(monitor->down());
        service = std::make_unique<ControlServer>(home->filePath("control.sock"));
        QVERIFY(QTest::qWaitFor([&] { return !monitor->down(); }, 10000));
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
      QVERIFY(QTest::qWaitFor([&] { return flow->state() == State::Idle; }, 10000));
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
        QCOMPARE(flow->state(), State::StartingTunnel);
        QVERIFY(flow->canCancel());
        flow->cancelStart();
      }
      // Rolled back as a failed start is: the session closed, then a stop behind the start.
      QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-1"));
      QCOMPARE(flow->state(), scenario == "start cancel" ? State::Cancelling : State::RollingBack);
      QCOMPARE(lastText(), status + QStringLiteral("，正在撤销会话…"));
      QVERIFY(!flow->canCancel());
      release("DELETE", "/api/v1/acceleration/sessions/s-1", kNoContent);
      service->releaseStart();
      QVERIFY(QTest::qWaitFor([&] { return flow->state() == State::Idle; }, 10000));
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
    QVERIFY(QTest::qWaitFor([&] { return flow->state() == State::Idle; }, 10000));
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
    QCOMPARE(flow->state(), State::StartingTunnel);

    signIn->signOut();
    QCOMPARE(flow->state(), State::Abandoning);
    service->releaseStart();
    QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-2"));
    QCOMPARE(authorizationOf("DELETE", "/api/v1/acceleration/sessions/s-2"),
             QByteArray("Bearer token-1"));
    release("DELETE", "/api/v1/acceleration/sessions/s-2", kNoContent);
    QVERIFY(QTest::qWaitFor([&] { return flow->state() == State::Idle; }, 10000));
    QTest::qWait(200);
    QCOMPARE(service->operations(), operations);
    QCOMPARE(flow->sessionId(), QString());
    QVERIFY(!signIn->isSignedIn());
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
    QCOMPARE(flow->state(), State::RollingBack);
    release("DELETE", "/api/v1/acceleration/sessions/s-3", kNoContent);
    QVERIFY(QTest::qWaitFor([&] { return flow->state() == State::Idle; }, 10000));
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
    QVERIFY(QTest::qWaitFor([&] { return flow->state() == State::Accelerating; }, 10000));
    signIn->signOut();
    QVERIFY(waitHeld("DELETE", "/api/v1/acceleration/sessions/s-4"));
    release("DELETE", "/api/v1/acceleration/sessions/s-4", ok({{"message", "busy"}}, 503));
    QVERIFY(QTest::qWaitFor([&] { return flow->state() == State::SessionOpen; }, 10000));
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
    api->connection()->setTransferTimeout(300);
    backEnd->setResponder([](const RecordedRequest&) { return std::optional<CannedReply>(); });
    QSignalSpy failed(signIn.get(), &SignIn::failed);
    signIn->signIn("user@example.test", "pw");
    QCOMPARE(signIn->state(), SignIn::State::SigningIn);
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("服务器长时间无响应，请检查网络后重试"));
    QCOMPARE(signIn->state(), SignIn::State::SignedOut);

    backEnd->setResponder([](const RecordedRequest&) {
      return std::optional(ok({{"access_token", "t"}, {"refresh_token", "r"}}));
    });
    signIn->signIn("user@example.test", "pw");
    QVERIFY(QTest::qWaitFor([&] { return signIn->isSignedIn(); }, 10000));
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
