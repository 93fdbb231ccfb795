#include "window_harness.h"

#include <time.h>

#include <cstdio>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "api_client.h"
#include "client_identity.h"
#include "service_channel.h"
#include "test_env.h"
#include "update_client.h"

namespace {

QString pairsmithTarget() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/pairsmith");
}

// The log lies in the harness's temporary home, so the run count starts at zero with each harness
// although the program itself sits beside the test binary.
QString pairsmithLog(const QString& home) {
  return home + QStringLiteral("/pairsmith.log");
}

// Replaces the program beside the test binary in one rename, so that no run ever sees half a file.
bool installProgram(const QString& script) {
  const QString target = pairsmithTarget();
  // Staged in the target's own directory, because a rename is atomic only within one file system.
  const QString staged = target + QStringLiteral(".staged");
  QFile::remove(staged);
  {
    // The inner block closes the file before the rename: its buffer is flushed, and Linux will not
    // execute a file that is still open for writing.
    QFile file(staged);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(script.toUtf8());
  }
  QFile::setPermissions(staged, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::ExeGroup);
  // std::rename replaces an existing target, which QFile::rename refuses to do. After
  // Pairsmith::Real the target is a link; the rename replaces the link, while writing to the
  // target directly would overwrite the real program behind it.
  return std::rename(QFile::encodeName(staged).constData(),
                     QFile::encodeName(target).constData()) == 0;
}

// Builds a shell script that appends its JSON line to the log, prints the same line and exits with
// exitCode. privateKey is pasted in as shell text, so a command substitution is evaluated afresh
// on each run, and an empty string gives {"private_key":"","public_key":"..."}.
QString standIn(const QString& log, const QString& privateKey, int exitCode) {
  const QString pair = QStringLiteral(
      "priv=%1\npub=$(head -c 32 /dev/urandom | base64)\n"
      "line=\"{\\\"private_key\\\":\\\"$priv\\\",\\\"public_key\\\":\\\"$pub\\\"}\"\n");
  return QStringLiteral("#!/bin/sh\n") + pair.arg(privateKey) +
         QStringLiteral("echo \"$line\" >> '%1'\necho \"$line\"\nexit %2\n")
             .arg(log, QString::number(exitCode));
}

}  // namespace

// Must run before the QApplication is constructed, which is when the platform plugin is chosen. A
// platform or logging rule already set in the environment wins; the time zone is forced.
void prepareWindowTestProcess() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("TZ", "UTC");
  ::tzset();
  // The widgets' tray fallback connects to a signal the offscreen platform lacks and says so once
  // per window; nothing of ours connects by name.
  if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
    qputenv("QT_LOGGING_RULES", "qt.core.qobject.connect.warning=false");
}

void configureWindowTestApplication() {
  // Closing a window must not end the event loop, or quitsWithin would take that for a requested
  // quit.
  QApplication::setQuitOnLastWindowClosed(false);
  applyClientIdentity();
}

QJsonObject WindowHarness::passwordHash() {
  // The static runs the hashing process once; an empty result is kept too, and ready() is then
  // false for every later harness.
  static const QJsonObject hash = DevServer::hashPassword(testdata::kPassword);
  return hash;
}

WindowHarness::WindowHarness(const QStringList& devserverArguments)
    : savedHome_(qgetenv("HOME")),
      savedConfig_(qgetenv("XDG_CONFIG_HOME")),
      savedData_(qgetenv("XDG_DATA_HOME")),
      savedTmp_(qgetenv("TMPDIR")),
      savedSocket_(qgetenv(quorvane::protocol::kSocketPathVariable.data())),
      savedApiUrl_(qgetenv(kApiUrlVariable)) {
  const QString home = home_.path();
  QDir(home).mkpath(QStringLiteral("config"));
  QDir(home).mkpath(QStringLiteral("tmp"));
  QDir(home).mkpath(QStringLiteral("data"));
  qputenv("HOME", QFile::encodeName(home));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
  qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")));
  qputenv("TMPDIR", QFile::encodeName(home + QStringLiteral("/tmp")));
  // QSettings caches its paths per process: point it at this test's user explicitly.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     home + QStringLiteral("/config"));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home + QStringLiteral("/config"));

  const QString socket = home + QStringLiteral("/control.sock");
  setControlSocket(socket);
  service_ = std::make_unique<ControlServer>(socket);

  const QString data = home + QStringLiteral("/sample-data.json");
  testdata::writeSampleData(data, passwordHash());
  backend_ = std::make_unique<DevServer>();
  backend_->start(QStringList{QStringLiteral("--data"), data} + devserverArguments);
  setApiBase(backend_->origin());

  // This file lies beside the binary, outside the temporary home, so it is removed here and in the
  // destructor to keep one test's copy from reaching the next.
  QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/force-full-tunnel"));
  usePairsmith(Pairsmith::Random);
}

