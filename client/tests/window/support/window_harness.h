// What every window test needs: an isolated user (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, TMPDIR,
// settings), a devserver on the test data, a control server for the service, a pairsmith beside
// the test binary, and the real MainWindow with helpers that drive it and wait for its answers.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "control_server.h"
#include "dev_server.h"
#include "main_window.h"
#include "test_data.h"

class ApiClient;
class UpdateClient;
class QLabel;
class QPushButton;

// MainWindow with the tray balloon recorded: the offscreen platform has no notification area,
// so the window is told it has one unless a test says otherwise.
class TestWindow : public MainWindow {
 public:
  struct Balloon {
    QString title;
    QString text;
  };
  QList<Balloon> balloons;
  bool trayAvailable = true;
  // Runs just before an installer is started, to see what had happened by then.
  std::function<void(const QString& path)> beforeInstallerStarts;

 protected:
  void showTrayMessage(const QString& title, const QString& text) override {
    balloons.append({title, text});
  }
  bool systemTrayAvailable() const override { return trayAvailable; }
  bool startInstaller(const QString& path) override {
    if (beforeInstallerStarts) beforeInstallerStarts(path);
    return MainWindow::startInstaller(path);
  }
};

enum class Pairsmith {
  Random,      // prints a fresh random pair and logs it
  Missing,     // no program at all
  Failing,     // prints a valid pair but exits 1
  Incomplete,  // exits 0 with an empty "private_key"
  Real,        // the real pairsmith program
};

class WindowHarness {
 public:
  explicit WindowHarness(const QStringList& devserverArguments = {});
  ~WindowHarness();

  // Devserver listening and the control server up.
  bool ready() const;
  QString tempPath() const { return home_.path(); }
  ControlServer& service() { return *service_; }
  DevServer& backend() { return *backend_; }

  void usePairsmith(Pairsmith kind);
  int pairsmithRuns() const;
  QJsonObject lastKeyPair() const;  // the last pair the Random stand-in printed

  // With `settle`, waits for the window's start-up status exchange to be answered and forgets it,
  // so that a test sees only the service requests it causes itself.
  TestWindow* openWindow(bool settle = true);
  TestWindow* window() const { return window_.get(); }
  void closeWindow();

  template <typename T>
  T* find(const QString& objectName) const {
    return window_ ? window_->findChild<T*>(objectName) : nullptr;
  }
  // The window's ApiClient, for replaying its signals (late or stale replies).
  ApiClient* api() const;
  // The window's UpdateClient, likewise for the update's signals.
  UpdateClient* updates() const;
  QLabel* label(const QString& objectName) const;
  QPushButton* button(const QString& objectName) const;
  QString statusText() const;
  QString accountText() const;
  QString routeCardText() const;
  // The flow step whose first line is `heading` ("用户网络", "加速节点", "游戏服务器").
  QLabel* flowStep(const QString& heading) const;

  // Each waits up to 10 s and returns false when the expected state did not come.
  bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);
  bool signIn(const QString& account = testdata::kTrialAccount,
              const QString& password = testdata::kPassword);
  bool waitForGames();
  // Clicks the tile of `slug` and waits for the region and node replies to settle.
  bool chooseGame(const QString& slug);
  // A real mouse click on a tile of the game grid.
  void clickTile(int row);
  // Presses start and waits for the accelerating state (the stop offered).
  bool startAcceleration();
  // Payloads of the start requests the control server received, parsed.
  QList<QJsonObject> startDocuments() const;

  // The password's stored form, made once per process.
  static QJsonObject passwordHash();

 private:
  QTemporaryDir home_;
  QByteArray savedHome_, savedConfig_, savedData_, savedTmp_, savedSocket_, savedApiUrl_;
  std::unique_ptr<ControlServer> service_;
  std::unique_ptr<DevServer> backend_;
  std::unique_ptr<TestWindow> window_;
};

// Answers modal dialogs as they open, one answer per dialog, in order.
class ModalAnswers {
 public:
  ModalAnswers();
  using Answer = std::function<void(QMessageBox*)>;
  ModalAnswers& then(Answer answer);
  int pending() const { return int(queue_.size()); }
  // The texts of the boxes answered so far: title, then text.
  QList<QStringList> seen;

  static void click(QMessageBox* box, const QString& buttonText);

 private:
  void poll();
  QTimer timer_;
  QList<Answer> queue_;
  QPointer<QWidget> last_;
};

// Runs the application's event loop until something quits it or `limitMs` passes; true when it
// was quit. `action` runs once the loop is running.
bool quitsWithin(const std::function<void()>& action, int limitMs);

// Sets the names main() sets, picks the offscreen platform and UTC, then runs the suite.
#define QUORVANE_WINDOW_TEST_MAIN(TestClass) \
  int main(int argc, char* argv[]) {         \
    prepareWindowTestProcess();              \
    QApplication app(argc, argv);            \
    configureWindowTestApplication();        \
    TestClass suite;                         \
    return QTest::qExec(&suite, argc, argv); \
  }

void prepareWindowTestProcess();
void configureWindowTestApplication();
