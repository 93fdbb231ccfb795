// The widget tree, the tray icon and the signal connections.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "api_client.h"
#include "main_window.h"

namespace {

QLabel* makeLabel(const QString& text, const QString& objectName = QString()) {
  auto* label = new QLabel(text);
  if (!objectName.isEmpty()) label->setObjectName(objectName);
  return label;
}

// For labels that may show text from outside (the back end, the service): never rich text.
QLabel* makePlainLabel(const QString& text, const QString& objectName) {
  QLabel* label = makeLabel(text, objectName);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QPushButton* makeButton(const QString& text, const QString& objectName) {
  auto* button = new QPushButton(text);
  button->setObjectName(objectName);
  return button;
}

}  // namespace

QWidget* MainWindow::buildSidebar() {
  auto* sidebar = new QFrame;
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(300);
  auto* layout = new QVBoxLayout(sidebar);
  layout->setContentsMargins(26, 24, 26, 24);
  layout->setSpacing(12);

  auto* brand = new QHBoxLayout;
  auto* logo = new QLabel;
  const QPixmap logoPicture(QStringLiteral(":/branding/assets/velmorante-logo.png"));
  if (!logoPicture.isNull())
    logo->setPixmap(logoPicture.scaled(42, 42, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  brand->addWidget(logo);
  auto* titles = new QVBoxLayout;
  titles->addWidget(makeLabel(QStringLiteral("Velmorante"), QStringLiteral("pageTitle")));
  titles->addWidget(
      makeLabel(QStringLiteral("VELMORANTE · 全球游戏加速"), QStringLiteral("subtitle")));
  brand->addLayout(titles);
  brand->addStretch();
  layout->addLayout(brand);
  layout->addSpacing(16);

  layout->addWidget(buildMemberCard());
  routeCard =
      makePlainLabel(QStringLiteral("智能线路 · 等待选择游戏"), QStringLiteral("routeCard"));
  layout->addWidget(routeCard);
  layout->addStretch();

  statusLabel = makePlainLabel(QStringLiteral("正在检查加速服务…"), QStringLiteral("statusLabel"));
  layout->addWidget(statusLabel);
  selfCheckButton = makeButton(QStringLiteral("线路自检"), QStringLiteral("ghostButton"));
  layout->addWidget(selfCheckButton);
  startButton = makeButton(QStringLiteral("开始加速"), QStringLiteral("startButton"));
  startButton->setEnabled(false);
  layout->addWidget(startButton);
  launchButton = makeButton(QStringLiteral("启动游戏"), QStringLiteral("launchButton"));
  launchButton->setEnabled(false);
  layout->addWidget(launchButton);
  stopButton = makeButton(QStringLiteral("停止加速"), QStringLiteral("secondaryButton"));
  stopButton->setEnabled(false);
  layout->addWidget(stopButton);
  return sidebar;
}

QWidget* MainWindow::buildMemberCard() {
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("memberCard"));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(10);

  layout->addWidget(makeLabel(QStringLiteral("登录 / 注册"), QStringLiteral("memberTitle")));
  accountLabel =
      makePlainLabel(QStringLiteral("登录后同步会员与线路"), QStringLiteral("accountLabel"));
  layout->addWidget(accountLabel);
  membershipStatusLabel =
      makePlainLabel(QStringLiteral("会员状态：登录后查看"), QStringLiteral("membershipStatus"));
  membershipStatusLabel->hide();
  layout->addWidget(membershipStatusLabel);
  membershipExpiryLabel =
      makePlainLabel(QStringLiteral("到期时间：--"), QStringLiteral("membershipExpiry"));
  membershipExpiryLabel->hide();
  layout->addWidget(membershipExpiryLabel);

  accountInput = new QLineEdit;
  accountInput->setObjectName(QStringLiteral("accountInput"));
  accountInput->setPlaceholderText(QStringLiteral("邮箱账号"));
  accountInput->setClearButtonEnabled(true);
  layout->addWidget(accountInput);
  passwordInput = new QLineEdit;
  passwordInput->setObjectName(QStringLiteral("passwordInput"));
  passwordInput->setPlaceholderText(QStringLiteral("密码"));
  passwordInput->setEchoMode(QLineEdit::Password);
  layout->addWidget(passwordInput);
  rememberAccount = new QCheckBox(QStringLiteral("记住账号"));
  rememberAccount->setObjectName(QStringLiteral("rememberAccount"));
  layout->addWidget(rememberAccount);

  const QString remembered =
      QSettings().value(QStringLiteral("login/rememberedAccount")).toString();
  if (!remembered.isEmpty()) {
    accountInput->setText(remembered);
    rememberAccount->setChecked(true);
  }

  loginButton = makeButton(QStringLiteral("登录Velmorante"), QStringLiteral("loginButton"));
  layout->addWidget(loginButton);
  registerButton = makeButton(QStringLiteral("免费注册"), QStringLiteral("textButton"));
  layout->addWidget(registerButton);
  logoutButton = makeButton(QStringLiteral("退出登录"), QStringLiteral("logoutButton"));
  logoutButton->hide();
  layout->addWidget(logoutButton);
  return card;
}

QWidget* MainWindow::buildContent() {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(30, 22, 30, 26);
  layout->setSpacing(16);

  auto* header = new QHBoxLayout;
  auto* headings = new QVBoxLayout;
  headings->addWidget(makeLabel(QStringLiteral("游戏中心"), QStringLiteral("sectionTitle")));
  headings->addWidget(makeLabel(QStringLiteral("选择游戏，系统会自动匹配延迟更低的线路"),
                                QStringLiteral("contentHint")));
  header->addLayout(headings);
  header->addStretch();
  searchInput = new QLineEdit;
  searchInput->setObjectName(QStringLiteral("searchInput"));
  searchInput->setPlaceholderText(QStringLiteral("搜索游戏"));
  searchInput->setClearButtonEnabled(true);
  searchInput->setFixedWidth(280);
  header->addWidget(searchInput);
  layout->addLayout(header);

  auto* hero = new QFrame;
  hero->setObjectName(QStringLiteral("heroCard"));
  auto* heroLayout = new QHBoxLayout(hero);
  heroLayout->setContentsMargins(22, 16, 22, 16);
  auto* heroTexts = new QVBoxLayout;
  heroTexts->addWidget(
      makeLabel(QStringLiteral("智能选路，快速进入游戏"), QStringLiteral("heroTitle")));
  heroTexts->addWidget(makeLabel(QStringLiteral("自动选择可用节点 · 游戏流量优先 · 支持一键启动"),
                                 QStringLiteral("heroText")));
  heroLayout->addLayout(heroTexts);
  heroLayout->addStretch();
  heroLayout->addWidget(makeLabel(QStringLiteral("稳定版"), QStringLiteral("heroBadge")));
  layout->addWidget(hero);

  auto* tabs = new QHBoxLayout;
  allGamesTab = makeButton(QStringLiteral("全部游戏"), QStringLiteral("activeTab"));
  recentTab = makeButton(QStringLiteral("最近加速"), QStringLiteral("tabButton"));
  tabs->addWidget(allGamesTab);
  tabs->addWidget(recentTab);
  tabs->addStretch();
  layout->addLayout(tabs);

  layout->addWidget(buildRouteExplorer());

  gameList = new QListWidget;
  gameList->setObjectName(QStringLiteral("gameList"));
  gameList->setViewMode(QListView::IconMode);
  gameList->setResizeMode(QListView::Adjust);
  gameList->setMovement(QListView::Static);
  gameList->setWrapping(true);
  gameList->setWordWrap(true);
  gameList->setIconSize(QSize(240, 150));
  gameList->setGridSize(QSize(270, 218));
  gameList->setSpacing(8);
  layout->addWidget(gameList);
  return content;
}

QWidget* MainWindow::buildRouteExplorer() {
  routeExplorer = new QFrame;
  routeExplorer->setObjectName(QStringLiteral("routeExplorer"));
  routeExplorer->hide();
  auto* layout = new QVBoxLayout(routeExplorer);
  layout->setContentsMargins(18, 14, 18, 14);
  layout->setSpacing(12);

  auto* heading = new QHBoxLayout;
  selectedGame = makePlainLabel(QStringLiteral("请从下方选择游戏"), QStringLiteral("selectedGame"));
  selectedGame->setWordWrap(false);
  heading->addWidget(selectedGame);
  heading->addStretch();
  heading->addWidget(makeLabel(QStringLiteral("智能推荐开启"), QStringLiteral("smartBadge")));
  layout->addLayout(heading);

  auto* flow = new QHBoxLayout;
  const auto step = [](const QString& text) {
    QLabel* label = makePlainLabel(text, QStringLiteral("flowStep"));
    label->setWordWrap(false);
    return label;
  };
  userNetworkStep = step(QStringLiteral("用户网络\n等待检测"));
  nodeStep = step(QStringLiteral("加速节点\n等待匹配"));
  serverStep = step(QStringLiteral("游戏服务器\n等待区服"));
  flow->addWidget(userNetworkStep, 1);
  flow->addWidget(makeLabel(QStringLiteral("→"), QStringLiteral("flowArrow")));
  flow->addWidget(nodeStep, 1);
  flow->addWidget(makeLabel(QStringLiteral("→"), QStringLiteral("flowArrow")));
  flow->addWidget(serverStep, 1);
  layout->addLayout(flow);

  auto* choice = new QHBoxLayout;
  choice->addWidget(makeLabel(QStringLiteral("区服")));
  regionCombo = new QComboBox;
  regionCombo->setObjectName(QStringLiteral("regionCombo"));
  regionCombo->setPlaceholderText(QStringLiteral("选择区服"));
  regionCombo->setEnabled(false);
  choice->addWidget(regionCombo, 1);
  choice->addSpacing(12);
  choice->addWidget(makeLabel(QStringLiteral("节点")));
  nodeCombo = new QComboBox;
  nodeCombo->setObjectName(QStringLiteral("nodeCombo"));
  nodeCombo->setPlaceholderText(QStringLiteral("选择节点"));
  nodeCombo->setEnabled(false);
  choice->addWidget(nodeCombo, 2);
  layout->addLayout(choice);
  return routeExplorer;
}

void MainWindow::buildTray() {
  // The tray picture, else the application icon, else the style's computer icon: the tray icon
  // is always created, because quit-and-stop lives in its menu.
  QIcon icon;
  const QPixmap trayPicture(QStringLiteral(":/branding/assets/velmorante-tray.png"));
  if (!trayPicture.isNull())
    icon = QIcon(trayPicture);
  else if (!QApplication::windowIcon().isNull())
    icon = QApplication::windowIcon();
  else
    icon = style()->standardIcon(QStyle::SP_ComputerIcon);

  trayIcon = new QSystemTrayIcon(icon, this);
  trayIcon->setToolTip(QStringLiteral("Velmorante游戏加速器"));
  trayMenu = new QMenu(this);
  openAction = trayMenu->addAction(QStringLiteral("打开Velmorante"));
  quitAction = trayMenu->addAction(QStringLiteral("退出并停止加速"));
  trayIcon->setContextMenu(trayMenu);
  trayIcon->show();
}

void MainWindow::connectHandlers() {
  connect(searchInput, &QLineEdit::textChanged, this, &MainWindow::onSearchChanged);
  connect(allGamesTab, &QAbstractButton::clicked, this, &MainWindow::onAllGamesClicked);
  connect(recentTab, &QAbstractButton::clicked, this, &MainWindow::onRecentClicked);

  connect(openAction, &QAction::triggered, this, &MainWindow::showFromTray);
  connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::onTrayActivated);
  connect(quitAction, &QAction::triggered, this, &MainWindow::onQuitAndStop);
  connect(quitStopTimer, &QTimer::timeout, this, &MainWindow::quitWithoutConfirmation);

  connectMemberPanel();
  connect(api, &ApiClient::GamesLoaded, this, &MainWindow::onGamesLoaded);
  connectWorkflow();

  connect(api, &ApiClient::UpdateAvailable, this, &MainWindow::onUpdateAvailable);
  connect(api, &ApiClient::UpdateDownloadProgress, this, &MainWindow::onUpdateDownloadProgress);
  connect(api, &ApiClient::UpdateDownloadFailed, this, &MainWindow::onUpdateDownloadFailed);
  connect(api, &ApiClient::UpdateDownloaded, this, &MainWindow::onUpdateDownloaded);

  connect(launchButton, &QAbstractButton::clicked, this, &MainWindow::onLaunchClicked);
}
