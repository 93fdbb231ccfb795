// ApiClient against the development back end: sign-in, profile, catalogue and sessions end to
// end, with the back end's own answers.
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include "api_client.h"
#include "dev_server.h"
#include "test_env.h"

namespace {

// Runs a real ApiClient against a DevServer started once for the whole run, and checks both the
// signals the client emits and the exact texts the back end answers with. Tests build their own
// clients, so sign-in state does not pass between them, while sessions and keys on the shared
// server can. The two helpers turn an asynchronous call into a blocking one: they attach signal
// spies, send the request, then spin the event loop until success or failure arrives. The wait
// limit below, in milliseconds, bounds each such wait, so a lost answer fails a test instead of
// hanging it.
constexpr int kWaitMs = 10000;

// A fresh, well-formed WireGuard public key text (any 32 bytes will do for the back end).
QString randomKey() {
  // The generator fills whole 32-bit words, so 8 words × 4 bytes cover exactly these 32 bytes;
  // change one number and the other must follow. Encoded, they give 44 characters ending in one
  // "=". A new key per call matters because the back end refuses a key that a live session holds,
  // and a test may leave its session open on the shared server.
  QByteArray bytes(32, '\0');
  QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 8);
  return QString::fromLatin1(bytes.toBase64());
}

// The account for tests that need a working membership; the "regular" row of membershipProfiles
// checks that it is active.
const QString kMember = QStringLiteral("member@velmorante.test");
const QString kMemberPassword = QStringLiteral("Member-2025!");

}  // namespace

// Qt Test calls the private slots one by one on a single instance, and a slot named like a test
// plus "_data" supplies that test's rows. The helpers sit outside the slots section so that they
// are not run as tests.
class ApiDevServerTest : public QObject {
  Q_OBJECT

 private:
  // Lives as long as the test object, so what one test creates on the back end is still there for
  // the next.
  DevServer server;

  // Returns true only after exactly one LoginSucceeded. Both spies are attached before the request
  // goes out, so no signal can be missed. They vanish on return, so a caller that wants the
  // signal's arguments needs a spy of its own, as membershipProfiles has.
  bool signIn(ApiClient& api, const QString& account, const QString& password) {
    QSignalSpy ok(&api, &ApiClient::LoginSucceeded);
    QSignalSpy failed(&api, &ApiClient::RequestFailed);
    api.login(account, password);
    // Waiting for either signal lets a refusal return at once instead of using up the full limit.
    if (!QTest::qWaitFor([&] { return ok.count() + failed.count() > 0; }, kWaitMs)) return false;
    if (!failed.isEmpty()) qWarning() << "sign-in refused:" << failed.first().first().toString();
    return ok.count() == 1;
  }

  // Creates a session and returns the signal's object, or the failure text in `message`.
  QJsonObject createSession(ApiClient& api, const QString& game, const QString& region,
                            const QString& node, const QString& key, QString* message = nullptr) {
    // Refusals of a start arrive as AccelerationFailed, not as the RequestFailed that sign-in,
    // catalogue and stop use.
    QSignalSpy created(&api, &ApiClient::SessionCreated);
    QSignalSpy failed(&api, &ApiClient::AccelerationFailed);
    api.createSession(game, region, node, key);
    // A time-out also gives an empty object but leaves `message` untouched, so a test that expects
    // a refusal has to compare the text too.
    if (!QTest::qWaitFor([&] { return created.count() + failed.count() > 0; }, kWaitMs)) return {};
    if (message && !failed.isEmpty()) *message = failed.first().first().toString();
    return created.isEmpty() ? QJsonObject() : created.first().first().toJsonObject();
  }

 private slots:
  // Runs before the tests; if the server does not start, the failed check makes Qt Test skip them
  // all. The base address is set last because it is taken from the started server.
  void initTestCase() {
    applyClientIdentity();
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    setApiBase(server.origin());
  }

  void membershipProfiles_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("hasExpiry");

