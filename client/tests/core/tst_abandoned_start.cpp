// Nothing is left behind on the back end or the node: a start given up after the back end has
// created its session (cancelled, past a deadline, quit, signed out) leaves no session and no
// peer, and a session nobody confirms ends by itself. The workflow runs against the development
// back end, which holds its session answers back and provisions a node whose WireGuard control
// socket the test plays, with the real pairsmith and the in-test control endpoint.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "acceleration_workflow.h"
#include "api_client.h"
#include "control_server.h"
#include "dev_server.h"
#include "game_choice.h"
#include "service_channel.h"
#include "service_monitor.h"
#include "sign_in.h"
#include "test_env.h"
#include "wireguard_node_stand_in.h"

namespace {

constexpr int kWaitMs = 15000;
const QString kMember = QStringLiteral("member@velmorante.test");
const QString kMemberPassword = QStringLiteral("Member-2025!");
// How long the back end holds every session answer back after it has made the session.
constexpr int kAnswerDelayMs = 2500;

using State = AccelerationWorkflow::State;

QString readText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class AbandonedStartTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> home;
  std::unique_ptr<WireGuardNodeStandIn> node;
  std::unique_ptr<DevServer> backEnd;
  std::unique_ptr<ControlServer> service;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<ServiceChannel> channel;
  std::unique_ptr<SignIn> signIn;
  std::unique_ptr<ServiceMonitor> monitor;
  std::unique_ptr<GameChoice> choice;
  std::unique_ptr<AccelerationWorkflow> flow;
  QString requestLog;

  bool startBackEnd(const QStringList& extra) {
    backEnd = std::make_unique<DevServer>();
    if (!backEnd->start(QStringList{"--node-wireguard-socket", home->filePath("node.sock"),
                                    "--record-requests", requestLog} +
                        extra)) {
      qWarning() << backEnd->errorText();
      return false;
    }
    setApiBase(backEnd->origin());
    api = std::make_unique<ApiClient>();
    signIn = std::make_unique<SignIn>(api.get());
    monitor = std::make_unique<ServiceMonitor>(channel.get());
    choice = std::make_unique<GameChoice>(api.get(), signIn.get());
    flow = std::make_unique<AccelerationWorkflow>(api.get(), channel.get(), signIn.get(),
                                                  monitor.get(), choice.get());
    flow->setPairsmithProgram(QStringLiteral(QUORVANE_PAIRSMITH_PATH));
    return true;
  }

  // Signed in as the member, cs2 and its Asian region chosen, nodes listed.
  bool readyToStart() {
    QSignalSpy regions(choice.get(), &GameChoice::regionsLoaded);
    QSignalSpy nodes(choice.get(), &GameChoice::nodesLoaded);
    signIn->signIn(kMember, kMemberPassword);
    if (!QTest::qWaitFor([&] { return signIn->isSignedIn(); }, kWaitMs)) return false;
    choice->selectGame(QStringLiteral("1005"), QStringLiteral("cs2"));
    if (!regions.wait(kWaitMs)) return false;
    choice->selectRegion(QStringLiteral("cs2-asia"));
    return nodes.wait(kWaitMs) && flow->canStart();
  }

  static NodeChoice hongKong() { return {"hk-2", 38, "Hong Kong Node 2", "hk"}; }

  // The account's live sessions as the back end lists them, asked on a connection of the test's
  // own.
  QJsonArray sessionsOf(const QString& account, const QString& password) {
    QNetworkAccessManager network;
    QUrl url = backEnd->origin();
    url.setPath(QStringLiteral("/api/v1/auth/login"));
    QNetworkRequest login(url);
    login.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{{"account", account}, {"password", password}, {"device_id", "test"}};
    QNetworkReply* signedIn = network.post(login, QJsonDocument(body).toJson());
    if (!QTest::qWaitFor([&] { return signedIn->isFinished(); }, kWaitMs)) return {};
    const QString token = QJsonDocument::fromJson(signedIn->readAll())
                              .object()
                              .value(QLatin1String("access_token"))
                              .toString();
    url.setPath(QStringLiteral("/api/v1/acceleration/sessions"));
    QNetworkRequest list(url);
    list.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply* listed = network.get(list);
    if (!QTest::qWaitFor([&] { return listed->isFinished(); }, kWaitMs)) return {};
    return QJsonDocument::fromJson(listed->readAll()).object().value("items").toArray();
  }

 private slots:
  void initTestCase() { applyClientIdentity(); }

