// The client's only window. It owns every widget, the ApiClient, the service channel, the tray
// icon and the acceleration workflow, whose state it only observes; every reaction is a handler
// connected to a signal in the constructor. The handlers live in one file per concern: layout and
// style, acceleration workflow, node list, game library, tray, member panel, update prompts.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>
#include <chrono>
#include <memory>

class AccelerationWorkflow;
class NodeProbeSchedule;
class SelfCheck;
class SelfCheckDialog;
class ActionArea;
class ContentFit;
class PhraseLabel;
class ApiClient;
class InstallerHold;
class ServiceChannel;
struct NodeChoice;
struct StartedTunnel;
class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

class MainWindow : public QMainWindow {
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  AccelerationWorkflow* acceleration() const { return workflow; }
  // Node latency measurement: when it runs, what it found (tests give it a scripted prober).
  NodeProbeSchedule* nodeProbing() const { return nodeProbes; }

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
  // Layout and style (main_window_layout.cpp).
  void fitToScreen();
  QWidget* buildSidebar(QWidget* parent);
  QWidget* buildMemberCard(QWidget* parent);
  // Keeps the route card in view in the scrolling cards (while a tunnel of ours runs), or stops.
  void followRouteCard(bool follow);
  QWidget* buildContent(QWidget* parent);
  QWidget* buildRouteExplorer();
  // The steps by which the content column gives up height on a short window.
  void fitContentToHeight(QWidget* content, QVBoxLayout* layout, QWidget* hero, QWidget* hint);
  void buildTray();
  void connectHandlers();

  // Acceleration workflow (main_window_workflow.cpp).
  void connectWorkflow();
  // A tile chosen by a click or Enter; focus alone chooses nothing.
  void onGameChosen(QListWidgetItem* item);
  void onGameChanged(QListWidgetItem* item);
  void onRegionsLoaded(const QJsonArray& regions);
  void onRegionChanged(int index);
  void onStartClicked();
  void onTunnelStarted(const StartedTunnel& tunnel);
  void onTunnelStopped();
  // The tunnel ended without a stop: the route card in the alarm colours says so.
  void onTunnelInterrupted(const QString& text);
  // A region or node list the back end did not give: the route texts say so, not "matching".
  void onChoiceFailed();
  // A statistics reading of the running tunnel: traffic and handshake in the route card.
  void onTrafficChanged();
  // The route card in the warning colours while the node does not answer.
  void showRouteSilent(bool silent);
  // The route card's look: `property` ("silent", "interrupted") set to `on`, re-polished.
  void setRouteCardState(const char* property, bool on);
  // Stop while a tunnel runs; cancel while a start is on its way.
  void onStopClicked();
  // The node entry at `index` of the node list as a start takes it.
  NodeChoice nodeChoiceAt(int index) const;
  // The entry a silent tunnel is offered to switch to: the best measured other node, else the
  // next in the back end's order not known to be dead; -1 when there is none.
  int switchTargetIndex() const;
  void refreshSwitchOffer();
  void onSwitchClicked();
  void onSelfCheckClicked();
  // The self-check of the current choice, shown in its dialog (main_window_self_check.cpp).
  void runSelfCheck();
  void onRequestFailed(const QString& message);
  void onSignInRequired();
  // Buttons follow the workflow: start only when it offers a start and a node is listed.
  void refreshButtons();
  // The route card and flow steps while no tunnel runs, for the current choice.
  void showIdleRoute();

  // Node list (main_window_nodes.cpp).
  void connectNodeProbing();
  void onNodesLoaded(const QJsonArray& nodes);
  void onNodeChanged(int index);
  // The node step for the entry at `index`: its latency text, recommended or chosen by hand.
  QString nodeStepText(int index) const;
  // The route card and node step name the entry at `index`.
  void showChosenNode(int index);
  void showMeasurements();
  void onProbeRoundFinished();

  // Game library (main_window_games.cpp).
  void onGamesLoaded(const QJsonArray& games);
  void onSearchChanged(const QString& text);
  void onAllGamesClicked();
  void onRecentClicked();
  void onLaunchClicked();
  // Shows "no game found" when a non-empty catalogue has no visible tile.
  void showFilterResult();
  // The library's own loading, failed (with a retry) and empty states.
  QWidget* buildLibraryState();
  void reloadLibrary();
  void showLibraryState(const QString& text, bool retry);

