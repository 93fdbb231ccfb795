// Request and reply conventions of ApiClient, checked on the wire against an in-test recorder.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "api_client.h"
#include "http_recorder.h"
#include "test_env.h"
#include "update_client.h"

namespace {

// Upper bound in milliseconds for each wait on the loopback recorder. The waits end as soon as
// their signal or condition arrives, so just a failing test spends the full five seconds.
constexpr int kWaitMs = 5000;

// Text that is not JSON, or whose top level is not an object, gives an empty object. A later field
// comparison then fails in the ordinary way.
QJsonObject jsonOf(const QByteArray& body) {
  return QJsonDocument::fromJson(body).object();
}

// The body as the client sent it equals its own compact serialisation: no spaces, no breaks.
bool isCompact(const QByteArray& body) {
  // The emptiness check is needed because empty text parses to a null document, which serialises
  // to empty text again and would compare equal. Since Qt writes object members in sorted key
  // order, a body with its keys in another order does not pass either.
  return !body.isEmpty() && body == QJsonDocument::fromJson(body).toJson(QJsonDocument::Compact);
}

// Names a request so that a data row can choose it; run() turns the value into the call.
enum class Operation { Games, Regions, Nodes, CreateSession, StopSession, Profile, ReleaseCheck };

// The release check is UpdateClient's: one on `api`'s own connection, as the window has it.
UpdateClient& updatesBeside(ApiClient& api) {
  // A repeated call for the same `api` finds the child made earlier, so one client has at most one
  // UpdateClient from here.
  if (auto* updates = api.findChild<UpdateClient*>()) return *updates;
  // The parent `api` owns the new object and deletes it with itself, so callers hold a plain
  // reference and must not use it after `api` is gone.
  return *new UpdateClient(api.connection(), &api);
}

// Starts the request with fixed identifiers and returns without waiting, dropping the ticket. The
// caller sets the recorder's reply before the call and waits for the outcome after it.
void run(ApiClient& api, Operation operation) {
  switch (operation) {
    case Operation::Games:
      api.loadGames();
      break;
    case Operation::Regions:
      api.loadRegions(QStringLiteral("g1"));
      break;
    case Operation::Nodes:
      api.loadNodes(QStringLiteral("g1"), QStringLiteral("r1"));
      break;
    case Operation::CreateSession:
      // The probes and the request id are left to their defaults here; sessionCreationBody()
      // passes both and checks how they are sent.
      api.createSession(QStringLiteral("g1"), QStringLiteral("r1"), QStringLiteral("n1"),
                        QStringLiteral("KEY"));
      break;
    case Operation::StopSession:
      api.stopSession(QStringLiteral("s1"));
      break;
    case Operation::Profile:
      api.loadProfile();
      break;
    case Operation::ReleaseCheck:
      // The check travels over the connection of `api`, which is why settle(api, 1) also sees its
      // reply finish.
      updatesBeside(api).checkForUpdate();
      break;
  }
}

}  // namespace

// The macro specialises a Qt template, so it has to stand at global scope, outside the unnamed
// namespace, and ahead of the test data columns that store an Operation.
Q_DECLARE_METATYPE(Operation)

class ApiConventionsTest : public QObject {
  Q_OBJECT

 private:
  // Created in init() and deleted in cleanup(), so every test function and every data row starts
  // with an empty request list.
  HttpRecorder* recorder = nullptr;

  // Signs `api` in against the recorder with the given token.
  bool signIn(ApiClient& api, const QByteArray& token = "tok-1") {
    // With the default token the body is {"access_token":"tok-1","refresh_token":"ref-1"}. This
    // reply stays set after the sign-in, so a test that cares about the next answer must set its
    // own. The login also stays in the recorder as a request until clear() is called.
    recorder->setReply({200, R"({"access_token":")" + token + R"(","refresh_token":"ref-1"})"});
    QSignalSpy ok(&api, &ApiClient::LoginSucceeded);
    api.login(QStringLiteral("user@example.test"), QStringLiteral("pw"));
    // False when no success signal came in time. Tests that depend on the tokens wrap the call in
    // QVERIFY.
    return ok.wait(kWaitMs);
  }