  void init() {
    home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->path()));
    requestLog = home->filePath("requests.log");
    node = std::make_unique<WireGuardNodeStandIn>(home->filePath("node.sock"));
    QVERIFY(node->isListening());
    setControlSocket(home->filePath("control.sock"));
    service = std::make_unique<ControlServer>(home->filePath("control.sock"));
    channel = std::make_unique<ServiceChannel>();
  }
  void cleanup() {
    flow.reset();
    api.reset();
    channel.reset();
    backEnd.reset();
    service.reset();
    node.reset();
    home.reset();
  }

  // The back end has made the session and admitted the key on the node; its answer is on the
  // way when the start is given up, one way per row. The attempt's withdrawal by its request id
  // ends the session and removes the peer, and the answer that still arrives starts nothing.
  void leavesNoSessionAndNoPeer_data() {
    QTest::addColumn<QString>("leave");
    QTest::newRow("取消") << "cancel";
    QTest::newRow("the start's deadline") << "workflow deadline";
    QTest::newRow("the request's own deadline") << "request deadline";
    QTest::newRow("quit") << "quit";
    QTest::newRow("sign-out") << "sign-out";
  }
  void leavesNoSessionAndNoPeer() {
    QFETCH(QString, leave);
    QVERIFY(startBackEnd({"--session-answer-delay-ms", QString::number(kAnswerDelayMs)}));
    QVERIFY(readyToStart());
    using std::chrono::milliseconds;
    if (leave == "workflow deadline") flow->setDeadlines(milliseconds(1000), milliseconds(35000));
    if (leave == "request deadline") {
      RequestTimeLimits limits = api->connection()->timeLimits();
      limits.exchangeDeadline = milliseconds(1000);
      api->connection()->setTimeLimits(limits);
    }
    QSignalSpy quit(flow.get(), &AccelerationWorkflow::quitReady);

    flow->start(hongKong(), QStringLiteral("亚洲服"));
    QVERIFY(QTest::qWaitFor([&] { return node->peers().size() == 1; }, kWaitMs));
    QCOMPARE(flow->state(), State::RequestingSession);  // the answer is held back
    if (leave == "cancel") flow->cancelStart();
    if (leave == "quit") flow->quitAndStop();
    if (leave == "sign-out") signIn->signOut();

    QVERIFY(QTest::qWaitFor([&] { return node->peers().isEmpty(); }, kWaitMs));
    const State left = leave == "quit" ? State::Quitting : State::Idle;
    QVERIFY(QTest::qWaitFor([&] { return flow->state() == left || flow->state() == State::Quit; },
                            kWaitMs));
    if (leave == "quit") QVERIFY(quit.count() == 1 || quit.wait(kWaitMs));
    // Past the held-back answer, and the reaper's look at what is left.
    QTest::qWait(kAnswerDelayMs + 500);
    QCOMPARE(sessionsOf(kMember, kMemberPassword), QJsonArray());
    QVERIFY(node->peers().isEmpty());
    QCOMPARE(node->setRequests(), 2);  // one peer added, the same removed
    QVERIFY(!service->operations().contains(quint16(quorvane::protocol::ControlOp::Start)));
    QVERIFY(flow->sessionId().isEmpty());
    const QString log = readText(requestLog);
    QVERIFY2(log.contains("POST /api/v1/acceleration/sessions 201\n"), qPrintable(log));
    QVERIFY2(log.contains("DELETE /api/v1/acceleration/sessions 204\n"), qPrintable(log));
    // The withdrawal did it all: the late answer's session needed no close of its own.
    QVERIFY2(!log.contains("DELETE /api/v1/acceleration/sessions/"), qPrintable(log));
  }

  // A session whose tunnel runs is confirmed and stays; one that is never confirmed (a client
  // gone between the answer and the start) ends after the back end's bound, peer and all.
  void unconfirmedSessionExpires() {
    QVERIFY(startBackEnd({"--confirm-within-s", "2"}));
    QVERIFY(readyToStart());
    flow->start(hongKong(), QStringLiteral("亚洲服"));
    QVERIFY(QTest::qWaitFor([&] { return flow->state() == State::Accelerating; }, kWaitMs));
    const QString running = flow->sessionId();
    QVERIFY(QTest::qWaitFor(
        [&] {
          return readText(requestLog)
              .contains(QStringLiteral("POST /api/v1/acceleration/sessions/%1/confirm 204\n")
                            .arg(running));
        },
        kWaitMs));

    // Another account's session, created and then left alone.
    ApiClient other;
    QSignalSpy signedIn(&other, &ApiClient::LoginSucceeded);
    other.login(QStringLiteral("grant@velmorante.test"), QStringLiteral("Grant-2025!"));
    QVERIFY(signedIn.wait(kWaitMs));
    QSignalSpy created(&other, &ApiClient::SessionCreated);
    const QString otherKey = QString::fromLatin1(QByteArray(32, '\x07').toBase64());
    other.createSession(QStringLiteral("1005"), QStringLiteral("cs2-asia"), QString(), otherKey, {},
                        ApiClient::newSessionRequestId());
    QVERIFY(created.wait(kWaitMs));
    QCOMPARE(created.first().first().toJsonObject().value("confirm_within_s").toInt(), 2);
    QVERIFY(node->peers().contains(WireGuardNodeStandIn::keyHex(otherKey)));
    QCOMPARE(node->peers().size(), 2);

    QVERIFY(QTest::qWaitFor([&] { return node->peers().size() == 1; }, kWaitMs));
    QVERIFY(!node->peers().contains(WireGuardNodeStandIn::keyHex(otherKey)));
    QCOMPARE(sessionsOf(QStringLiteral("grant@velmorante.test"), QStringLiteral("Grant-2025!")),
             QJsonArray());
    // Well past the bound the confirmed one is still there.
    QTest::qWait(2500);
    const QJsonArray mine = sessionsOf(kMember, kMemberPassword);
    QCOMPARE(mine.size(), 1);
    QCOMPARE(mine.first().toObject().value("session_id").toString(), running);
    QVERIFY(mine.first().toObject().value("confirmed").toBool());
    QCOMPARE(node->peers().size(), 1);
    QCOMPARE(flow->state(), State::Accelerating);
  }
};

QTEST_GUILESS_MAIN(AbandonedStartTest)
#include "tst_abandoned_start.moc"
