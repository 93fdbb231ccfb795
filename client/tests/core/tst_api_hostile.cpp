// A back end that stalls, trickles, redirects elsewhere or sends too much: every request ends, with
// a text, and no credential reaches another origin.
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "api_client.h"
#include "http_recorder.h"
#include "test_env.h"

namespace {

constexpr int kWaitMs = 10000;
const QString kTimedOut = QStringLiteral("服务器长时间无响应，请检查网络后重试");
const QString kPastDeadline = QStringLiteral("服务器响应超时，请检查网络后重试");
const QString kTooLarge = QStringLiteral("服务器响应异常（内容过大），请稍后重试");

CannedReply tokens() {
  return {200,
          R"({"access_token":"secret-access","refresh_token":"secret-refresh"})",
          "application/json",
          {}};
}

// The one failure signal of an operation, whichever it is, with its text.
struct Outcome {
  bool failed = false;
  QString message;
};

Outcome runOperation(ApiClient& api, const QString& operation) {
  FailureSpy failed(api);
  if (operation == "login")
    api.login("user@example.test", "pw");
  else if (operation == "profile")
    api.loadProfile();
  else if (operation == "games")
    api.loadGames();
  else if (operation == "regions")
    api.loadRegions("g1");
  else if (operation == "nodes")
    api.loadNodes("g1", "r1");
  else if (operation == "session")
    api.createSession("g1", "r1", "n1", "key");
  else if (operation == "stop")
    api.stopSession("s1");
  else if (operation == "withdraw")
    api.withdrawSessionRequest(ApiClient::newSessionRequestId());
  else if (operation == "confirm")
    api.confirmSession("s1");
  if (!QTest::qWaitFor([&] { return !failed.isEmpty(); }, kWaitMs)) return {};
  return {true, failed.firstMessage()};
}

void addOperations() {
  QTest::addColumn<QString>("operation");
  for (const char* op :
       {"login", "profile", "games", "regions", "nodes", "session", "stop", "withdraw", "confirm"})
    QTest::newRow(op) << QString::fromLatin1(op);
}

}  // namespace

class ApiHostileTest : public QObject {
  Q_OBJECT

  // Signs `api` in against `server`, which answers the sign-in with tokens; then `then` answers.
  void signIn(ApiClient& api, HttpRecorder& server, HttpRecorder::Responder then) {
    server.setResponder([](const RecordedRequest&) { return std::optional(tokens()); });
    QSignalSpy in(&api, &ApiClient::LoginSucceeded);
    api.login("user@example.test", "pw");
    QVERIFY(in.wait(kWaitMs));
    server.setResponder(std::move(then));
    server.clear();
  }

 private slots:
  void initTestCase() { applyClientIdentity(); }