  // Runs until the recorder has seen `count` requests and the client has handled the replies.
  bool settle(ApiClient& api, int count) {
    // The spy counts from its own creation, so a sign-in that has already finished does not add to
    // `count`. Call this straight after issuing the requests: replies are delivered by the event
    // loop, which does not run until the wait below, so none is missed.
    QSignalSpy finished(networkOf(api), &QNetworkAccessManager::finished);
    return QTest::qWaitFor([&] { return finished.count() >= count; }, kWaitMs);
  }

 private slots:
  void initTestCase() { applyClientIdentity(); }

  // Qt Test runs this before each test function and each data row. The base address is put in
  // place before the test constructs its client; a test that needs another address overrides it
  // first and then creates its ApiClient.
  void init() {
    recorder = new HttpRecorder(this);
    setApiBase(recorder->origin());
  }

  void cleanup() {
    // Deleted by hand because the parent is the test object, which lives until the last test;
    // otherwise one recorder per data row would remain alive.
    delete recorder;
    recorder = nullptr;
  }

  void baseUrlKeepsOnlySchemeAndAuthority() {
    // The base carries a path, a query and a fragment, and none of them may show up in the targets
    // compared below.
    setApiBase(QUrl(recorder->origin().toString() + QStringLiteral("/tenant/v9/?region=7#top")));
    ApiClient api;
    signIn(api);
    updatesBeside(api).checkForUpdate();
    // One reply is awaited, not two: the login finished inside signIn(), before the spy in
    // settle() existed.
    QVERIFY(settle(api, 1));
    // Checked before indexing, because the next two lines need both entries: the login first, the
    // release check second.
    QCOMPARE(recorder->requests().size(), 2);
    QCOMPARE(recorder->requests()[0].target, QByteArray("/api/v1/auth/login"));
    QCOMPARE(recorder->requests()[1].target,
             QByteArray("/api/v1/client/releases/latest?channel=stable&platform=windows-x64"));
  }

  void signInRequest() {
    ApiClient api;
    recorder->setReply({200, R"({"access_token":"a","refresh_token":"r"})"});
    QSignalSpy ok(&api, &ApiClient::LoginSucceeded);
    // Blanks surround both values on purpose. The account must arrive trimmed, while the password
    // must keep its spaces, since they can be part of it.
    api.login(QStringLiteral("  user@example.test \t"), QStringLiteral(" pass word "));
    QVERIFY(ok.wait(kWaitMs));
    // The signal reports the trimmed account, the same text that is sent, not what the caller
    // typed.
    QCOMPARE(ok.first().first().toString(), QStringLiteral("user@example.test"));

    const RecordedRequest& sent = recorder->requests().constFirst();
    QCOMPARE(sent.method, QByteArray("POST"));
    QVERIFY(!sent.hasHeader("Authorization"));
    QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
    QVERIFY(isCompact(sent.body));
    const QJsonObject body = jsonOf(sent.body);
    // The exact size makes an additional field fail the test, not just a missing one.
    QCOMPARE(body.size(), 3);
    QCOMPARE(body.value("account").toString(), QStringLiteral("user@example.test"));
    QCOMPARE(body.value("password").toString(), QStringLiteral(" pass word "));
    // Just presence is checked here; the form of the identifier and its reuse are covered by
    // deviceIdIsCreatedOnceAndKept().
    QVERIFY(!body.value("device_id").toString().isEmpty());
  }

  // `succeeds` is about the signal and `signedIn` about the state afterwards. They are separate
  // columns because they differ: a 200 with a text access token but no usable refresh token
  // reports a failure, yet isSignedIn() is true.
  void signInReplies_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("signedIn");