  // Tray and window lifecycle (main_window_tray.cpp).
  void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
  void onQuitAndStop();
  // The stop is done, refused or given up on after the limit: start an accepted installer, quit.
  void finishQuit();

  // Member panel (main_window_member.cpp).
  void connectMemberPanel();
  void onLoginClicked();
  void onRegisterClicked();
  void onLogoutClicked();
  void onLoginSucceeded(const QString& account);
  void onLoginFailed(const QString& message);
  void onProfileLoaded(const QJsonObject& profile);
  void showSignedInPanel(bool signedIn);
  QWidget* buildRenewLink();

  // Update prompts (main_window_update.cpp).
  void onUpdateAvailable(const QString& version, const QUrl& downloadUrl,
                         const QString& releaseNotes, bool mandatory, const QString& sha256,
                         qlonglong sizeBytes);
  void onUpdateDownloadProgress(qlonglong received, qlonglong total);
  void onUpdateDownloadFailed(const QString& message);
  void onUpdateDownloaded(const QString& installerPath);
  // Starts the held installer, or says that it could not be started.
  void startPendingInstaller();

  QLabel* statusLabel = nullptr;
  QLabel* accountLabel = nullptr;
  QLabel* membershipStatusLabel = nullptr;
  QLabel* membershipExpiryLabel = nullptr;
  PhraseLabel* routeCard = nullptr;
  QLineEdit* accountInput = nullptr;
  QLineEdit* passwordInput = nullptr;
  QPushButton* loginButton = nullptr;
  QPushButton* registerButton = nullptr;
  QPushButton* logoutButton = nullptr;
  QListWidget* gameList = nullptr;
  QComboBox* regionCombo = nullptr;
  QComboBox* nodeCombo = nullptr;
  QLabel* selectedGame = nullptr;
  QLabel* userNetworkStep = nullptr;
  QLabel* nodeStep = nullptr;
  QLabel* serverStep = nullptr;
  QFrame* routeExplorer = nullptr;
  QPushButton* startButton = nullptr;
  QPushButton* stopButton = nullptr;
  QPushButton* launchButton = nullptr;
  // Under the route card while a switch away from a silent node is offered.
  QPushButton* switchNodeButton = nullptr;
  ActionArea* actionArea = nullptr;     // the pinned buttons at the sidebar's foot
  QScrollArea* sidebarCards = nullptr;  // the member and route cards above them
  bool followingRouteCard = false;
  ApiClient* api = nullptr;
  ServiceChannel* serviceChannel = nullptr;
  AccelerationWorkflow* workflow = nullptr;
  NodeProbeSchedule* nodeProbes = nullptr;
  QString recommendedNodeId;      // of the listed nodes
  bool nodePickedByHand = false;  // since the list arrived
  SelfCheck* selfCheck = nullptr;
  SelfCheckDialog* selfCheckDialog = nullptr;
  QString gameSlug;
  QString gameName;
  QString nodeName;
  QString nodeLocation;
  QString connectedRoute;     // the route card's first line while a tunnel of ours runs
  QString connectedNodeStep;  // the node step while that tunnel's node answers
  QSystemTrayIcon* trayIcon = nullptr;

  QCheckBox* rememberAccount = nullptr;
  QLineEdit* searchInput = nullptr;
  QPushButton* allGamesTab = nullptr;
  QPushButton* recentTab = nullptr;
  QPushButton* selfCheckButton = nullptr;
  QMenu* trayMenu = nullptr;
  QAction* openAction = nullptr;
  QAction* quitAction = nullptr;
  QTimer* quitStopTimer = nullptr;
  // The verified installer the user accepted, held open until quit-and-stop has run and it has
  // been started.
  std::unique_ptr<InstallerHold> pendingInstaller;

  // Look and fit: the search's empty result.
  QLabel* noGameFoundLabel = nullptr;
  ContentFit* contentFit = nullptr;

  QFrame* libraryState = nullptr;
  QLabel* libraryStateLabel = nullptr;
  QPushButton* libraryRetryButton = nullptr;
  quint64 gamesTicket = 0;  // the catalogue request under way
  // Membership known to be expired or absent: no start, a renewal link instead.
  bool membershipLapsed = false;
  QLabel* renewLink = nullptr;
};
