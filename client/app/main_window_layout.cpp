// The widget tree, the tray icon and the signal connections.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "action_area.h"
#include "address_field.h"
#include "api_client.h"
#include "content_fit.h"
#include "main_window.h"
#include "node_list.h"
#include "phrase_label.h"
#include "status_line.h"
#include "ui_texts.h"
#include "window_size.h"

namespace {

QLabel* makeLabel(const QString& text, const QString& objectName = QString()) {
  auto* label = new QLabel(text);
  if (!objectName.isEmpty()) label->setObjectName(objectName);
  return label;
}

// For labels whose text changes at run time, some of it from the back end or the service: plain
// text only, lines broken between phrases, never inside a Chinese word.
PhraseLabel* makePhraseLabel(const QString& text, const QString& objectName) {
  auto* label = new PhraseLabel(text);
  label->setObjectName(objectName);
  return label;
}

// Long region or node names are elided in the box; they never widen the window.
void fitComboToColumn(QComboBox* combo) {
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(4);
}

// A line edit's clear button. Qt's own looks its picture up in the desktop's icon theme, a search
// that took a tenth of the client's start on Linux; this one is the theme's muted cross (drawn by
// scripts/make-artwork), shown only while there is text to clear.
void addClearButton(QLineEdit* input) {
  QAction* clear = input->addAction(QIcon(QStringLiteral(":/branding/assets/clear-mark.png")),
                                    QLineEdit::TrailingPosition);
  clear->setObjectName(QStringLiteral("clearAction"));
  clear->setText(UiTexts::clearInput());
  clear->setVisible(false);
  QObject::connect(input, &QLineEdit::textChanged, clear,
                   [clear](const QString& text) { clear->setVisible(!text.isEmpty()); });
  QObject::connect(clear, &QAction::triggered, input, [input] {
    input->clear();
    emit input->textEdited(QString());  // as Qt's own clear button: it was the user's edit
  });
}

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

QPushButton* makeButton(const QString& text, const QString& objectName) {
  auto* button = new QPushButton(text);
  button->setObjectName(objectName);
  return button;
}

}  // namespace

void MainWindow::fitToScreen() {
  setMinimumSize(kMinimumWindowSize);
  const QScreen* current = screen();
  resize(current ? initialWindowSize(current->availableGeometry().size()) : kPreferredWindowSize);
}