WindowHarness::~WindowHarness() {
  closeWindow();
  backend_.reset();
  service_.reset();
  QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/force-full-tunnel"));
  // A null value means the variable was unset before, so it is unset again; one that was set but
  // empty is restored as empty.
  const auto restore = [](const char* name, const QByteArray& value) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  };
  restore("HOME", savedHome_);
  restore("XDG_CONFIG_HOME", savedConfig_);
  restore("XDG_DATA_HOME", savedData_);
  restore("TMPDIR", savedTmp_);
  restore(quorvane::protocol::kSocketPathVariable.data(), savedSocket_);
  restore(kApiUrlVariable, savedApiUrl_);
}

bool WindowHarness::ready() const {
  return home_.isValid() && backend_->isRunning() && !passwordHash().isEmpty();
}

// Swaps the program for the runs that follow. The log is kept across swaps, so pairsmithRuns goes
// on counting. Failing and Incomplete runs are logged like Random ones; Missing and Real add
// nothing.
void WindowHarness::usePairsmith(Pairsmith kind) {
  const QString log = pairsmithLog(home_.path());
  const QString randomKey = QStringLiteral("$(head -c 32 /dev/urandom | base64)");
  switch (kind) {
    case Pairsmith::Random:
      installProgram(standIn(log, randomKey, 0));
      break;
    case Pairsmith::Missing:
      QFile::remove(pairsmithTarget());
      break;
    case Pairsmith::Failing:
      installProgram(standIn(log, randomKey, 1));
      break;
    case Pairsmith::Incomplete:
      installProgram(standIn(log, QString(), 0));
      break;
    case Pairsmith::Real:
      // The old entry has to go first, since QFile::link does not replace an existing file.
      QFile::remove(pairsmithTarget());
      QFile::link(QStringLiteral(QUORVANE_PAIRSMITH_PATH), pairsmithTarget());
      break;
  }
}

int WindowHarness::pairsmithRuns() const {
  QFile file(pairsmithLog(home_.path()));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return int(file.readAll().count('\n'));
}

