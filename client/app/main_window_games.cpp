// The game library: tiles from the catalogue, the search and recent filters, and the launch.
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "api_client.h"
#include "game_filter.h"
#include "game_launch.h"
#include "game_tile.h"
#include "main_window.h"
#include "recent_games.h"
#include "ui_texts.h"

namespace {

// Fills the game list from the catalogue and narrows it by hiding tiles, never by removing them.
// reloadLibrary starts a load and keeps its ticket; the reply arrives in onGamesLoaded or
// onGamesFailed, which update the state row above the list. The search and recent filters each set
// the hidden flag of every tile afresh, then showFilterResult decides whether the "no game found"
// label shows.
GameNames namesOf(const QListWidgetItem* item) {
  // The cast is unchecked, so gameList must hold nothing but GameTile items, as onGamesLoaded
  // fills it.
  return static_cast<const GameTile*>(item)->names();
}

}  // namespace

// The frame is built without a parent; buildContent puts it in its layout, which gives it one.
QWidget* MainWindow::buildLibraryState() {
  libraryState = new QFrame;
  libraryState->setObjectName(QStringLiteral("libraryState"));
  auto* layout = new QHBoxLayout(libraryState);
  layout->setContentsMargins(0, 0, 0, 0);
  libraryStateLabel = new QLabel;
  libraryStateLabel->setObjectName(QStringLiteral("libraryStateText"));
  libraryStateLabel->setWordWrap(true);
  layout->addWidget(libraryStateLabel, 1);
  libraryRetryButton = new QPushButton(UiTexts::retryButton());
  libraryRetryButton->setObjectName(QStringLiteral("libraryRetry"));
  connect(libraryRetryButton, &QAbstractButton::clicked, this, &MainWindow::reloadLibrary);
  layout->addWidget(libraryRetryButton);
  libraryState->hide();
  return libraryState;
}

void MainWindow::reloadLibrary() {
  showLibraryState(UiTexts::libraryLoading(), false);
  // A newer load overwrites the ticket, so a late failure of an earlier one no longer matches in
  // onGamesFailed.
  gamesTicket = api->loadGames();
}

void MainWindow::showLibraryState(const QString& text, bool retry) {
  libraryStateLabel->setText(text);
  libraryRetryButton->setVisible(retry);
  // An empty text hides the whole row, retry button included.
  libraryState->setVisible(!text.isEmpty());
}

// The library says it itself, with its retry.
void MainWindow::onGamesFailed(const QString& message) {
  if (gamesTicket == 0 || api->answering() != gamesTicket) return;
  gamesTicket = 0;
  showLibraryState(UiTexts::libraryFailed().arg(message), true);
}

void MainWindow::onGamesLoaded(const QJsonArray& games) {
  // An earlier load's reply is still shown but leaves the ticket: with ticket 2 pending, reply 1
  // fills the list and a failure of 2 is still reported.
  if (api->answering() == gamesTicket) gamesTicket = 0;
  showLibraryState(games.isEmpty() ? UiTexts::libraryEmpty() : QString(), false);
  // Clearing a current tile runs the game-selection handler with no item.
  gameList->clear();
  // Tiles are cheap: covers are made when a tile is first painted (GameTile).
  gameList->setUpdatesEnabled(false);
  for (const QJsonValue& value : games) gameList->addItem(new GameTile(value.toObject()));
  gameList->setUpdatesEnabled(true);
  selectedGame->setText(UiTexts::gamesLoaded().arg(gameList->count()));
  showFilterResult();
}

void MainWindow::onSearchChanged(const QString& text) {
  for (int row = 0; row < gameList->count(); ++row) {
    QListWidgetItem* tile = gameList->item(row);
    tile->setHidden(!gameMatchesSearch(namesOf(tile), text));
  }
  showFilterResult();
}

void MainWindow::onAllGamesClicked() {
  // Running the search again brings back the tiles that only the recent filter had hidden.
  onSearchChanged(searchInput->text());
}

void MainWindow::onRecentClicked() {
  const QStringList recent = recentGames();
  const QString filter = searchInput->text();
  for (int row = 0; row < gameList->count(); ++row) {
    QListWidgetItem* tile = gameList->item(row);
    tile->setHidden(!gameMatchesRecent(namesOf(tile), filter, recent));
  }
  showFilterResult();
}

void MainWindow::showFilterResult() {
  bool anyVisible = false;
  for (int row = 0; row < gameList->count() && !anyVisible; ++row)
    anyVisible = !gameList->item(row)->isHidden();
  // An empty list keeps this label hidden, since the state row already speaks for it.
  noGameFoundLabel->setVisible(gameList->count() > 0 && !anyVisible);
}

void MainWindow::onLaunchClicked() {
  if (const std::optional<QUrl> url = steamLaunchUrl(gameSlug)) {
    // The desktop refuses a steam:// link when no program is registered for it.
    if (!QDesktopServices::openUrl(*url))
      QMessageBox::information(this, UiTexts::launchTitle(), UiTexts::steamMissing(),
                               QMessageBox::Ok);
    return;
  }
  QMessageBox::information(this, UiTexts::launchTitle(), UiTexts::launchNotConfigured(),
                           QMessageBox::Ok);
}