    QTest::newRow("both tokens") << 200 << QByteArray(R"({"access_token":"a","refresh_token":"r"})")
                                 << true << QString() << true;
    QTest::newRow("refresh token missing") << 200 << QByteArray(R"({"access_token":"a"})") << false
                                           << QStringLiteral("登录响应缺少 Token") << true;
    QTest::newRow("refresh token empty")
        << 200 << QByteArray(R"({"access_token":"a","refresh_token":""})") << false
        << QStringLiteral("登录响应缺少 Token") << true;
    // A number is not accepted as a token, so unlike the two rows above nothing is kept and the
    // client stays signed out.
    QTest::newRow("access token not a string")
        << 200 << QByteArray(R"({"access_token":7,"refresh_token":"r"})") << false
        << QStringLiteral("登录响应缺少 Token") << false;
    QTest::newRow("200 without JSON")
        << 200 << QByteArray("<html>") << false << QStringLiteral("登录响应缺少 Token") << false;
    QTest::newRow("401 with message") << 401 << QByteArray(R"({"message":"账号或密码错误"})")
                                      << false << QStringLiteral("账号或密码错误") << false;
    QTest::newRow("401 empty body")
        << 401 << QByteArray() << false << QStringLiteral("登录失败") << false;
    // A `message` that is not text counts as absent, so the default text is reported.
    QTest::newRow("message is a number")
        << 500 << QByteArray(R"({"message":42})") << false << QStringLiteral("登录失败") << false;
    // An empty text is still a text: it is passed on as it is and the default does not replace it.
    QTest::newRow("message is empty")
        << 400 << QByteArray(R"({"message":""})") << false << QString("") << false;
    // Both tokens are present, but the status decides first: the error is the general sign-in
    // text, not the one about a missing token, and nothing is stored.
    QTest::newRow("200 is the only success")
        << 201 << QByteArray(R"({"access_token":"a","refresh_token":"r"})") << false
        << QStringLiteral("登录失败") << false;
  }

  void signInReplies() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, succeeds);
    QFETCH(QString, message);
    QFETCH(bool, signedIn);

    ApiClient api;
    recorder->setReply({status, body});
    QSignalSpy ok(&api, &ApiClient::LoginSucceeded);
    FailureSpy failed(api);
    api.login(QStringLiteral("user"), QStringLiteral("pw"));
    // Waits for either outcome, so a wrong one shows up at once in the comparisons below and does
    // not run into the time limit.
    QVERIFY(QTest::qWaitFor([&] { return ok.count() + failed.count() > 0; }, kWaitMs));
    QCOMPARE(ok.count(), succeeds ? 1 : 0);
    if (!succeeds) QCOMPARE(failed.firstMessage(), message);
    QCOMPARE(api.isSignedIn(), signedIn);
  }

  // A refused login must not disturb an existing session: the token of the earlier sign-in stays
  // in use for later requests.
  void failedSignInKeepsTheTokens() {
    ApiClient api;
    QVERIFY(signIn(api, "first"));
    recorder->setReply({401, R"({"message":"no"})"});
    FailureSpy failed(api);
    api.login(QStringLiteral("user"), QStringLiteral("wrong"));
    QVERIFY(failed.wait(kWaitMs));
    QVERIFY(api.isSignedIn());
    // Drops the two logins from the list, so that constFirst() below is the games request.
    recorder->clear();
    recorder->setReply({200, R"({"items":[]})"});
    api.loadGames();
    QVERIFY(settle(api, 1));
    QCOMPARE(recorder->requests().constFirst().header("Authorization"), QByteArray("Bearer first"));
  }

  void unreachableBackEndGivesTheDefaultText() {
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    // Listening on port 0 let the system pick a free port; closing it again leaves a port number
    // where a connection should be refused.
    closed.close();
    setApiBase(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    ApiClient api;
    FailureSpy failed(api);
    api.login(QStringLiteral("user"), QStringLiteral("pw"));
    QVERIFY(failed.wait(kWaitMs));
    QCOMPARE(failed.firstMessage(), QStringLiteral("登录失败"));
  }

  void profileWhileSignedOutIsRefusedAtOnce() {
    ApiClient api;
    FailureSpy failed(api);
    api.loadProfile();
    // No event loop has run since the call, so a count of 1 proves that the signal was emitted
    // synchronously. Callers must be ready for a failure before loadProfile() returns.
    QCOMPARE(failed.count(), 1);  // before the call returned
    QCOMPARE(failed.firstMessage(), QStringLiteral("请先登录"));

    QVERIFY(signIn(api));
    // Repeats the check after a real session, to show that signing out brings back the same
    // immediate refusal as never having signed in.
    api.signOut();
    QVERIFY(!api.isSignedIn());
    api.loadProfile();
    QCOMPARE(failed.count(), 2);
    QCOMPARE(failed.lastMessage(), QStringLiteral("请先登录"));

    // Only the sign-in reached the wire: a later request is the next one the recorder sees.
    recorder->setReply({200, R"({"items":[]})"});
    api.loadGames();
    QVERIFY(settle(api, 1));
    QCOMPARE(recorder->requests().size(), 2);
    QCOMPARE(recorder->requests()[1].target, QByteArray("/api/v1/games"));
  }

  // The window's clients share one connection: a ticket names one request of either, so a
  // receiver that compares answering() with its own ticket never takes another's reply for it.
  void ticketsAreOneSeriesAcrossTheClientsOfAConnection() {
    // Declared before the clients so that it is destroyed after them; both hold a plain pointer to
    // it.
    BackEndConnection connection;
    ApiClient api(&connection);
    UpdateClient updates(&connection);
    recorder->setReply({200, R"({"items":[]})"});
    // Zero stands for no ticket. Because the real tickets are checked to be non-zero, a receiver
    // that never ran fails its comparison.
    quint64 answeredProfile = 0;
    connect(&api, &ApiClient::ProfileFailed, this, [&] { answeredProfile = api.answering(); });
    quint64 answeredGames = 0;
    quint64 seenByUpdates = 0;
    connect(&api, &ApiClient::GamesLoaded, this, [&] {
      answeredGames = api.answering();
      // Read through the other client while the games reply is being delivered: both ask the same
      // connection, so both must give the games ticket.
      seenByUpdates = updates.answering();
    });
    QSignalSpy finished(networkOf(connection), &QNetworkAccessManager::finished);

    const quint64 games = api.loadGames();
    const quint64 release = updates.checkForUpdate();
    const quint64 profile = api.loadProfile();  // signed out: answered before it returns
    // Three calls but two finished replies: the profile request was refused while signed out and
    // never reached the network.
    QVERIFY(QTest::qWaitFor([&] { return finished.size() == 2; }, kWaitMs));

    QVERIFY(games != 0 && release != 0 && profile != 0);
    // A set drops duplicates, so a size of 3 means the three tickets differ.
    QCOMPARE(QSet<quint64>({games, release, profile}).size(), 3);
    QCOMPARE(answeredProfile, profile);
    QCOMPARE(answeredGames, games);
    QCOMPARE(seenByUpdates, games);
    // Once delivery is over the value is back to 0, so a ticket read later cannot be mistaken for
    // the last reply's.
    QCOMPARE(api.answering(), quint64(0));
  }

  void profileReplies() {
    ApiClient api;
    QVERIFY(signIn(api));
    const QByteArray profile =
        R"({"account":"a@b","membership":{"active":true,"kind":"trial","expires_at":"2030-01-01T00:00:00Z"}})";
    recorder->setReply({200, profile});
    QSignalSpy loaded(&api, &ApiClient::ProfileLoaded);
    api.loadProfile();
    QVERIFY(loaded.wait(kWaitMs));
    // The reply object is handed on whole, nested membership included, without being reduced to
    // known fields.
    QCOMPARE(loaded.first().first().toJsonObject(), jsonOf(profile));
    QCOMPARE(recorder->requests().constLast().header("Authorization"), QByteArray("Bearer tok-1"));

    recorder->setReply({500, QByteArray()});
    FailureSpy failed(api);
    api.loadProfile();
    QVERIFY(failed.wait(kWaitMs));
    QCOMPARE(failed.firstMessage(), QStringLiteral("读取会员信息失败"));
  }

  void deviceIdIsCreatedOnceAndKept() {
    // An identifier stored by an earlier test or run would hide whether the first login creates
    // one.
    QSettings().remove(QStringLiteral("device/id"));
    recorder->setReply({200, R"({"access_token":"a","refresh_token":"r"})"});
    {
      ApiClient api;
      QSignalSpy ok(&api, &ApiClient::LoginSucceeded);
      api.login(QStringLiteral("u"), QStringLiteral("p"));
      // Issued before the first login is answered, so the identifier has to be settled when a
      // request is built, not when a reply comes in.
      api.login(QStringLiteral("u"), QStringLiteral("p"));
      QVERIFY(QTest::qWaitFor([&] { return ok.count() == 2; }, kWaitMs));
    }
    ApiClient later;  // a new instance, as after a restart
    QSignalSpy ok(&later, &ApiClient::LoginSucceeded);
    later.login(QStringLiteral("u"), QStringLiteral("p"));
    QVERIFY(ok.wait(kWaitMs));

    // Two logins from the first client and one from the second.
    QCOMPARE(recorder->requests().size(), 3);
    const QString id = jsonOf(recorder->requests()[0].body).value("device_id").toString();
    // The version 4 form: the third group starts with 4 and the fourth with 8, 9, a or b.
    // Upper-case digits or surrounding braces would not match.
    static const QRegularExpression uuidV4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QVERIFY2(uuidV4.match(id).hasMatch(), qPrintable(id));
    for (const RecordedRequest& request : recorder->requests())
      QCOMPARE(jsonOf(request.body).value("device_id").toString(), id);
    // The stored value must equal the one sent, which ties the second client's identifier to the
    // settings and not to memory.
    QCOMPARE(QSettings().value(QStringLiteral("device/id")).toString(), id);
  }

  void authorizationHeader_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QByteArray>("expected");  // null: no header at all

    // A default-constructed QByteArray is null, which authorizationHeader() tells apart from an
    // empty or short value by isNull().
    const QByteArray none;
    QTest::newRow("games signed out") << Operation::Games << false << none;
    QTest::newRow("games signed in") << Operation::Games << true << QByteArray("Bearer tok-1");
    // Signed out, this request still carries the header with nothing after "Bearer ", whereas the
    // games request above leaves it out altogether. The rows pin that difference.
    QTest::newRow("regions signed out") << Operation::Regions << false << QByteArray("Bearer ");
    QTest::newRow("regions signed in") << Operation::Regions << true << QByteArray("Bearer tok-1");
    QTest::newRow("nodes signed out") << Operation::Nodes << false << QByteArray("Bearer ");
    QTest::newRow("session signed out")
        << Operation::CreateSession << false << QByteArray("Bearer ");
    QTest::newRow("session signed in")
        << Operation::CreateSession << true << QByteArray("Bearer tok-1");
    QTest::newRow("stop signed out") << Operation::StopSession << false << QByteArray("Bearer ");
    QTest::newRow("stop signed in") << Operation::StopSession << true << QByteArray("Bearer tok-1");
    QTest::newRow("profile") << Operation::Profile << true << QByteArray("Bearer tok-1");
    // The release check never takes the token along, even on a connection whose ApiClient is
    // signed in.
    QTest::newRow("release check signed in") << Operation::ReleaseCheck << true << none;
  }

  void authorizationHeader() {
    QFETCH(Operation, operation);
    QFETCH(bool, signedIn);
    QFETCH(QByteArray, expected);

    ApiClient api;
    if (signedIn) QVERIFY(signIn(api));
    recorder->clear();
    // The outcome of the call does not matter here, so a plain 404 is enough to complete the
    // exchange.
    recorder->setReply({404, QByteArray()});
    run(api, operation);
    QVERIFY(settle(api, 1));
    const RecordedRequest& sent = recorder->requests().constFirst();
    // Presence is compared first, as a missing header and an empty one could read the same through
    // header().
    QCOMPARE(sent.hasHeader("Authorization"), !expected.isNull());
    if (!expected.isNull()) QCOMPARE(sent.header("Authorization"), expected);
    // Only a request with a body declares a content type.
    QCOMPARE(sent.hasHeader("Content-Type"), operation == Operation::CreateSession);
  }

  void identifiersArePercentEncodedInThePath() {
    ApiClient api;
    recorder->setReply({200, R"({"items":[{"id":"x"}]})"});
    QSignalSpy regions(&api, &ApiClient::RegionsLoaded);
    QSignalSpy nodes(&api, &ApiClient::NodesLoaded);
    api.loadRegions(QStringLiteral("a b"));
    // One-pass substitution: the "%2" inside the first identifier stays text.
    api.loadNodes(QStringLiteral("50%2"), QStringLiteral("r?#"));
    QVERIFY(QTest::qWaitFor([&] { return regions.count() == 1 && nodes.count() == 1; }, kWaitMs));

    // The two requests may arrive in either order, so their targets are looked up in a set and not
    // by index.
    QSet<QByteArray> targets;
    for (const RecordedRequest& request : recorder->requests()) targets.insert(request.target);
    QVERIFY(targets.contains("/api/v1/games/a%20b/regions"));
    // Traced by hand: in "50%2" the percent sign becomes %25 and the 2 follows, giving 50%252; in
    // "r?#" the question mark becomes %3F and the hash %23, so neither starts a query or a
    // fragment.
    QVERIFY(targets.contains("/api/v1/games/50%252/regions/r%3F%23/nodes"));
    // The signals return the identifiers as the caller gave them, not in their encoded form, so
    // receivers can compare them directly.
    QCOMPARE(regions.first().at(0).toString(), QStringLiteral("a b"));
    QCOMPARE(nodes.first().at(0).toString(), QStringLiteral("50%2"));
    QCOMPARE(nodes.first().at(1).toString(), QStringLiteral("r?#"));
  }

  // A 200 whose body has no usable `items` array counts as an empty list, not as a failure.
  void catalogueItems_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");
    QTest::newRow("empty items") << QByteArray(R"({"items":[]})") << 0;
    QTest::newRow("no items member") << QByteArray(R"({"total":3})") << 0;
    QTest::newRow("items not an array") << QByteArray(R"({"items":{"id":"x"}})") << 0;
    QTest::newRow("not JSON") << QByteArray("oops") << 0;
    QTest::newRow("two items") << QByteArray(R"({"items":[{"id":"1"},{"id":"2"}]})") << 2;
  }

  void catalogueItems() {
    QFETCH(QByteArray, body);
    QFETCH(int, count);
    ApiClient api;
    recorder->setReply({200, body});
    QSignalSpy games(&api, &ApiClient::GamesLoaded);
    QSignalSpy regions(&api, &ApiClient::RegionsLoaded);
    QSignalSpy nodes(&api, &ApiClient::NodesLoaded);
    api.loadGames();
    api.loadRegions(QStringLiteral("g"));
    api.loadNodes(QStringLiteral("g"), QStringLiteral("r"));
    QVERIFY(QTest::qWaitFor([&] { return games.count() + regions.count() + nodes.count() == 3; },
                            kWaitMs));
    // The position of the list shifts with the identifiers ahead of it: none for games, the game
    // for regions, the game and the region for nodes.
    QCOMPARE(games.first().at(0).toJsonArray().size(), count);
    QCOMPARE(regions.first().at(1).toJsonArray().size(), count);
    QCOMPARE(nodes.first().at(2).toJsonArray().size(), count);
  }

  void catalogueFailures_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("fallback");
    QTest::newRow("games") << Operation::Games << QStringLiteral("读取游戏失败");
    QTest::newRow("regions") << Operation::Regions << QStringLiteral("读取游戏区服失败");
    QTest::newRow("nodes") << Operation::Nodes << QStringLiteral("读取加速节点失败");
    QTest::newRow("stop") << Operation::StopSession << QStringLiteral("停止加速会话失败");
  }

  void catalogueFailures() {
    QFETCH(Operation, operation);
    QFETCH(QString, fallback);
    ApiClient api;
    FailureSpy failed(api);
    // The first round has no body and must give the operation's default text; the second, with a
    // message from the back end, must give that message instead.
    recorder->setReply({503, QByteArray()});
    run(api, operation);
    QVERIFY(failed.wait(kWaitMs));
    QCOMPARE(failed.lastMessage(), fallback);
    recorder->setReply({503, R"({"message":"维护中"})"});
    run(api, operation);
    QVERIFY(failed.wait(kWaitMs));
    // The same spy has seen both rounds, so the last message is the one that belongs to the
    // second.
    QCOMPARE(failed.lastMessage(), QStringLiteral("维护中"));
  }

  void nodeRepliesCarryTheirOwnRegion() {
    ApiClient api;
    recorder->setReply({200, R"({"items":[]})"});
    QSignalSpy nodes(&api, &ApiClient::NodesLoaded);
    api.loadNodes(QStringLiteral("a"), QStringLiteral("b"));
    api.loadNodes(QStringLiteral("a"), QStringLiteral("c"));
    QVERIFY(QTest::qWaitFor([&] { return nodes.count() == 2; }, kWaitMs));
    // Both requests name game "a", so the region in the signal is what tells the replies apart.
    // They are collected in a set because their order is not fixed.
    QSet<QString> regions{nodes[0].at(1).toString(), nodes[1].at(1).toString()};
    QCOMPARE(regions, (QSet<QString>{QStringLiteral("b"), QStringLiteral("c")}));
  }

  void sessionCreationBody() {
    ApiClient api;
    QVERIFY(signIn(api));
    recorder->setReply({201, R"({"session_id":"s-1","assigned_ip":"10.0.0.2/32"})"});
    QSignalSpy created(&api, &ApiClient::SessionCreated);
    // The preferred node answered two of three echoes (36, 40 ms); another lost every one.
    NodeMeasurement answered;
    answered.sent = 3;
    answered.received = 2;
    // 37.4 ms, chosen with a fraction so that the whole number 37 expected below proves the
    // conversion from microseconds to milliseconds.
    answered.median = std::chrono::microseconds(37'400);
    answered.jitter = std::chrono::microseconds(4'000);
    NodeMeasurement dead;
    // Nothing else is set, so this node stands for three echoes sent and none answered.
    dead.sent = 3;
    const QString requestId = ApiClient::newSessionRequestId();
    api.createSession(QStringLiteral("g1"), QStringLiteral("r1"), QStringLiteral("n1"),
                      QStringLiteral("PUB="), {{"n1", answered}, {"n2", dead}}, requestId);
    QVERIFY(created.wait(kWaitMs));
    QCOMPARE(created.first().first().toJsonObject().value("session_id").toString(),
             QStringLiteral("s-1"));

    const RecordedRequest& sent = recorder->requests().constLast();
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(sent.target, QByteArray("/api/v1/acceleration/sessions"));
    QVERIFY(isCompact(sent.body));
    // Checked in the raw bytes because the parsed value can no longer tell 37 from 37.0.
    QVERIFY2(sent.body.contains(R"("rtt_ms":37)"), sent.body);  // an integer, not 37.0
    const QJsonObject body = jsonOf(sent.body);
    QCOMPARE(body.size(), 6);
    QCOMPARE(body.value("request_id").toString(), requestId);
    QCOMPARE(body.value("game_id").toString(), QStringLiteral("g1"));
    QCOMPARE(body.value("region_id").toString(), QStringLiteral("r1"));
    QCOMPARE(body.value("preferred_node_id").toString(), QStringLiteral("n1"));
    QCOMPARE(body.value("client_public_key").toString(), QStringLiteral("PUB="));
    const QJsonArray probes = body.value("probes").toArray();
    QCOMPARE(probes.size(), 2);
    const QJsonObject probe = probes.first().toObject();
    QCOMPARE(probe.size(), 4);
    QCOMPARE(probe.value("node_id").toString(), QStringLiteral("n1"));
    // The default of -1 is returned for a missing or non-integral value, so neither can pass for a
    // measurement.
    QCOMPARE(probe.value("rtt_ms").toInteger(-1), 37);
    QCOMPARE(probe.value("jitter_ms").toInteger(-1), 4);
    QVERIFY(probe.value("loss_rate").isDouble());
    // One echo of three was lost: 1/3 = 0.3333..., sent rounded to three decimals.
    QCOMPARE(probe.value("loss_rate").toDouble(-1), 0.333);
    // No echo came back: the loss alone, no invented round trip.
    QCOMPARE(probes.at(1).toObject(), (QJsonObject{{"node_id", "n2"}, {"loss_rate", 1.0}}));

    // A request id is 32 lower-case hexadecimal digits, a new one each time.
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(requestId).hasMatch());
    QVERIFY(ApiClient::newSessionRequestId() != requestId);
  }

  void sessionSuccessStatuses_data() {
    QTest::addColumn<bool>("create");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("message");

    // The status alone makes the creation a success. A body that is not JSON reaches the receiver
    // as an empty object, so the receiver has to check for the fields it needs.
    QTest::newRow("create 201") << true << 201 << QByteArray("not json") << true << QString();
    // Creation accepts 201 and deletion 204; a 200 is a failure for both, even with a plausible
    // body.
    QTest::newRow("create 200") << true << 200 << QByteArray(R"({"session_id":"s"})") << false
                                << QStringLiteral("创建加速会话失败");
    QTest::newRow("create 403 message") << true << 403 << QByteArray(R"({"message":"会员已过期"})")
                                        << false << QStringLiteral("会员已过期");
    QTest::newRow("stop 204") << false << 204 << QByteArray() << true << QString();
    QTest::newRow("stop 200") << false << 200 << QByteArray("{}") << false
                              << QStringLiteral("停止加速会话失败");
    // The back end's message is used for a status that is not the expected one, even when that
    // status is itself a 2xx.
    QTest::newRow("stop 200 message") << false << 200 << QByteArray(R"({"message":"已结束"})")
                                      << false << QStringLiteral("已结束");
  }

  void sessionSuccessStatuses() {
    QFETCH(bool, create);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, succeeds);
    QFETCH(QString, message);

    ApiClient api;
    recorder->setReply({status, body});
    QSignalSpy created(&api, &ApiClient::SessionCreated);
    QSignalSpy accelerationFailed(&api, &ApiClient::AccelerationFailed);
    QSignalSpy stopped(&api, &ApiClient::SessionStopped);
    QSignalSpy stopFailed(&api, &ApiClient::SessionStopFailed);
    FailureSpy anyFailure(api);
    run(api, create ? Operation::CreateSession : Operation::StopSession);
    // Waits for the exchange and not for a particular signal, so that the absence of the wrong
    // signals can be checked as well.
    QVERIFY(settle(api, 1));

    QSignalSpy& success = create ? created : stopped;
    QSignalSpy& failure = create ? accelerationFailed : stopFailed;
    QCOMPARE(success.count(), succeeds ? 1 : 0);
    QCOMPARE(failure.count(), succeeds ? 0 : 1);
    // The text is read as the last argument, which works for both failure signals whatever
    // precedes it.
    if (!succeeds) QCOMPARE(failure.first().last().toString(), message);
    // Each request reports through its own signal only.
    QCOMPARE(anyFailure.count(), failure.count());
    // Matches the row with a non-JSON body: success, but with an empty object.
    if (create && succeeds) QVERIFY(created.first().first().toJsonObject().isEmpty());
  }

  void sessionDeletionRequest() {
    ApiClient api;
    QVERIFY(signIn(api));
    recorder->setReply({204, QByteArray()});
    QSignalSpy stopped(&api, &ApiClient::SessionStopped);
    api.stopSession(QStringLiteral("s 1"));
    QVERIFY(stopped.wait(kWaitMs));
    const RecordedRequest& sent = recorder->requests().constLast();
    QCOMPARE(sent.method, QByteArray("DELETE"));
    // The space in the identifier is encoded as %20; left as it is, it would end the target in the
    // request line.
    QCOMPARE(sent.target, QByteArray("/api/v1/acceleration/sessions/s%201"));
    QVERIFY(sent.body.isEmpty());
  }
};

// Runs on a QCoreApplication, without a display; its event loop is what delivers the network
// replies and the signals the spies wait for. The generated moc source is included afterwards
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ApiConventionsTest)
#include "tst_api_conventions.moc"