QWidget* MainWindow::buildSidebar(QWidget* parent) {
  auto* sidebar = new QFrame(parent);
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(kSidebarWidth);
  auto* layout = new QVBoxLayout(sidebar);
  // The right margin is narrower by the cards' scroll bar gutter; the rows below keep the gutter
  // as a margin of their own, so that everything lines up whether the bar shows or not.
  layout->setContentsMargins(26, 24, 26 - kCardsGutter, 24);
  layout->setSpacing(12);

  auto* brand = new QHBoxLayout;
  brand->setContentsMargins(0, 0, kCardsGutter, 0);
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
  brand->addWidget(logo);
  auto* titles = new QVBoxLayout;
  titles->addWidget(makeLabel(UiTexts::brandTitle(), QStringLiteral("pageTitle")));
  titles->addWidget(makeLabel(UiTexts::brandSubtitle(), QStringLiteral("subtitle")));
  brand->addLayout(titles);
  brand->addStretch();
  layout->addLayout(brand);
  layout->addSpacing(16);

  // The cards scroll when the window is short; the status line and the buttons below never do.
  auto* scroll = new QScrollArea(sidebar);
  scroll->setObjectName(QStringLiteral("sidebarScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  auto* cards = new QWidget;
  cards->setObjectName(QStringLiteral("sidebarCards"));
  auto* cardsLayout = new QVBoxLayout(cards);
  cardsLayout->setContentsMargins(0, 0, 0, 0);
  cardsLayout->setSpacing(12);
  cardsLayout->addWidget(buildMemberCard(cards));
  routeCard = makePhraseLabel(UiTexts::routeCardWaiting(), QStringLiteral("routeCard"));
  cardsLayout->addWidget(routeCard);
  switchNodeButton = makeButton(QString(), QStringLiteral("switchNodeButton"));
  switchNodeButton->hide();
  cardsLayout->addWidget(switchNodeButton);
  cardsLayout->addStretch();
  scroll->setWidget(cards);
  keepCardsWidth(scroll, cardsLayout);
  sidebarCards = scroll;
  // While a tunnel of ours runs, the cards keep its route card in view as they grow or shrink,
  // until the user scrolls them.
  QScrollBar* cardsBar = scroll->verticalScrollBar();
  connect(cardsBar, &QScrollBar::rangeChanged, this,
          [this] { followRouteCard(followingRouteCard); });
  connect(cardsBar, &QAbstractSlider::actionTriggered, this,
          [this] { followingRouteCard = false; });
  layout->addWidget(scroll, 1);

  statusLine = new StatusLine(sidebar);
  statusLine->setContentsMargins(0, 0, kCardsGutter, 0);
  layout->addWidget(statusLine);

  actionArea = new ActionArea(sidebar);
  actionArea->setContentsMargins(0, 0, kCardsGutter, 0);
  selfCheckButton = makeButton(UiTexts::selfCheckButton(), QStringLiteral("ghostButton"));
  startButton = makeButton(UiTexts::startButton(), QStringLiteral("startButton"));
  launchButton = makeButton(UiTexts::launchButton(), QStringLiteral("launchButton"));
  stopButton = makeButton(UiTexts::stopButton(), QStringLiteral("secondaryButton"));
  startButton->setEnabled(false);
  launchButton->setEnabled(false);
  stopButton->setEnabled(false);
  actionArea->addButton(selfCheckButton);
  actionArea->addButton(startButton);
  actionArea->addButton(launchButton);
  actionArea->addButton(stopButton);
  // A start is followed by its stop, and a stop by the next start.
  actionArea->setFocusSuccessor(startButton, stopButton);
  actionArea->setFocusSuccessor(stopButton, startButton);
  actionArea->pairWhenShort(scroll);
  layout->addWidget(actionArea);
  return sidebar;
}

void MainWindow::followRouteCard(bool follow) {
  followingRouteCard = follow;
  if (follow) sidebarCards->verticalScrollBar()->setValue(routeCard->y());
}

QWidget* MainWindow::buildMemberCard(QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("memberCard"));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(10);

  layout->addWidget(makeLabel(UiTexts::memberTitle(), QStringLiteral("memberTitle")));
  accountLabel = makePhraseLabel(UiTexts::accountHint(), QStringLiteral("accountLabel"));
  layout->addWidget(accountLabel);
  membershipStatusLabel =
      makePhraseLabel(UiTexts::membershipUnknown(), QStringLiteral("membershipStatus"));
  membershipStatusLabel->hide();
  layout->addWidget(membershipStatusLabel);
  membershipExpiryLabel =
      makePhraseLabel(UiTexts::membershipExpiryUnknown(), QStringLiteral("membershipExpiry"));
  membershipExpiryLabel->hide();
  layout->addWidget(membershipExpiryLabel);
  layout->addWidget(buildRenewLink());

  accountInput = new AddressField;
  accountInput->setObjectName(QStringLiteral("accountInput"));
  accountInput->setPlaceholderText(UiTexts::accountPlaceholder());
  addClearButton(accountInput);
  layout->addWidget(accountInput);
  passwordInput = new QLineEdit;
  passwordInput->setObjectName(QStringLiteral("passwordInput"));
  passwordInput->setPlaceholderText(UiTexts::passwordPlaceholder());
  passwordInput->setEchoMode(QLineEdit::Password);
  layout->addWidget(passwordInput);
  rememberAccount = new QCheckBox(UiTexts::rememberAccount());
  rememberAccount->setObjectName(QStringLiteral("rememberAccount"));
  layout->addWidget(rememberAccount);

  const QString remembered =
      QSettings().value(QStringLiteral("login/rememberedAccount")).toString();
  if (!remembered.isEmpty()) {
    accountInput->setText(remembered);
    rememberAccount->setChecked(true);
  }

  loginButton = makeButton(UiTexts::loginButton(), QStringLiteral("loginButton"));
  layout->addWidget(loginButton);
  registerButton = makeButton(UiTexts::registerButton(), QStringLiteral("textButton"));
  layout->addWidget(registerButton);
  logoutButton = makeButton(UiTexts::logoutButton(), QStringLiteral("logoutButton"));
  logoutButton->hide();
  layout->addWidget(logoutButton);
  return card;
}

QWidget* MainWindow::buildContent(QWidget* parent) {
  auto* content = new QWidget(parent);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(30, 22, 30, 26);
  layout->setSpacing(16);

  auto* header = new QHBoxLayout;
  auto* headings = new QVBoxLayout;
  headings->addWidget(makeLabel(UiTexts::sectionTitle(), QStringLiteral("sectionTitle")));
  QLabel* hint = makePhraseLabel(UiTexts::contentHint(), QStringLiteral("contentHint"));
  headings->addWidget(hint);
  header->addLayout(headings);
  // Grows only once the search field has its full width.
  header->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
  searchInput = new QLineEdit;
  searchInput->setObjectName(QStringLiteral("searchInput"));
  searchInput->setPlaceholderText(UiTexts::searchPlaceholder());
  addClearButton(searchInput);
  // 280 pixels where there is room; a narrow window narrows it rather than the headings.
  searchInput->setMinimumWidth(160);
  searchInput->setMaximumWidth(280);
  searchInput->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  header->addWidget(searchInput);
  layout->addLayout(header);

  auto* hero = new QFrame;  // given up first on a short window (fitContentToHeight)
  hero->setObjectName(QStringLiteral("heroCard"));
  auto* heroLayout = new QHBoxLayout(hero);
  heroLayout->setContentsMargins(22, 16, 22, 16);
  auto* heroTexts = new QVBoxLayout;
  heroTexts->addWidget(makeLabel(UiTexts::heroTitle(), QStringLiteral("heroTitle")));
  heroTexts->addWidget(makeLabel(UiTexts::heroText(), QStringLiteral("heroText")));
  heroLayout->addLayout(heroTexts);
  heroLayout->addStretch();
  heroLayout->addWidget(makeLabel(UiTexts::heroBadge(), QStringLiteral("heroBadge")));
  layout->addWidget(hero);

  auto* tabs = new QHBoxLayout;
  allGamesTab = makeButton(UiTexts::allGamesTab(), QStringLiteral("activeTab"));
  recentTab = makeButton(UiTexts::recentTab(), QStringLiteral("tabButton"));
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
  // Large catalogues are laid out in batches, so the window keeps answering while they arrive.
  gameList->setLayoutMode(QListView::Batched);
  gameList->setBatchSize(200);
  gameList->setUniformItemSizes(true);
  noGameFoundLabel = makeLabel(UiTexts::noGameFound(), QStringLiteral("noGameFound"));
  noGameFoundLabel->setAlignment(Qt::AlignCenter);
  noGameFoundLabel->hide();
  layout->addWidget(noGameFoundLabel);
  layout->addWidget(buildLibraryState());
  layout->addWidget(gameList, 1);
  fitContentToHeight(content, layout, hero, hint);
  return content;
}

void MainWindow::fitContentToHeight(QWidget* content, QVBoxLayout* layout, QWidget* hero,
                                    QWidget* hint) {
  // In this order the column gives up height on a short window; each step only when needed.
  contentFit = new ContentFit(content, layout, gameList);
  contentFit->addStep([hero](bool compact) { hero->setHidden(compact); });
  const QMargins margins = layout->contentsMargins();
  const int spacing = layout->spacing();
  contentFit->addStep([layout, margins, spacing](bool compact) {
    layout->setContentsMargins(compact ? QMargins(16, 12, 16, 12) : margins);
    layout->setSpacing(compact ? 8 : spacing);
  });
  QList<QWidget*> flowRow{userNetworkStep, nodeStep, serverStep};
  for (QLabel* arrow : routeExplorer->findChildren<QLabel*>(QStringLiteral("flowArrow")))
    flowRow.append(arrow);
  contentFit->addStep([flowRow](bool compact) {
    for (QWidget* widget : flowRow) widget->setHidden(compact);
  });
  contentFit->addStep([hint](bool compact) { hint->setHidden(compact); });
  const QList<QWidget*> headingRow{selectedGame,
                                   routeExplorer->findChild<QLabel*>(QStringLiteral("smartBadge"))};
  contentFit->addStep([headingRow](bool compact) {
    for (QWidget* widget : headingRow) widget->setHidden(compact);
  });
  contentFit->watch(routeExplorer);
}

QWidget* MainWindow::buildRouteExplorer() {
  routeExplorer = new QFrame;
  routeExplorer->setObjectName(QStringLiteral("routeExplorer"));
  routeExplorer->hide();
  auto* layout = new QVBoxLayout(routeExplorer);
  layout->setContentsMargins(18, 14, 18, 14);
  layout->setSpacing(12);

  auto* heading = new QHBoxLayout;
  selectedGame = makePhraseLabel(UiTexts::chooseGameBelow(), QStringLiteral("selectedGame"));
  // The heading takes the row's free width, so that a game's name is elided only when it must.
  heading->addWidget(selectedGame, 1);
  heading->addWidget(makeLabel(UiTexts::smartBadge(), QStringLiteral("smartBadge")));
  layout->addLayout(heading);

  auto* flow = new QHBoxLayout;
  const auto step = [](const QString& text) {
    return makePhraseLabel(text, QStringLiteral("flowStep"));
  };
  userNetworkStep = step(UiTexts::userNetworkWaiting());
  nodeStep = step(UiTexts::nodeWaiting());
  serverStep = step(UiTexts::serverWaiting());
  flow->addWidget(userNetworkStep, 1);
  flow->addWidget(makeLabel(UiTexts::flowArrow(), QStringLiteral("flowArrow")));
  flow->addWidget(nodeStep, 1);
  flow->addWidget(makeLabel(UiTexts::flowArrow(), QStringLiteral("flowArrow")));
  flow->addWidget(serverStep, 1);
  layout->addLayout(flow);

  auto* choice = new QHBoxLayout;
  choice->addWidget(makeLabel(UiTexts::regionLabel()));
  regionCombo = new QComboBox;
  regionCombo->setObjectName(QStringLiteral("regionCombo"));
  regionCombo->setPlaceholderText(UiTexts::regionPlaceholder());
  regionCombo->setEnabled(false);
  fitComboToColumn(regionCombo);
  choice->addWidget(regionCombo, 1);
  choice->addSpacing(12);
  choice->addWidget(makeLabel(UiTexts::nodeLabel()));
  nodeCombo = new QComboBox;
  nodeCombo->setObjectName(QStringLiteral("nodeCombo"));
  nodeCombo->setModel(nodeList->model());
  nodeCombo->setPlaceholderText(UiTexts::nodePlaceholder());
  nodeCombo->setEnabled(false);
  fitComboToColumn(nodeCombo);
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
  trayIcon->setToolTip(UiTexts::windowTitle());
  trayMenu = new QMenu(this);
  openAction = trayMenu->addAction(UiTexts::trayOpen());
  quitAction = trayMenu->addAction(UiTexts::trayQuitAndStop());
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
  connect(quitStopTimer, &QTimer::timeout, this, &MainWindow::finishQuit);

  connectMemberPanel();
  connect(api, &ApiClient::GamesLoaded, this, &MainWindow::onGamesLoaded);
  connect(api, &ApiClient::GamesFailed, this, &MainWindow::onGamesFailed);
  connect(api, &ApiClient::ProfileFailed, this, &MainWindow::onRequestFailed);
  connectWorkflow();

  connect(api, &ApiClient::UpdateAvailable, this, &MainWindow::onUpdateAvailable);
  connect(api, &ApiClient::UpdateDownloadProgress, this, &MainWindow::onUpdateDownloadProgress);
  connect(api, &ApiClient::UpdateDownloadFailed, this, &MainWindow::onUpdateDownloadFailed);
  connect(api, &ApiClient::UpdateDownloaded, this, &MainWindow::onUpdateDownloaded);

  connect(launchButton, &QAbstractButton::clicked, this, &MainWindow::onLaunchClicked);
}
