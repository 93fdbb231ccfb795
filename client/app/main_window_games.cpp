// The game library: tiles from the catalogue, the search and recent filters, and the launch.
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>

#include "game_cover.h"
#include "game_filter.h"
#include "game_launch.h"
#include "main_window.h"
#include "recent_games.h"

void MainWindow::onGamesLoaded(const QJsonArray& games) {
  // Clearing a current tile runs the game-selection handler with no item.
  gameList->clear();
  for (const QJsonValue& value : games) {
    const QJsonObject game = value.toObject();
    const QString name = game.value(QLatin1String("name")).toString();
    const QString slug = game.value(QLatin1String("slug")).toString();
    auto* tile = new QListWidgetItem(gameCover(name, slug), name);
    tile->setTextAlignment(Qt::AlignHCenter);
    tile->setSizeHint(QSize(260, 208));
    tile->setData(Qt::UserRole, game.value(QLatin1String("id")).toString());
    tile->setData(Qt::UserRole + 1, slug);
    gameList->addItem(tile);
  }
  selectedGame->setText(
      QStringLiteral("已加载 %1 款游戏，选择一款查看线路").arg(gameList->count()));
}

void MainWindow::onSearchChanged(const QString& text) {
  for (int row = 0; row < gameList->count(); ++row) {
    QListWidgetItem* tile = gameList->item(row);
    tile->setHidden(!tileMatchesSearch(tile->text(), text));
  }
}

void MainWindow::onAllGamesClicked() {
  onSearchChanged(searchInput->text());
}

void MainWindow::onRecentClicked() {
  const QStringList recent = recentGames();
  const QString filter = searchInput->text();
  for (int row = 0; row < gameList->count(); ++row) {
    QListWidgetItem* tile = gameList->item(row);
    const QString slug = tile->data(Qt::UserRole + 1).toString();
    tile->setHidden(!tileMatchesRecent(tile->text(), slug, filter, recent));
  }
}

void MainWindow::onLaunchClicked() {
  if (const std::optional<QUrl> url = steamLaunchUrl(gameSlug)) {
    // Whether Steam is installed, or the call succeeded, is not checked.
    QDesktopServices::openUrl(*url);
    return;
  }
  QMessageBox::information(this, QStringLiteral("启动游戏"),
                           QStringLiteral("该游戏暂未配置自动启动，请保持Velmorante处于“正在加速”，"
                                          "再从游戏官方启动器打开。"),
                           QMessageBox::Ok);
}
