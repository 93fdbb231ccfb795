/*
 * Builds the content column once in the constructor, then fills and filters its grid as catalogue
 * answers arrive from ApiClient. reload() stores the ticket of its request, and the loaded and
 * failed handlers compare that ticket with the one being answered. A loaded catalogue replaces all
 * tiles, passes through filter() so that typed text still applies, and is then announced with
 * catalogueReplaced. Filtering only hides tiles, so switching tabs or typing needs no new request.
 */
#include "game_library_panel.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "acceleration_workflow.h"
#include "api_client.h"
#include "game_filter.h"
#include "game_tile.h"
#include "phrase_label.h"
#include "recent_games.h"
#include "ui_texts.h"
#include "widget_parts.h"

namespace {

// The unchecked cast holds because onGamesLoaded() is the one place that fills the grid, and it
// adds nothing but GameTile. An item of another type added there would make this undefined
// behaviour.
GameNames namesOf(const QListWidgetItem* item) {
  return static_cast<const GameTile*>(item)->names();
}

}  // namespace

GameLibraryPanel::GameLibraryPanel(ApiClient* api, QWidget* parent)
    : QWidget(parent), api_(api), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(30, 22, 30, 26);
  column_->setSpacing(16);
  column_->addLayout(buildHeader());
  column_->addWidget(buildHero());
  column_->addLayout(buildTabs());
  // Hidden until filter() finds no match. It also marks the place where setDetails() inserts the
  // route details, so it must stay directly below the tabs.
  noGameFound_ = makeLabel(UiTexts::noGameFound(), QStringLiteral("noGameFound"));
  noGameFound_->setAlignment(Qt::AlignCenter);
  noGameFound_->hide();
  column_->addWidget(noGameFound_);
  column_->addWidget(buildState());
  buildGrid();
  column_->addWidget(grid_, 1);

  connect(api_, &ApiClient::GamesLoaded, this, &GameLibraryPanel::onGamesLoaded);
  connect(api_, &ApiClient::GamesFailed, this, &GameLibraryPanel::onGamesFailed);
}

QLayout* GameLibraryPanel::buildHeader() {
  auto* row = new QHBoxLayout;
  auto* headings = new QVBoxLayout;
  headings->addWidget(makeLabel(UiTexts::sectionTitle(), QStringLiteral("sectionTitle")));
  hint_ = makePhraseLabel(UiTexts::contentHint(), QStringLiteral("contentHint"));
  headings->addWidget(hint_);
  row->addLayout(headings);
  // Grows only once the search field has its full width.
  row->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
  searchInput_ = new QLineEdit;
  searchInput_->setObjectName(QStringLiteral("searchInput"));
  searchInput_->setPlaceholderText(UiTexts::searchPlaceholder());
  addClearButton(searchInput_);
  // 280 pixels where there is room; a narrow window narrows it rather than the headings.
  searchInput_->setMinimumWidth(160);
  searchInput_->setMaximumWidth(280);
  searchInput_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // grid_ does not exist yet when this is connected, and filter() uses it unchecked, so no text
  // may be set in the field before buildGrid() has run. Typing searches the whole catalogue, even
  // after a click on the recent tab.
  connect(searchInput_, &QLineEdit::textChanged, this, [this] { filter(false); });
  row->addWidget(searchInput_);
  return row;
}

QWidget* GameLibraryPanel::buildHero() {
  hero_ = new QFrame;
  hero_->setObjectName(QStringLiteral("heroCard"));
  auto* layout = new QHBoxLayout(hero_);
  layout->setContentsMargins(22, 16, 22, 16);
  auto* texts = new QVBoxLayout;
  texts->addWidget(makeLabel(UiTexts::heroTitle(), QStringLiteral("heroTitle")));
  texts->addWidget(makeLabel(UiTexts::heroText(), QStringLiteral("heroText")));
  layout->addLayout(texts);
  layout->addStretch();
  layout->addWidget(makeLabel(UiTexts::heroBadge(), QStringLiteral("heroBadge")));
  return hero_;
}

QLayout* GameLibraryPanel::buildTabs() {
  auto* row = new QHBoxLayout;
  // The tabs keep their look: "all" is the active one, "recent" a filter over it.
  QPushButton* all = makeButton(UiTexts::allGamesTab(), QStringLiteral("activeTab"));
  QPushButton* recent = makeButton(UiTexts::recentTab(), QStringLiteral("tabButton"));
  connect(all, &QAbstractButton::clicked, this, [this] { filter(false); });
  connect(recent, &QAbstractButton::clicked, this, [this] { filter(true); });
  row->addWidget(all);
  row->addWidget(recent);
  row->addStretch();
  return row;
}

QWidget* GameLibraryPanel::buildState() {
  state_ = new QFrame;
  state_->setObjectName(QStringLiteral("libraryState"));
  auto* row = new QHBoxLayout(state_);
  row->setContentsMargins(0, 0, 0, 0);
  stateText_ = makeLabel(QString(), QStringLiteral("libraryStateText"));
  stateText_->setWordWrap(true);
  row->addWidget(stateText_, 1);
  retryButton_ = makeButton(UiTexts::retryButton(), QStringLiteral("libraryRetry"));
  connect(retryButton_, &QAbstractButton::clicked, this, &GameLibraryPanel::reload);
  row->addWidget(retryButton_);
  state_->hide();
  return state_;
}

