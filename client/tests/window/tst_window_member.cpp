// The member card: sign-in validation, the remembered account, membership texts, sign-out.
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include "api_client.h"
#include "window_harness.h"

namespace {

// Drives the client window through a WindowHarness and checks the member card: what a sign-in
// accepts, what it remembers, how membership is shown and what a sign-out undoes. Qt Test runs
// init() before and cleanup() after each test function and each data row, so every case gets its
// own harness and an open window whose games have loaded. The tests act on widgets found by object
// name, then compare label texts, QSettings, the operations recorded by the harness's service, or
// URLs caught by UrlRecorder. Results that arrive later are polled with waitFor.
constexpr quint16 kStart = 2;
// Compared with the operations list of the harness's service: a start followed by a stop reads {2,
// 3}.
constexpr quint16 kStop = 3;

}  // namespace

class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  // setUrlHandler finds this through the meta-object by the string "open", so it has to stay a
  // slot of that name taking one QUrl.
  void open(const QUrl& url) { urls.append(url); }
};

class WindowMemberTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<WindowHarness> h;

  // These getters look the widget up at each call, so they still work after a test has closed and
  // reopened the window.
  QLineEdit* account() const { return h->find<QLineEdit>("accountInput"); }
  QLineEdit* password() const { return h->find<QLineEdit>("passwordInput"); }
  QCheckBox* remember() const { return h->find<QCheckBox>("rememberAccount"); }
  QLabel* membership() const { return h->label("membershipStatus"); }
  QLabel* expiry() const { return h->label("membershipExpiry"); }
  // Checks both halves of the card: the five sign-in widgets shown and the three member widgets
  // hidden. It is not the negation of signedInPanel(); a card that switched only partly fails
  // both. isVisibleTo(w) asks about visibility within the window, whether or not the window itself
  // is on screen.
  bool signedOutPanel() const {
    QWidget* w = h->window();
    return account()->isVisibleTo(w) && password()->isVisibleTo(w) && remember()->isVisibleTo(w) &&
           h->button("loginButton")->isVisibleTo(w) && h->button("textButton")->isVisibleTo(w) &&
           !membership()->isVisibleTo(w) && !expiry()->isVisibleTo(w) &&
           !h->button("logoutButton")->isVisibleTo(w);
  }
  bool signedInPanel() const {
    QWidget* w = h->window();
    return !account()->isVisibleTo(w) && !password()->isVisibleTo(w) &&
           !remember()->isVisibleTo(w) && !h->button("loginButton")->isVisibleTo(w) &&
           !h->button("textButton")->isVisibleTo(w) && membership()->isVisibleTo(w) &&
           expiry()->isVisibleTo(w) && h->button("logoutButton")->isVisibleTo(w);
  }

 private slots:
  void init() {
    h = std::make_unique<WindowHarness>();
    QVERIFY(h->ready());
    h->openWindow();
    QVERIFY(h->waitForGames());
  }
  // Runs even when a QVERIFY has ended the test early, so no harness outlives its case.
  void cleanup() { h.reset(); }

  void signInNeedsAccountAndPassword_data() {
    QTest::addColumn<QString>("accountText");
    QTest::addColumn<QString>("passwordText");
    QTest::newRow("both empty") << ""
                                << "";
    // Spaces alone count as no account; the password is filled in here so that only the account
    // can cause the refusal.
    QTest::newRow("account blank") << "   "
                                   << "secret";
    QTest::newRow("password empty") << "trial@example.com"
                                    << "";
  }
  void signInNeedsAccountAndPassword() {
    QFETCH(QString, accountText);
    QFETCH(QString, passwordText);
    // Ticked so that the last check means something: a refused form must not store the account
    // even when asked to remember it.
    remember()->setChecked(true);
    account()->setText(accountText);
    password()->setText(passwordText);
    h->button("loginButton")->click();
    // Read straight after the click, with no wait: the refusal comes from the window itself,
    // before any reply could arrive.
    QCOMPARE(h->accountText(), QStringLiteral("请输入账号和密码"));
    QVERIFY(h->button("loginButton")->isEnabled());
    QVERIFY(!QSettings().contains("login/rememberedAccount"));
  }

  void signInAndRememberTheAccount() {
    remember()->setChecked(true);
    // The padding must be trimmed before the account is stored and shown: both checks below expect
    // it without the spaces.
    QVERIFY(h->signIn("  trial@example.com  "));
    QCOMPARE(QSettings().value("login/rememberedAccount").toString(),
             QStringLiteral("trial@example.com"));
    QCOMPARE(h->accountText(), QStringLiteral("账号：trial@example.com"));
    QVERIFY(password()->text().isEmpty());
    QVERIFY(h->button("loginButton")->isEnabled());
    QVERIFY(signedInPanel());

    // The next start of the client fills the field in.
    h->closeWindow();
    h->openWindow();
    QCOMPARE(account()->text(), QStringLiteral("trial@example.com"));
    QVERIFY(remember()->isChecked());

    // Unchecked, the sign-in forgets it again.
    remember()->setChecked(false);
    QVERIFY(h->signIn());
    // value() yields an empty string for a missing key too, so this holds whether the entry is
    // removed or stored empty.
    QCOMPARE(QSettings().value("login/rememberedAccount").toString(), QString());
    h->closeWindow();
    h->openWindow();
    QVERIFY(account()->text().isEmpty());
    QVERIFY(!remember()->isChecked());
  }

  void refusedSignIn() {
    remember()->setChecked(true);
    account()->setText(testdata::kTrialAccount);
    password()->setText("wrong");
    h->button("loginButton")->click();
    // No event loop has run since the click, so the request is still pending; the disabled button
    // keeps a second sign-in from starting meanwhile.
    QCOMPARE(h->accountText(), QStringLiteral("正在登录…"));
    QVERIFY(!h->button("loginButton")->isEnabled());
    QVERIFY(h->waitFor([this] { return h->accountText() == QStringLiteral("账号或密码错误"); }));
    QVERIFY(h->button("loginButton")->isEnabled());
    QVERIFY(signedOutPanel());
    // The account was remembered before the back end answered.
    QCOMPARE(QSettings().value("login/rememberedAccount").toString(), testdata::kTrialAccount);
  }

  void membershipFromTheBackEnd_data() {
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("expiresInDays");  // -1000: no date
    QTest::addColumn<bool>("active");
    QTest::newRow("trial") << testdata::kTrialAccount << "会员状态：试用会员 · 剩余 10 天" << 10
                           << true;
    QTest::newRow("grant") << testdata::kGrantAccount << "会员状态：赠送会员 · 剩余 30 天" << 30
                           << true;
    QTest::newRow("regular") << testdata::kRegularAccount << "会员状态：正式会员 · 剩余 100 天"
                             << 100 << true;
    // Shares its status text with the account that never was a member; only the expiry line tells
    // the two apart.
    QTest::newRow("expired, with its date")
        << testdata::kExpiredAccount << "会员状态：未开通或已过期" << -3 << false;
    QTest::newRow("never a member")
        << testdata::kNoMemberAccount << "会员状态：未开通或已过期" << -1000 << false;
  }
  void membershipFromTheBackEnd() {
    QFETCH(QString, who);
    QFETCH(QString, status);
    QFETCH(int, expiresInDays);
    QFETCH(bool, active);
    QVERIFY(h->signIn(who));
    QCOMPARE(membership()->text(), status);
    QCOMPARE(membership()->property("active").toBool(), active);
    // The style sheet colours the label by the property.
    QCOMPARE(membership()->palette().color(QPalette::WindowText),
             QColor(active ? "#45d493" : "#f4bd66"));
    if (expiresInDays == -1000) {
      QCOMPARE(expiry()->text(), QStringLiteral("到期时间：--"));
    } else {
      const QString date =
          QDateTime::currentDateTime().addDays(expiresInDays).toString("yyyy-MM-dd");
      // Only the date is compared, as the time of day depends on when the account data was made.
      // The pattern below then checks that hours and minutes follow.
      QVERIFY2(expiry()->text().startsWith(QStringLiteral("到期时间：") + date),
               qPrintable(expiry()->text()));
      QVERIFY(QRegularExpression("^到期时间：\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$")
                  .match(expiry()->text())
                  .hasMatch());
    }
  }

  void daysLeftAreNeverNegative() {
    QVERIFY(h->signIn());
    // Emitting the signal by hand feeds the card a profile of the test's choosing: active, yet
    // expired in 2001. The days left must stop at 0 instead of going far below it.
    emit h->api()->ProfileLoaded(QJsonObject{
        {"account", "trial@example.com"},
        {"membership",
         QJsonObject{
             {"active", true}, {"kind", "grant"}, {"expires_at", "2001-02-03T04:05:00Z"}}}});
    QCOMPARE(membership()->text(), QStringLiteral("会员状态：赠送会员 · 剩余 0 天"));
    QCOMPARE(expiry()->text(), QStringLiteral("到期时间：2001-02-03 04:05"));
    // Back to inactive: the colour follows the property again.
    emit h->api()->ProfileLoaded(QJsonObject{{"account", "trial@example.com"}});
    QCOMPARE(membership()->property("active").toBool(), false);
    QCOMPARE(membership()->palette().color(QPalette::WindowText), QColor("#f4bd66"));
  }

  void signOutWhileAccelerating() {
    QVERIFY(h->signIn());
    QVERIFY(h->chooseGame("cs2"));
    QVERIFY(h->startAcceleration());
    h->button("logoutButton")->click();
    QCOMPARE(h->accountText(), QStringLiteral("尚未登录"));
    QVERIFY(signedOutPanel());
    // The list is emptied within the click; the public catalogue is fetched again afterwards, so a
    // wait before this line could find games in it.
    QCOMPARE(h->find<QListWidget>("gameList")->count(), 0);
    QCOMPARE(h->routeCardText(), QStringLiteral("智能线路 · 等待选择游戏"));
    QVERIFY(!h->button("startButton")->isEnabled());
    QVERIFY(!h->button("launchButton")->isEnabled());
    // The tunnel stops first; the back end then closes the session with the session's token.
    QVERIFY(h->waitFor([this] { return h->service().operations().size() == 2; }));
    QCOMPARE(h->service().operations(), (QList<quint16>{kStart, kStop}));
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("当前未加速"); }));
    QVERIFY(!h->button("secondaryButton")->isEnabled());
    QVERIFY(!h->button("startButton")->isEnabled());  // signed out
  }

  void signOutWithoutSessionStopsTheTunnelAtOnce() {
    QVERIFY(h->signIn());
    // Sets the service accelerating without a start from this window, so there is no session to
    // close and the stop is the only operation expected.
    h->service().setAccelerating(true);
    h->button("logoutButton")->click();
    QVERIFY(h->waitFor([this] { return !h->service().operations().isEmpty(); }));
    QCOMPARE(h->service().operations(), QList<quint16>{kStop});
    QVERIFY(h->waitFor([this] { return h->statusText() == QStringLiteral("当前未加速"); }));
    QVERIFY(!h->service().accelerating());
  }

  void registerOpensTheSupportPage() {
    const QUrl support(QStringLiteral(QUORVANE_SUPPORT_URL));
    UrlRecorder browser;
    // Takes the scheme from the address itself, so the click lands in the recorder and opens no
    // real browser.
    QDesktopServices::setUrlHandler(support.scheme(), &browser, "open");
    h->button("textButton")->click();
    // Removed before the comparison: a failing QCOMPARE returns at once and would leave the
    // handler registered for a recorder that is gone.
    QDesktopServices::unsetUrlHandler(support.scheme());
    QCOMPARE(browser.urls, QList<QUrl>{support});
  }

  // The card's title reads as a sign-in form only while it is one.
  void titleFollowsTheSignIn() {
    QLabel* title = h->label("memberTitle");
    QCOMPARE(title->text(), QStringLiteral("登录 / 注册"));
    QVERIFY(h->signIn());
    QCOMPARE(title->text(), QStringLiteral("会员中心"));
    h->button("logoutButton")->click();
    // The title must change back within the click, without waiting for the back end.
    QCOMPARE(title->text(), QStringLiteral("登录 / 注册"));
  }
};

QUORVANE_WINDOW_TEST_MAIN(WindowMemberTest)
#include "tst_window_member.moc"
