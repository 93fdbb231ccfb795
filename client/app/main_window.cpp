#include "main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "acceleration_workflow.h"
#include "action_panel.h"
#include "api_client.h"
#include "content_fit.h"
#include "game_choice.h"
#include "game_connection_guard.h"
#include "game_library_panel.h"
#include "installer_hold.h"
#include "member_panel.h"
#include "node_list.h"
#include "node_probe_schedule.h"
#include "route_card.h"
#include "route_panel.h"
#include "self_check.h"
#include "self_check_dialog.h"
#include "service_channel.h"
#include "service_monitor.h"
#include "sign_in.h"
#include "status_line.h"
#include "style_sheet.h"
#include "tray.h"
#include "ui_texts.h"
#include "update_client.h"
#include "update_prompt.h"
#include "widget_parts.h"
#include "window_size.h"

namespace {

constexpr std::chrono::milliseconds kQuitStopLimit{10000};
// Room at the right of the sidebar's cards for their scroll bar.
constexpr int kCardsGutter = 12;

// The cards keep their width when their scroll bar comes or goes: it takes the gutter instead.
void keepCardsWidth(QScrollArea* scroll, QVBoxLayout* cardsLayout) {
  QScrollBar* bar = scroll->verticalScrollBar();
  const auto place = [bar, cardsLayout](int, int maximum) {
    const int gutter = maximum > 0 ? kCardsGutter - bar->sizeHint().width() : kCardsGutter;
    cardsLayout->setContentsMargins(0, 0, qMax(gutter, 0), 0);
  };
  QObject::connect(bar, &QScrollBar::rangeChanged, cardsLayout, place);
  place(0, 0);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      backEnd_(new BackEndConnection(this)),
      api_(new ApiClient(backEnd_, this)),
      updates_(new UpdateClient(backEnd_, this)),
      serviceChannel_(new ServiceChannel(this)),
      signIn_(new SignIn(api_, this)),
      serviceMonitor_(new ServiceMonitor(serviceChannel_, this)),
      choice_(new GameChoice(api_, signIn_, this)),
      workflow_(
          new AccelerationWorkflow(api_, serviceChannel_, signIn_, serviceMonitor_, choice_, this)),
      nodeProbes_(new NodeProbeSchedule(this)),
      quitStopTimer_(new QTimer(this)) {
  setWindowTitle(UiTexts::windowTitle());
  // Before the children exist, so that each is styled once as it joins the window, not all of
  // them again when a sheet arrives later.
  setStyleSheet(mainWindowStyleSheet());
  setMinimumSize(kMinimumWindowSize);
  const QScreen* current = screen();
  resize(current ? initialWindowSize(current->availableGeometry().size()) : kPreferredWindowSize);

  createPanels();
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* layout = new QHBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildSidebar());
  library_->setDetails(route_);
  layout->addWidget(library_, 1);
  fitContentToHeight();

  quitStopTimer_->setSingleShot(true);
  quitStopTimer_->setInterval(kQuitStopLimit);
  // Every connection exists before the first request is made.
  connectPanels();
  library_->reload();
  UpdateClient::removeStartedInstaller();  // an update that ran last time has done its work
  updates_->checkForUpdate();
  // The status line says "checking" only until the service's own answer arrives.
  serviceMonitor_->check();
}

MainWindow::~MainWindow() = default;

void MainWindow::createPanels() {
  statusLine_ = new StatusLine;
  member_ = new MemberPanel(signIn_, api_);
  library_ = new GameLibraryPanel(api_);
  route_ = new RoutePanel(workflow_, choice_, signIn_, nodeProbes_);
  routeCard_ = new RouteCard(workflow_, serviceMonitor_, route_->nodes());
  actions_ = new ActionPanel(workflow_, choice_, route_->nodes());
  updatePrompt_ = new UpdatePrompt(updates_, this);
  tray_ = new Tray(this);
  gameGuard_ = new GameConnectionGuard(workflow_, this);
}

QWidget* MainWindow::buildSidebar() {
  auto* sidebar = new QFrame;
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(kSidebarWidth);
  auto* layout = new QVBoxLayout(sidebar);
  // The right margin is narrower by the cards' scroll bar gutter; the rows below keep the gutter
  // as a margin of their own, so that everything lines up whether the bar shows or not.
  layout->setContentsMargins(26, 24, 26 - kCardsGutter, 24);
  layout->setSpacing(12);
  layout->addLayout(buildBrand());
  layout->addSpacing(16);

  // The cards scroll when the window is short; the status line and the buttons below never do.
  sidebarCards_ = new QScrollArea(sidebar);
  sidebarCards_->setObjectName(QStringLiteral("sidebarScroll"));
  sidebarCards_->setFrameShape(QFrame::NoFrame);
  sidebarCards_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sidebarCards_->setWidgetResizable(true);
  auto* cards = new QWidget;
  cards->setObjectName(QStringLiteral("sidebarCards"));
  auto* cardsLayout = new QVBoxLayout(cards);
  cardsLayout->setContentsMargins(0, 0, 0, 0);
  cardsLayout->setSpacing(12);
  cardsLayout->addWidget(member_);
  cardsLayout->addWidget(routeCard_);
  cardsLayout->addStretch();
  sidebarCards_->setWidget(cards);
  keepCardsWidth(sidebarCards_, cardsLayout);
  // While a tunnel of ours runs, the cards keep its route card in view as they grow or shrink,
  // until the user scrolls them.
  QScrollBar* cardsBar = sidebarCards_->verticalScrollBar();
  connect(cardsBar, &QScrollBar::rangeChanged, this,
          [this] { followRouteCard(followingRouteCard_); });
  connect(cardsBar, &QAbstractSlider::actionTriggered, this,
          [this] { followingRouteCard_ = false; });
  layout->addWidget(sidebarCards_, 1);

  statusLine_->setContentsMargins(0, 0, kCardsGutter, 0);
  layout->addWidget(statusLine_);
  actions_->setContentsMargins(0, 0, kCardsGutter, 0);
  actions_->pairWhenShort(sidebarCards_);
  layout->addWidget(actions_);
  return sidebar;
}

QLayout* MainWindow::buildBrand() {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, kCardsGutter, 0);
  auto* logo = new QLabel;
  const QPixmap logoPicture(QStringLiteral(":/branding/assets/velmorante-logo.png"));
  if (!logoPicture.isNull()) {
    // 42 x 42 at the screen's pixel density, so that it stays sharp at 125 % and 200 %.
    const qreal density = devicePixelRatioF();
    QPixmap shown =
        logoPicture.scaled(QSize(42, 42) * density, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    shown.setDevicePixelRatio(density);
    logo->setPixmap(shown);
  }
  row->addWidget(logo);
  auto* titles = new QVBoxLayout;
  titles->addWidget(makeLabel(UiTexts::brandTitle(), QStringLiteral("pageTitle")));
  titles->addWidget(makeLabel(UiTexts::brandSubtitle(), QStringLiteral("subtitle")));
  row->addLayout(titles);
  row->addStretch();
  return row;
}

void MainWindow::fitContentToHeight() {
  // In this order the column gives up height on a short window; each step only when needed.
  QVBoxLayout* column = library_->column();
  auto* fit = new ContentFit(library_, column, library_->grid());
  fit->addStep([this](bool compact) { library_->setHeroShown(!compact); });
  const QMargins margins = column->contentsMargins();
  const int spacing = column->spacing();
  fit->addStep([column, margins, spacing](bool compact) {
    column->setContentsMargins(compact ? QMargins(16, 12, 16, 12) : margins);
    column->setSpacing(compact ? 8 : spacing);
  });
  fit->addStep([this](bool compact) { route_->setFlowShown(!compact); });
  fit->addStep([this](bool compact) { library_->setHintShown(!compact); });
  fit->addStep([this](bool compact) { route_->setHeadingShown(!compact); });
  fit->watch(route_);
}

void MainWindow::connectPanels() {
  // What each panel has to say reaches the status line, and a user's act ends the failures shown.
  connect(member_, &MemberPanel::statusNote, statusLine_, &StatusLine::apply);
  connect(route_, &RoutePanel::statusNote, statusLine_, &StatusLine::apply);
  connect(updatePrompt_, &UpdatePrompt::statusNote, statusLine_, &StatusLine::apply);
  connect(gameGuard_, &GameConnectionGuard::statusNote, statusLine_, &StatusLine::apply);
  connect(member_, &MemberPanel::userActed, statusLine_, &StatusLine::userActed);
  connect(route_, &RoutePanel::userActed, statusLine_, &StatusLine::userActed);
  connect(actions_, &ActionPanel::userActed, statusLine_, &StatusLine::userActed);
  const auto postAs = [this](StatusTopic topic) {
    return [this, topic](const QString& text, const QString& detail, StatusLevel level) {
      if (text.isEmpty())
        statusLine_->withdraw(topic);
      else
        statusLine_->post(topic, level, text, detail);
    };
  };
  connect(workflow_, &AccelerationWorkflow::statusChanged, statusLine_,
          postAs(StatusTopic::Tunnel));
  connect(serviceMonitor_, &ServiceMonitor::statusChanged, statusLine_,
          postAs(StatusTopic::Service));

  connect(library_, &GameLibraryPanel::gameChosen, route_, &RoutePanel::chooseGame);
  connect(library_, &GameLibraryPanel::catalogueReplaced, route_, &RoutePanel::catalogueReplaced);
  connect(member_, &MemberPanel::signedIn, library_, &GameLibraryPanel::reload);
  connect(member_, &MemberPanel::signedOut, this, [this] {
    library_->clearTiles();
    route_->signedOut();
    // The public catalogue again, as before the sign-in.
    library_->reload();
  });
  connect(member_, &MemberPanel::membershipChanged, actions_, &ActionPanel::setMembershipLapsed);
  connect(member_, &MemberPanel::membershipChanged, route_, &RoutePanel::setMembershipLapsed);
  connect(workflow_, &AccelerationWorkflow::signInRequired, member_, &MemberPanel::askToSignIn);
  connect(choice_, &GameChoice::signInRequired, member_, &MemberPanel::askToSignIn);
  connect(route_, &RoutePanel::choiceShown, routeCard_, &RouteCard::showChoice);
  connect(routeCard_, &RouteCard::switchRequested, route_, &RoutePanel::switchToOfferedNode);
  connect(routeCard_, &RouteCard::followRequested, this, &MainWindow::followRouteCard);
  connect(actions_, &ActionPanel::startRequested, route_, &RoutePanel::startOnChosenNode);
  connect(actions_, &ActionPanel::selfCheckRequested, this, &MainWindow::runSelfCheck);
  connect(actions_, &ActionPanel::stopRequested, this, [this] {
    gameGuard_->confirmStop(UiTexts::stopButton(), [this] { workflow_->stop(); });
  });
  connect(workflow_, &AccelerationWorkflow::tunnelStarted, library_,
          &GameLibraryPanel::noteAccelerated);

  connect(tray_, &Tray::openRequested, this, &MainWindow::showFromTray);
  connect(workflow_, &AccelerationWorkflow::changed, tray_,
          [this] { tray_->setStopOffered(workflow_->canStop()); });
  connect(tray_, &Tray::stopRequested, this,
          [this] { confirmFromTray(UiTexts::stopButton(), [this] { workflow_->stop(); }); });
  // Quitting stops the acceleration as the stop does, so it asks the same question. The other
  // ways out (an installer's request, an accepted update, a close without a tray) do not ask:
  // the player chose them already, or no one is there to answer.
  connect(tray_, &Tray::quitRequested, this,
          [this] { confirmFromTray(UiTexts::trayQuitAndStop(), [this] { quitAndStop(); }); });
  connect(updatePrompt_, &UpdatePrompt::installAccepted, this, &MainWindow::quitAndStop);
  connect(workflow_, &AccelerationWorkflow::quitReady, this, &MainWindow::finishQuit);
  connect(quitStopTimer_, &QTimer::timeout, this, &MainWindow::finishQuit);
}

void MainWindow::followRouteCard(bool follow) {
  followingRouteCard_ = follow;
  if (follow) sidebarCards_->verticalScrollBar()->setValue(routeCard_->cardTop());
}

// ---- The route self-check: the steps run in the core (SelfCheck), the dialog shows them ----

void MainWindow::runSelfCheck() {
  if (!selfCheck_) {
    selfCheck_ =
        new SelfCheck(workflow_, serviceMonitor_, serviceChannel_, api_, nodeProbes_, this);
    selfCheckDialog_ = new SelfCheckDialog(
        selfCheck_, [this] { runSelfCheck(); }, this);
  }
  SelfCheckSubject subject;
  subject.clientVersion = QCoreApplication::applicationVersion();
  subject.gameName = route_->gameName();
  subject.regionName = route_->regionName();
  const NodeChoice node = route_->nodes()->chosen();
  if (!node.id.isEmpty()) {
    subject.nodeId = node.id;
    subject.nodeName = QStringLiteral("%1 · %2").arg(node.name, node.location);
  }
  selfCheck_->run(subject);
  selfCheckDialog_->show();
  selfCheckDialog_->raise();
  selfCheckDialog_->activateWindow();
}

// ---- The window's lifecycle: closing hides to the tray; quit-and-stop is the one way out, and
// it never leaves the process running without a window or a tray icon. Where the desktop has no
// notification area, closing the window is quit-and-stop. ----

void MainWindow::setQuitStopLimit(std::chrono::milliseconds limit) {
  quitStopTimer_->setInterval(limit);
}

void MainWindow::showFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::showTrayMessage(const QString& title, const QString& text) {
  tray_->showMessage(title, text);
}

bool MainWindow::systemTrayAvailable() const {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

bool MainWindow::startInstaller(const QString& path) {
  return QProcess::startDetached(path, {}, QDir::currentPath());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (workflow_->quitting()) {
    event->accept();
    return;
  }
  if (!systemTrayAvailable()) {
    // Nowhere to hide to: a hidden window could never be opened again, nor the program ended.
    // Quit the way the tray menu does, stopping the acceleration first.
    quitAndStop();
    event->accept();
    return;
  }
  hide();
  showTrayMessage(UiTexts::stillRunningTitle(), workflow_->sessionId().isEmpty()
                                                    ? UiTexts::minimisedToTray()
                                                    : UiTexts::stillAccelerating());
  event->ignore();
}

// Hidden to the tray (or minimised), the window measures nothing.
void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  nodeProbes_->setWindowShown(true);
}

void MainWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  nodeProbes_->setWindowShown(isVisible() && !isMinimized());
}