void GameLibraryPanel::buildGrid() {
  grid_ = new QListWidget;
  grid_->setObjectName(QStringLiteral("gameList"));
  grid_->setViewMode(QListView::IconMode);
  grid_->setResizeMode(QListView::Adjust);
  grid_->setMovement(QListView::Static);
  grid_->setWrapping(true);
  grid_->setWordWrap(true);
  grid_->setIconSize(QSize(240, 150));
  grid_->setGridSize(kGameGridSize);
  grid_->setSpacing(8);
  // Large catalogues are laid out in batches, so the window keeps answering while they arrive.
  grid_->setLayoutMode(QListView::Batched);
  grid_->setBatchSize(200);
  grid_->setUniformItemSizes(true);
  // Only a click or Enter on a tile chooses a game: focus entering the grid makes a tile current
  // without the user choosing it.
  connect(grid_, &QListWidget::itemClicked, this, &GameLibraryPanel::onTileChosen);
  connect(grid_, &QListWidget::itemActivated, this, &GameLibraryPanel::onTileChosen);
  // Mouse events of a list go to its viewport, so a filter on grid_ itself would not see them.
  grid_->viewport()->installEventFilter(this);
}

// Qt sends press, release, double-click, release. The first release chooses the tile as an
// ordinary click; the double-click and the release after it are swallowed here, so neither
// itemActivated nor a second itemClicked comes from them. The chosen tile is scrolled back into
// view instead.
bool GameLibraryPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched != grid_->viewport()) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonDblClick) {
    inDoubleClick_ = true;
    if (QListWidgetItem* chosen = grid_->currentItem()) grid_->scrollToItem(chosen);
    return true;
  }
  // The flag limits this to the release that ends a double-click; swallowing others would stop
  // single clicks from choosing.
  if (event->type() == QEvent::MouseButtonRelease && inDoubleClick_) {
    inDoubleClick_ = false;
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void GameLibraryPanel::setDetails(QWidget* details) {
  // With header, hero and tabs at 0 to 2, the label is at index 3: the details take 3 and the
  // label moves to 4.
  column_->insertWidget(column_->indexOf(noGameFound_), details);
}

void GameLibraryPanel::setHeroShown(bool shown) {
  hero_->setVisible(shown);
}

void GameLibraryPanel::setHintShown(bool shown) {
  hint_->setVisible(shown);
}

// Tiles already shown stay until the answer comes. A second call replaces the ticket, so if
// request 5 fails after request 6 was made, that failure is ignored.
void GameLibraryPanel::reload() {
  showState(UiTexts::libraryLoading(), false);
  gamesTicket_ = api_->loadGames();
}

// Leaves a request under way alone: its answer still fills the grid. catalogueReplaced is not
// emitted, so the caller resets whatever depended on the chosen tile.
void GameLibraryPanel::clearTiles() {
  grid_->clear();
  noGameFound_->hide();
}

// Only the stored list changes; a recent tab already on view shows the game after its next click.
void GameLibraryPanel::noteAccelerated(const StartedTunnel& tunnel) {
  recordRecentGame(tunnel.gameSlug);
}

void GameLibraryPanel::onTileChosen(QListWidgetItem* item) {
  if (item == nullptr) return;
  if (grid_->currentItem() != item) {
    // Keeps the grid from announcing a change of current item, since gameChosen below already
    // reports the choice.
    grid_->blockSignals(true);
    grid_->setCurrentItem(item);
    grid_->blockSignals(false);
  }
  emit gameChosen(item->data(kGameIdRole).toString(), item->data(kGameSlugRole).toString(),
                  item->text());
}

void GameLibraryPanel::onGamesLoaded(const QJsonArray& games) {
  // 0 means that no request is awaited. Tiles from an answer with another ticket are shown too,
  // but the newer request stays awaited, so its failure can still be reported.
  if (api_->answering() == gamesTicket_) gamesTicket_ = 0;
  showState(games.isEmpty() ? UiTexts::libraryEmpty() : QString(), false);
  // Deletes the old tiles, so no item pointer may be kept across a load.
  grid_->clear();
  // Tiles are cheap: covers are made when a tile is first painted (GameTile).
  grid_->setUpdatesEnabled(false);
  // The grid takes ownership of each tile. Repainting is off around the loop so that the view does
  // not redraw while it fills.
  for (const QJsonValue& value : games) grid_->addItem(new GameTile(value.toObject()));
  grid_->setUpdatesEnabled(true);
  filter(false);
  emit catalogueReplaced(grid_->count());
}

void GameLibraryPanel::onGamesFailed(const QString& message) {
  // Only the request under way: the library says it itself, with its retry.
  if (gamesTicket_ == 0 || api_->answering() != gamesTicket_) return;
  gamesTicket_ = 0;
  showState(UiTexts::libraryFailed().arg(message), true);
}

void GameLibraryPanel::filter(bool recentOnly) {
  const QString search = searchInput_->text();
  const QStringList recent = recentOnly ? recentGames() : QStringList();
  bool anyVisible = false;
  for (int row = 0; row < grid_->count(); ++row) {
    QListWidgetItem* tile = grid_->item(row);
    const bool shown = recentOnly ? gameMatchesRecent(namesOf(tile), search, recent)
                                  : gameMatchesSearch(namesOf(tile), search);
    tile->setHidden(!shown);
    anyVisible = anyVisible || shown;
  }
  // An empty catalogue is not a failed search: with 0 tiles the label stays hidden and the state
  // row speaks, while 3 tiles with no match show it.
  noGameFound_->setVisible(grid_->count() > 0 && !anyVisible);
}

// Empty text hides the whole row, including the retry button, which is how a successful load
// clears the loading or failure message.
void GameLibraryPanel::showState(const QString& text, bool retry) {
  stateText_->setText(text);
  retryButton_->setVisible(retry);
  state_->setVisible(!text.isEmpty());
}
