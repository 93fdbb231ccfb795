// The client's only window. It creates the core (the back-end connection shared by ApiClient and
// UpdateClient, the service channel, the sign-in, the service monitor, the game choice, the
// workflow, the node prober) and the panels that own the widgets (member card, game library,
// route details, route card, status line, the buttons, the update prompts, the tray), lays the
// panels out and connects them. It holds no leaf widget and no panel's state; what it keeps
// itself is the window's lifecycle: closing to the tray, quit-and-stop, and the sidebar's
// scrolling that follows the route card.
#pragma once

#include <QMainWindow>
#include <QString>
#include <chrono>
#include <functional>

class AccelerationWorkflow;
class ActionPanel;
class ApiClient;
class BackEndConnection;
class ContentFit;
class GameChoice;
class GameConnectionGuard;
class GameLibraryPanel;
class MemberPanel;
class NodeProbeSchedule;
class QLayout;
class QScrollArea;
class QTimer;
class RouteCard;
class RoutePanel;
class SelfCheck;
class SelfCheckDialog;
class ServiceChannel;
class ServiceMonitor;
class SignIn;
class StatusLine;
class Tray;
class UpdateClient;
class UpdatePrompt;

class MainWindow : public QMainWindow {
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  AccelerationWorkflow* acceleration() const { return workflow_; }
  // Node latency measurement: when it runs, what it found (tests give it a scripted prober).
  NodeProbeSchedule* nodeProbing() const { return nodeProbes_; }
  // Asks before a stop that would cut the game off (tests give it an answerer of their own).
  GameConnectionGuard* gameConnection() const { return gameGuard_; }

  // How long quit-and-stop waits for the back end to confirm the end of the session before it
  // stops the local tunnel and quits anyway.
  void setQuitStopLimit(std::chrono::milliseconds limit);

  // Shows the window in front and focused, also out of the tray (the tray's open action, a
  // second launch of the client).
  void showFromTray();
  // Stops the acceleration and quits as the tray's quit does (an installer asks for it through the
  // single-instance channel); nothing more while a quit is under way.
  void quitAndStop();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // The tray balloon; a separate step so that it can be observed where no tray exists.
  virtual void showTrayMessage(const QString& title, const QString& text);
  // Whether the desktop has a notification area to hide to; without one, closing quits.
  virtual bool systemTrayAvailable() const;
  // Starts the installer detached; true once it has started. A step of its own so that tests can
  // see what had happened by then.
  virtual bool startInstaller(const QString& path);

 private:
  void createPanels();
  QWidget* buildSidebar();
  QLayout* buildBrand();
  // The steps by which the content column gives up height on a short window.
  void fitContentToHeight();
  void connectPanels();
  // Keeps the route card in view in the scrolling cards (while a tunnel of ours runs), or stops.
  void followRouteCard(bool follow);
  void runSelfCheck();
  // The stop is done, refused or given up on after the limit: start an accepted installer, quit.
  void finishQuit();
  // The tray's stop or quit: asked over the window, brought up for it when the question comes.
  void confirmFromTray(const QString& action, const std::function<void()>& proceed);

  BackEndConnection* backEnd_;
  ApiClient* api_;
  UpdateClient* updates_;
  ServiceChannel* serviceChannel_;
  SignIn* signIn_;
  ServiceMonitor* serviceMonitor_;
  GameChoice* choice_;
  AccelerationWorkflow* workflow_;
  NodeProbeSchedule* nodeProbes_;

  StatusLine* statusLine_ = nullptr;
  MemberPanel* member_ = nullptr;
  GameLibraryPanel* library_ = nullptr;
  RoutePanel* route_ = nullptr;
  RouteCard* routeCard_ = nullptr;
  ActionPanel* actions_ = nullptr;
  UpdatePrompt* updatePrompt_ = nullptr;
  Tray* tray_ = nullptr;
  GameConnectionGuard* gameGuard_ = nullptr;
  SelfCheck* selfCheck_ = nullptr;
  SelfCheckDialog* selfCheckDialog_ = nullptr;

  QScrollArea* sidebarCards_ = nullptr;  // the member and route cards above the buttons
  bool followingRouteCard_ = false;
  QTimer* quitStopTimer_;
};