void MainWindow::confirmFromTray(const QString& action, const std::function<void()>& proceed) {
  if (gameGuard_->stopNeedsConfirmation() && !gameGuard_->asking()) showFromTray();
  gameGuard_->confirmStop(action, proceed);
}

void MainWindow::quitAndStop() {
  if (workflow_->quitting()) return;
  // The workflow stops the tunnel, closes the session (also one still being created) and then
  // reports quitReady; a refusal reports it too. This limit quits without the confirmation; a
  // session request under way is waited for up to its own deadline first, so that the session
  // it creates is closed again. That wait can be long: the tray icon stays meanwhile and says
  // so, since the window may be hidden.
  const std::chrono::milliseconds pending = workflow_->sessionRequestRemaining();
  if (pending.count() > 0)
    tray_->showQuitting();
  else
    tray_->hide();
  quitStopTimer_->start(quitStopTimer_->intervalAsDuration() + pending);
  workflow_->quitAndStop();
}

void MainWindow::finishQuit() {
  quitStopTimer_->stop();
  tray_->hide();
  // An accepted update starts only now, with the acceleration ended; it stays held until the
  // start has returned, so the file cannot change before it runs.
  if (const std::unique_ptr<InstallerHold> installer = updatePrompt_->takeAcceptedInstaller()) {
    if (startInstaller(installer->path()))
      UpdateClient::rememberStartedInstaller();  // deleted at the next start, its work done
    else
      updatePrompt_->sayInstallerDidNotStart(installer->path());
  }
  QCoreApplication::quit();
}