    QTest::newRow("trial") << QStringLiteral("trial@velmorante.test")
                           << QStringLiteral("Trial-2025!") << QStringLiteral("trial") << true
                           << true;
    QTest::newRow("grant") << QStringLiteral("grant@velmorante.test")
                           << QStringLiteral("Grant-2025!") << QStringLiteral("grant") << true
                           << true;
    QTest::newRow("regular") << kMember << kMemberPassword << QStringLiteral("regular") << true
                             << true;
    // Expired is not the same as never a member: the kind and a past expiry date remain, only
    // `active` is false.
    QTest::newRow("expired") << QStringLiteral("expired@velmorante.test")
                             << QStringLiteral("Expired-2025!") << QStringLiteral("regular")
                             << false << true;
    QTest::newRow("never a member")
        << QStringLiteral("newcomer@velmorante.test") << QStringLiteral("Newcomer-2025!")
        << QStringLiteral("none") << false << false;
  }

  void membershipProfiles() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, kind);
    QFETCH(bool, active);
    QFETCH(bool, hasExpiry);

    ApiClient api;
    QSignalSpy ok(&api, &ApiClient::LoginSucceeded);
    // The account is sent with spaces around it, and the signal has to carry it without them.
    QVERIFY(signIn(api, QStringLiteral("  ") + account + QStringLiteral(" "), password));
    QCOMPARE(ok.first().first().toString(), account);

    QSignalSpy loaded(&api, &ApiClient::ProfileLoaded);
    api.loadProfile();
    QVERIFY(loaded.wait(kWaitMs));
    const QJsonObject profile = loaded.first().first().toJsonObject();
    QCOMPARE(profile.value("account").toString(), account);
    const QJsonObject membership = profile.value("membership").toObject();
    QCOMPARE(membership.value("kind").toString(), kind);
    // The fallback is the opposite of the expected value, so a missing or non-boolean field fails
    // the row instead of passing by default.
    QCOMPARE(membership.value("active").toBool(!active), active);
    // An absent or empty expiry parses to an invalid date, which is what the "never a member" row
    // expects.
    const QDateTime expires =
        QDateTime::fromString(membership.value("expires_at").toString(), Qt::ISODate);
    QCOMPARE(expires.isValid(), hasExpiry);
    // Ties the two fields together: an active membership must end in the future, and the expired
    // one, with `active` false, must not.
    if (hasExpiry) QCOMPARE(expires > QDateTime::currentDateTimeUtc(), active);
  }

  void wrongPasswordShowsTheBackEndsText() {
    ApiClient api;
    QSignalSpy failed(&api, &ApiClient::RequestFailed);
    api.login(kMember, QStringLiteral(" Member-2025!"));  // sent as typed: the space counts
    QVERIFY(failed.wait(kWaitMs));
    QCOMPARE(failed.first().first().toString(), QStringLiteral("账号或密码错误"));
    QVERIFY(!api.isSignedIn());
  }

  // No sign-in happens here, so the list has to load without a token.
  void gameLibraryIsPublic() {
    ApiClient api;
    QSignalSpy loaded(&api, &ApiClient::GamesLoaded);
    api.loadGames();
    QVERIFY(loaded.wait(kWaitMs));
    const QJsonArray games = loaded.first().first().toJsonArray();
    QStringList slugs;
    for (const QJsonValue& game : games) {
      const QJsonObject object = game.toObject();
      // Ids must be JSON strings even when they look like numbers, such as "1005".
      QVERIFY(object.value("id").isString() && object.value("name").isString());
      QVERIFY(!object.value("name").toString().isEmpty());
      slugs << object.value("slug").toString();
    }
    // Compares content, count and order, so adding or reordering a game on the back end means
    // changing this list.
    QCOMPARE(slugs,
             (QStringList{"a-way-out", "yugioh-master-duel", "vrchat", "apex-legends", "cs2",
                          "gta5-enhanced", "war-thunder-international", "goose-goose-duck",
                          "call-of-duty", "pubg", "repo", "naraka-bladepoint", "delta-force"}));
  }

  void regionsAndNodes() {
    ApiClient api;
    QVERIFY(signIn(api, kMember, kMemberPassword));
    QSignalSpy regions(&api, &ApiClient::RegionsLoaded);
    api.loadRegions(QStringLiteral("1005"));
    QVERIFY(regions.wait(kWaitMs));
    QCOMPARE(regions.first().at(0).toString(), QStringLiteral("1005"));
    QCOMPARE(regions.first().at(1).toJsonArray().size(), 3);

    QSignalSpy nodes(&api, &ApiClient::NodesLoaded);
    api.loadNodes(QStringLiteral("1005"), QStringLiteral("cs2-asia"));
    QVERIFY(nodes.wait(kWaitMs));
    const QJsonArray items = nodes.first().at(2).toJsonArray();
    // The checks below pin only the first node, so further nodes can be added behind it.
    QVERIFY(items.size() >= 2);
    const QJsonObject first = items.first().toObject();
    QCOMPARE(first.value("id").toString(), QStringLiteral("hk-2"));
    QCOMPARE(first.value("name").toString(), QStringLiteral("Hong Kong Node 2"));
    QCOMPARE(first.value("location").toString(), QStringLiteral("hk"));
    QCOMPARE(first.value("score").toInteger(), 38);
    for (const QJsonValue& node : items) {
      // Peer data belongs in sessions only.
      QVERIFY(!node.toObject().contains("server_public_key"));
      QVERIFY(!node.toObject().contains("endpoint"));
    }

    // A region without nodes is a success with an empty list here, whereas starting a session in
    // it is refused (see sessionRefusals). The spy is reused, so last() is needed to read this
    // second answer.
    api.loadNodes(QStringLiteral("1005"), QStringLiteral("cs2-sa"));
    QVERIFY(nodes.wait(kWaitMs));
    QVERIFY(nodes.last().at(2).toJsonArray().isEmpty());
  }

  void catalogueRefusals_data() {
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("game");
    QTest::addColumn<QString>("region");  // empty: ask for regions
    QTest::addColumn<QString>("message");
    QTest::newRow("regions signed out") << false << "1005"
                                        << "" << QStringLiteral("请先登录");
    QTest::newRow("nodes signed out") << false << "1005"
                                      << "cs2-asia" << QStringLiteral("请先登录");
    // The space makes sure that an id needing escaping in a URL still gets the back end's own "not
    // found" text.
    QTest::newRow("unknown game with a space") << true << "no such game"
                                               << "" << QStringLiteral("游戏不存在");
    QTest::newRow("unknown region") << true << "1005"
                                    << "cs2 asia" << QStringLiteral("区服不存在");
  }

  void catalogueRefusals() {
    QFETCH(bool, signedIn);
    QFETCH(QString, game);
    QFETCH(QString, region);
    QFETCH(QString, message);
    ApiClient api;
    if (signedIn) QVERIFY(signIn(api, kMember, kMemberPassword));
    // Attached after the sign-in, so the first failure it holds comes from the catalogue request.
    QSignalSpy failed(&api, &ApiClient::RequestFailed);
    if (region.isEmpty())
      api.loadRegions(game);
    else
      api.loadNodes(game, region);
    QVERIFY(failed.wait(kWaitMs));
    QCOMPARE(failed.first().first().toString(), message);
  }

  void sessionLifecycle() {
    ApiClient api;
    QVERIFY(signIn(api, kMember, kMemberPassword));
    // Used for all three starts below: accepted, refused while the first session lives, then
    // accepted again after the stop.
    const QString key = randomKey();
    const QJsonObject session = createSession(
        api, QStringLiteral("1005"), QStringLiteral("cs2-asia"), QStringLiteral("tyo-1"), key);
    QVERIFY(!session.isEmpty());
    QVERIFY(session.value("session_id").toString().size() > 2);
    QVERIFY(session.value("assigned_ip").toString().endsWith("/32"));
    QCOMPARE(
        QByteArray::fromBase64(session.value("server_public_key").toString().toLatin1()).size(),
        32);
    QVERIFY(session.value("endpoint").toString().contains(':'));
    QVERIFY(!session.value("allowed_ips").toArray().isEmpty());
    QCOMPARE(session.value("game_processes").toArray(), QJsonArray{QStringLiteral("cs2.exe")});
    QCOMPARE(session.value("rules_environment").toString(), QStringLiteral("game-split"));
    QVERIFY(!session.value("egress_ip").toString().isEmpty());
    QCOMPARE(session.value("node_id").toString(), QStringLiteral("tyo-1"));
    QVERIFY(!session.contains("private_key"));

    // The same key cannot carry a second session while the first one lives.
    QString message;
    // Asks for another node than the first session did, which shows that the refusal depends on
    // the key alone.
    QVERIFY(createSession(api, QStringLiteral("1005"), QStringLiteral("cs2-asia"),
                          QStringLiteral("hk-2"), key, &message)
                .isEmpty());
    QCOMPARE(message, QStringLiteral("该公钥已用于进行中的会话"));

    QSignalSpy stopped(&api, &ApiClient::SessionStopped);
    QSignalSpy failed(&api, &ApiClient::RequestFailed);
    api.stopSession(session.value("session_id").toString());
    // The first stop must have been answered before the second is sent, or the second could not be
    // expected to find the session gone.
    QVERIFY(stopped.wait(kWaitMs));
    api.stopSession(session.value("session_id").toString());
    QVERIFY(failed.wait(kWaitMs));
    QCOMPARE(failed.first().first().toString(), QStringLiteral("加速会话不存在"));

    // Deleting the session released its key and its address.
    const QJsonObject again =
        createSession(api, QStringLiteral("1005"), QStringLiteral("cs2-asia"), QString(), key);
    // Would differ if the stopped session still held its address.
    QCOMPARE(again.value("assigned_ip"), session.value("assigned_ip"));
    QCOMPARE(again.value("node_id").toString(), QStringLiteral("hk-2"));  // none asked: the first
  }

  // One start attempt, one request id: a retry is answered with the same session, a withdrawal
  // ends it and refuses the id from then on; a session is confirmed once, by its own account.
  void sessionRequestIds() {
    ApiClient api;
    QVERIFY(signIn(api, kMember, kMemberPassword));
    const QString key = randomKey();
    const QString requestId = ApiClient::newSessionRequestId();
    // Captures the key and request id, so each call repeats the same start. The shared helper
    // cannot be used because it passes no request id.
    const auto create = [&](QString* message = nullptr) {
      QSignalSpy created(&api, &ApiClient::SessionCreated);
      QSignalSpy failed(&api, &ApiClient::AccelerationFailed);
      api.createSession(QStringLiteral("1010"), QStringLiteral("pubg-asia"), QString(), key, {},
                        requestId);
      if (!QTest::qWaitFor([&] { return created.count() + failed.count() > 0; }, kWaitMs))
        return QJsonObject();
      if (message && !failed.isEmpty()) *message = failed.first().first().toString();
      return created.isEmpty() ? QJsonObject() : created.first().first().toJsonObject();
    };
    const QJsonObject first = create();
    QCOMPARE(first.value("confirm_within_s").toInt(), 120);
    const QJsonObject retry = create();
    // Whole objects are compared, so the retry must repeat the session id, address and every other
    // field.
    QCOMPARE(retry, first);

    QSignalSpy confirmed(&api, &ApiClient::SessionConfirmed);
    QSignalSpy notConfirmed(&api, &ApiClient::SessionConfirmFailed);
    api.confirmSession(first.value("session_id").toString());
    QVERIFY(confirmed.wait(kWaitMs));
    api.confirmSession(QStringLiteral("s-none"));
    QVERIFY(notConfirmed.wait(kWaitMs));
    QCOMPARE(notConfirmed.first().first().toString(), QStringLiteral("加速会话不存在"));

    QSignalSpy withdrawn(&api, &ApiClient::SessionRequestWithdrawn);
    api.withdrawSessionRequest(requestId);
    QVERIFY(withdrawn.wait(kWaitMs));
    QSignalSpy failed(&api, &ApiClient::RequestFailed);
    // Stopping the session is the probe: "not found" proves that the withdrawal ended it.
    api.stopSession(first.value("session_id").toString());
    QVERIFY(failed.wait(kWaitMs));
    QCOMPARE(failed.first().first().toString(), QStringLiteral("加速会话不存在"));  // gone
    QString message;
    // Same id and key as before; the text shows that the id is refused, not the key.
    QVERIFY(create(&message).isEmpty());
    QCOMPARE(message, QStringLiteral("该加速请求已取消"));

    QSignalSpy refused(&api, &ApiClient::SessionRequestWithdrawFailed);
    // Breaks the format in length and in letter case: 7 characters, in capitals.
    api.withdrawSessionRequest(QStringLiteral("NOT-HEX"));
    QVERIFY(refused.wait(kWaitMs));
    QCOMPARE(refused.first().first().toString(),
             QStringLiteral("请求编号无效：需要 32 位小写十六进制"));
  }

  void gameWithoutProcessRulesFallsBackToGlobal() {
    ApiClient api;
    QVERIFY(signIn(api, kMember, kMemberPassword));
    const QJsonObject session =
        createSession(api, QStringLiteral("1006"), QStringLiteral("gta5-enhanced-asia"),
                      QStringLiteral("hk-2"), randomKey());
    QVERIFY(!session.isEmpty());
    // The field must be absent, not an empty list; compare sessionLifecycle, where game 1005 names
    // its process and reports "game-split".
    QVERIFY(!session.contains("game_processes"));
    QCOMPARE(session.value("rules_environment").toString(), QStringLiteral("global-fallback"));
  }

  void sessionRefusals_data() {
    QTest::addColumn<QString>("account");  // empty: signed out
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("message");

    // One key can serve several rows because each of them is refused and so never claims it.
    const QString valid = randomKey();
    const QString keyError = QStringLiteral("客户端公钥无效：需要 32 字节密钥的 Base64 编码");
    QTest::newRow("signed out") << QString() << QString() << "cs2-asia"
                                << "hk-2" << valid << QStringLiteral("请先登录");
    QTest::newRow("key not Base64") << kMember << kMemberPassword << "cs2-asia"
                                    << "hk-2" << QStringLiteral("not a key") << keyError;
    // Keys of 31, 32 and 33 bytes all encode to 44 characters and differ only in padding ("==",
    // "=", none). Checking the text's length would let these two rows through; only the decoded
    // size tells them apart.
    QTest::newRow("key of 31 bytes")
        << kMember << kMemberPassword << "cs2-asia"
        << "hk-2" << QString::fromLatin1(QByteArray(31, 'k').toBase64()) << keyError;
    QTest::newRow("key of 33 bytes")
        << kMember << kMemberPassword << "cs2-asia"
        << "hk-2" << QString::fromLatin1(QByteArray(33, 'k').toBase64()) << keyError;
    // This account can sign in; the membership is checked when a session is started.
    QTest::newRow("expired membership")
        << QStringLiteral("expired@velmorante.test") << QStringLiteral("Expired-2025!")
        << "cs2-asia"
        << "hk-2" << valid << QStringLiteral("会员未开通或已过期，请续费后再加速");
    QTest::newRow("no membership")
        << QStringLiteral("newcomer@velmorante.test") << QStringLiteral("Newcomer-2025!")
        << "cs2-asia"
        << "hk-2" << valid << QStringLiteral("会员未开通或已过期，请续费后再加速");
    QTest::newRow("unknown region") << kMember << kMemberPassword << "cs2-eu"
                                    << "hk-2" << valid << QStringLiteral("区服不存在");
    QTest::newRow("node of another region")
        << kMember << kMemberPassword << "cs2-asia"
        << "sg-1" << valid << QStringLiteral("所选节点不属于该区服");
    QTest::newRow("region without nodes") << kMember << kMemberPassword << "cs2-sa"
                                          << "" << valid << QStringLiteral("当前没有在线加速节点");
  }

  void sessionRefusals() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, region);
    QFETCH(QString, node);
    QFETCH(QString, key);
    QFETCH(QString, message);
    ApiClient api;
    if (!account.isEmpty()) QVERIFY(signIn(api, account, password));
    QString received;
    QVERIFY(createSession(api, QStringLiteral("1005"), region, node, key, &received).isEmpty());
    // Tells the expected refusal from a time-out, which leaves `received` empty.
    QCOMPARE(received, message);
  }

  void anotherAccountsSessionCannotBeDeleted() {
    ApiClient owner;
    QVERIFY(signIn(owner, kMember, kMemberPassword));
    const QJsonObject session = createSession(owner, QStringLiteral("1010"),
                                              QStringLiteral("pubg-asia"), QString(), randomKey());
    QVERIFY(!session.isEmpty());

    ApiClient other;
    // The trial membership is active, so the refusal below is about ownership, not membership.
    QVERIFY(signIn(other, QStringLiteral("trial@velmorante.test"), QStringLiteral("Trial-2025!")));
    QSignalSpy failed(&other, &ApiClient::RequestFailed);
    other.stopSession(session.value("session_id").toString());
    QVERIFY(failed.wait(kWaitMs));
    // The same text as for a session that does not exist, so the answer does not reveal that the
    // id is in use.
    QCOMPARE(failed.first().first().toString(), QStringLiteral("加速会话不存在"));

    // The owner's stop succeeding proves that the other account's attempt left the session alive.
    QSignalSpy stopped(&owner, &ApiClient::SessionStopped);
    owner.stopSession(session.value("session_id").toString());
    QVERIFY(stopped.wait(kWaitMs));
  }
};

// Provides an event loop without a GUI, which the spies' waits and the network requests need.
QTEST_GUILESS_MAIN(ApiDevServerTest)
#include "tst_api_devserver.moc"