  // No answer at all: each request ends after the transfer limit with the time-out text.
  void stalledRequestsEnd_data() { addOperations(); }
  void stalledRequestsEnd() {
    QFETCH(QString, operation);
    HttpRecorder server;
    setApiBase(server.origin());
    ApiClient api;
    api.connection()->setTransferTimeout(300);
    signIn(api, server, [](const RecordedRequest&) { return std::optional<CannedReply>(); });
    if (operation == "login") api.signOut();
    const Outcome outcome = runOperation(api, operation);
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.message, kTimedOut);
    QCOMPARE(server.held().size(), 1);
  }

  // A back end that keeps each request alive with a byte every 50 ms: Qt's inactivity bound never
  // ends it, the overall deadline does, with its own text.
  void tricklingRequestsEnd_data() { addOperations(); }
  void tricklingRequestsEnd() {
    QFETCH(QString, operation);
    HttpRecorder server;
    setApiBase(server.origin());
    ApiClient api;
    RequestTimeLimits limits;
    limits.exchangeInactivity = std::chrono::milliseconds(5000);
    limits.exchangeDeadline = std::chrono::milliseconds(600);
    api.connection()->setTimeLimits(limits);
    // 400 bytes at one per 50 ms: 20 s to the end of the answer.
    const QByteArray padded = "{\"items\":[],\"pad\":\"" + QByteArray(400, 'x') + "\"}";
    signIn(api, server, [padded](const RecordedRequest&) {
      return std::optional(CannedReply{200, padded, "application/json", {}});
    });
    server.drip(std::chrono::milliseconds(50));
    if (operation == "login") api.signOut();
    const Outcome outcome = runOperation(api, operation);
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.message, kPastDeadline);
  }

  // Trickling alone is no failure: an answer complete within the deadline is read whole.
  void slowButTimelyAnswerIsRead() {
    HttpRecorder server;
    setApiBase(server.origin());
    ApiClient api;
    signIn(api, server, [](const RecordedRequest&) {
      return std::optional(
          CannedReply{200, R"({"items":[{"id":"r1","name":"R1"}]})", "application/json", {}});
    });
    server.drip(std::chrono::milliseconds(20));
    QSignalSpy regions(&api, &ApiClient::RegionsLoaded);
    api.loadRegions("g1");
    QVERIFY(regions.wait(kWaitMs));
    QCOMPARE(regions.first().at(1).toJsonArray().first().toObject().value("id").toString(),
             QStringLiteral("r1"));
  }

  // A redirect to another origin is never followed: the other origin sees nothing, neither the
  // password nor a token.
  void noCredentialLeavesTheOrigin_data() { addOperations(); }
  void noCredentialLeavesTheOrigin() {
    QFETCH(QString, operation);
    HttpRecorder server;
    HttpRecorder elsewhere;
    elsewhere.setReply(tokens());
    setApiBase(server.origin());
    ApiClient api;
    const QByteArray target = elsewhere.origin().toEncoded() + "/api/v1/elsewhere";
    signIn(api, server, [target](const RecordedRequest&) {
      return std::optional(CannedReply{307, "{}", "application/json", {{"Location", target}}});
    });
    if (operation == "login") api.signOut();
    const Outcome outcome = runOperation(api, operation);
    QVERIFY(outcome.failed);
    QTest::qWait(100);
    QCOMPARE(elsewhere.requests().size(), 0);
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(!api.isSignedIn() || operation != "login");
  }

  // The sign-in is not redirected even within its own origin; other requests are.
  void redirectsWithinTheOrigin() {
    HttpRecorder server;
    setApiBase(server.origin());
    ApiClient api;
    signIn(api, server, [&server](const RecordedRequest& r) -> std::optional<CannedReply> {
      if (r.target == "/api/v1/games/g1/regions")
        return CannedReply{
            307, "{}", "application/json", {{"Location", server.origin().toEncoded() + "/moved"}}};
      if (r.target == "/moved")
        return CannedReply{200, R"({"items":[{"id":"r1","name":"R1"}]})", "application/json", {}};
      return CannedReply{307, "{}", "application/json", {{"Location", "/moved"}}};
    });
    QSignalSpy regions(&api, &ApiClient::RegionsLoaded);
    api.loadRegions("g1");
    QVERIFY(regions.wait(kWaitMs));
    QCOMPARE(regions.first().at(1).toJsonArray().size(), 1);
    QCOMPARE(server.requests().last().header("Authorization"), QByteArray("Bearer secret-access"));

    server.clear();
    FailureSpy failed(api);
    api.login("user@example.test", "pw");
    QVERIFY(failed.wait(kWaitMs));
    QCOMPARE(failed.firstMessage(), QStringLiteral("登录失败"));
    QCOMPARE(server.requests().size(), 1);  // the password went out once, to the base URL
  }

  // A JSON answer beyond the limit is abandoned: a failure, even with a success status.
  void oversizedAnswerIsRefused_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("refused");
    QTest::newRow("5 MiB") << qsizetype(5 * 1024 * 1024) << true;
    QTest::newRow("1 MiB") << qsizetype(1024 * 1024) << false;
  }
  void oversizedAnswerIsRefused() {
    QFETCH(qsizetype, size);
    QFETCH(bool, refused);
    HttpRecorder server;
    setApiBase(server.origin());
    ApiClient api;
    // {"items":[],"padding":"xxx…"}
    QByteArray body = "{\"items\":[],\"padding\":\"";
    body += QByteArray(size, 'x');
    body += "\"}";
    signIn(api, server, [body](const RecordedRequest&) {
      return std::optional(CannedReply{200, body, "application/json", {}});
    });
    QSignalSpy regions(&api, &ApiClient::RegionsLoaded);
    FailureSpy failed(api);
    api.loadRegions("g1");
    QVERIFY(QTest::qWaitFor([&] { return regions.count() + failed.count() > 0; }, kWaitMs));
    QCOMPARE(failed.count(), refused ? 1 : 0);
    if (refused) QCOMPARE(failed.firstMessage(), kTooLarge);
  }
};

QTEST_GUILESS_MAIN(ApiHostileTest)
#include "tst_api_hostile.moc"