QJsonObject WindowHarness::lastKeyPair() const {
  QFile file(pairsmithLog(home_.path()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Trimming drops the final newline, which would otherwise make the last element empty: "A\nB\n"
  // becomes "A\nB" and yields B.
  const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
  return QJsonDocument::fromJson(lines.last()).object();
}

// The harness keeps ownership of the returned window. If one is still open, the new window is
// built before the old one is destroyed. When settling takes longer than the wait allows, the
// window is returned all the same.
TestWindow* WindowHarness::openWindow(bool settle) {
  window_ = std::make_unique<TestWindow>();
  window_->show();
  if (settle) {
    // Answered, not merely written over: an update prompt may write the status line first.
    auto* channel = window_->findChild<ServiceChannel*>();
    waitFor([this, channel] {
      return statusText() != QStringLiteral("正在检查加速服务…") && channel->pending() == 0;
    });
    service_->clearRequests();
  }
  return window_.get();
}

void WindowHarness::closeWindow() {
  window_.reset();
}

ApiClient* WindowHarness::api() const {
  return window_ ? window_->findChild<ApiClient*>() : nullptr;
}

UpdateClient* WindowHarness::updates() const {
  return window_ ? window_->findChild<UpdateClient*>() : nullptr;
}

QLabel* WindowHarness::label(const QString& objectName) const {
  return find<QLabel>(objectName);
}

QPushButton* WindowHarness::button(const QString& objectName) const {
  return find<QPushButton>(objectName);
}

// Needs an open window: without one find returns null.
QString WindowHarness::statusText() const {
  return label(QStringLiteral("statusLabel"))->text();
}

QString WindowHarness::accountText() const {
  return label(QStringLiteral("accountLabel"))->text();
}

QString WindowHarness::routeCardText() const {
  return label(QStringLiteral("routeCard"))->text();
}

QLabel* WindowHarness::flowStep(const QString& heading) const {
  // The flow steps share one object name, so only the first line of their text tells them apart;
  // the match is exact.
  for (QLabel* step : window_->findChildren<QLabel*>(QStringLiteral("flowStep"))) {
    if (step->text().section(QLatin1Char('\n'), 0, 0) == heading) return step;
  }
  return nullptr;
}

bool WindowHarness::waitFor(const std::function<bool()>& condition, int timeoutMs) {
  // qWaitFor processes events between checks, which is what lets network and service replies
  // arrive during the wait.
  return QTest::qWaitFor(condition, timeoutMs);
}

bool WindowHarness::signIn(const QString& account, const QString& password) {
  // The catalogue is loaded again after the sign-in; a choice made before that reload arrives
  // would be cleared by it. The first, anonymous load must be in first so that it is not taken
  // for the reload.
  if (!waitForGames()) return false;
  // Created before the click so that the reload cannot slip past it; the wait below then accepts
  // the logout button and the reload in either order.
  QSignalSpy reloaded(api(), &ApiClient::GamesLoaded);
  find<QLineEdit>(QStringLiteral("accountInput"))->setText(account);
  find<QLineEdit>(QStringLiteral("passwordInput"))->setText(password);
  button(QStringLiteral("loginButton"))->click();
  return waitFor([&] {
    return button(QStringLiteral("logoutButton"))->isVisibleTo(window_.get()) &&
           !reloaded.isEmpty();
  });
}

bool WindowHarness::waitForGames() {
  auto* games = find<QListWidget>(QStringLiteral("gameList"));
  return waitFor([games] { return games->count() > 0; });
}

// True means the choice has settled, not that a node was found: "当前没有在线加速节点" counts as well, as
// does an error text. A slug missing from the list gives false.
bool WindowHarness::chooseGame(const QString& slug) {
  if (!waitForGames()) return false;
  auto* games = find<QListWidget>(QStringLiteral("gameList"));
  for (int row = 0; row < games->count(); ++row) {
    if (games->item(row)->data(Qt::UserRole + 1).toString() != slug) continue;
    clickTile(row);
    // Settled: nodes listed, or one of the texts that end the choice without a node.
    return waitFor([this] {
      const QString status = statusText();
      return status == QStringLiteral("节点测速完成，可开始加速") ||
             status == QStringLiteral("节点已就绪，延迟为服务器参考值，可开始加速") ||
             status == QStringLiteral("当前游戏暂无可用区服") ||
             status == QStringLiteral("当前没有在线加速节点") ||
             (!status.startsWith(QStringLiteral("正在读取")) &&
              !status.startsWith(QStringLiteral("正在检查")));
    });
  }
  return false;
}

void WindowHarness::clickTile(int row) {
  auto* games = find<QListWidget>(QStringLiteral("gameList"));
  QListWidgetItem* tile = games->item(row);
  // visualItemRect is relative to the viewport, so a tile scrolled out of view would put the click
  // outside it. The click goes to the viewport because that is the widget which receives an item
  // view's mouse events.
  games->scrollToItem(tile);
  QTest::mouseClick(games->viewport(), Qt::LeftButton, {}, games->visualItemRect(tile).center());
}

bool WindowHarness::startAcceleration() {
  button(QStringLiteral("startButton"))->click();
  // While the start is on its way the same button offers a cancel.
  return waitFor([this] {
    QPushButton* stop = button(QStringLiteral("secondaryButton"));
    return stop->isEnabled() && stop->text() == QStringLiteral("停止加速");
  });
}

QList<QJsonObject> WindowHarness::startDocuments() const {
  QList<QJsonObject> documents;
  for (const ControlServer::Request& request : service_->requests()) {
    // Operation 2 is the start, as kStart in tst_acceleration_workflow.cpp. A payload that does
    // not parse still adds an empty object, so the list's length equals the number of starts.
    if (request.op == 2) documents.append(QJsonDocument::fromJson(request.payload).object());
  }
  return documents;
}

// A modal box opened with exec() blocks the test's own code in a nested event loop. The timer
// keeps firing in that loop, so poll can answer from inside it.
ModalAnswers::ModalAnswers() {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
  timer_.start();
}

ModalAnswers& ModalAnswers::then(Answer answer) {
  queue_.append(std::move(answer));
  return *this;
}

// The text must match exactly; without a match nothing is clicked and the box stays open.
void ModalAnswers::click(QMessageBox* box, const QString& buttonText) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == buttonText) {
      button->click();
      return;
    }
  }
}

void ModalAnswers::poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  // A box already answered is skipped even if its answer leaves it open. With no answers queued, a
  // box is neither recorded nor closed. last_ is a QPointer, so it clears when its box is deleted
  // and a new box at the same address is not mistaken for it.
  if (box == nullptr || box == last_ || !box->isVisible() || queue_.isEmpty()) return;
  last_ = box;
  seen.append({box->windowTitle(), box->text()});
  // Taken off the queue before it is called, since an answer may open another box and bring poll
  // back in while it still runs.
  const Answer answer = queue_.takeFirst();
  answer(box);
}

bool quitsWithin(const std::function<void()>& action, int limitMs) {
  bool timedOut = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&timedOut] {
    // The flag, not the exit code, marks a timeout, so a quit with any code counts as a quit.
    timedOut = true;
    QCoreApplication::exit(1);
  });
  watchdog.start(limitMs);
  // Queued rather than called directly, because a quit requested before exec() starts has no
  // effect.
  QTimer::singleShot(0, action);
  QCoreApplication::exec();
  return !timedOut;
}
