// The game library: the content column with its heading, the search field, the recent tab, the
// grid of game tiles and the library's own loading, failed and empty states. A click or Enter on a
// tile chooses its game (gameChosen); the route details (the route panel) sit between the tabs
// and the grid. The launch of a game is the action panel's.
#pragma once

#include <QJsonArray>
#include <QWidget>

struct StartedTunnel;
class ApiClient;
class QFrame;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QVBoxLayout;

class GameLibraryPanel : public QWidget {
  Q_OBJECT

 public:
  explicit GameLibraryPanel(ApiClient* api, QWidget* parent = nullptr);

  // The route details, placed between the tabs and the grid.
  void setDetails(QWidget* details);
  // Asks the back end for the catalogue; the library says that it is loading until it comes.
  void reload();
  void clearTiles();
  // The game a tunnel was started for is recorded as recently accelerated.
  void noteAccelerated(const StartedTunnel& tunnel);

  // For the window's fit to a short screen: the column, its layout, its grid and the parts it
  // may give up.
  QVBoxLayout* column() const { return column_; }
  QListWidget* grid() const { return grid_; }
  void setHeroShown(bool shown);
  void setHintShown(bool shown);

 protected:
  // A double-click opens the chosen game's details: its second click never chooses the tile that
  // the details panel, opened by the first, has moved under the pointer.
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void gameChosen(const QString& id, const QString& slug, const QString& name);
  // A new catalogue arrived (`games` tiles): whatever was chosen on the old one is over.
  void catalogueReplaced(int games);

 private:
  QLayout* buildHeader();
  QWidget* buildHero();
  QLayout* buildTabs();
  QWidget* buildState();
  void buildGrid();
  void onTileChosen(QListWidgetItem* item);
  void onGamesLoaded(const QJsonArray& games);
  void onGamesFailed(const QString& message);
  void filter(bool recentOnly);
  void showState(const QString& text, bool retry);

  ApiClient* api_;
  QVBoxLayout* column_;
  QLabel* hint_ = nullptr;
  QFrame* hero_ = nullptr;
  QLineEdit* searchInput_ = nullptr;
  QListWidget* grid_ = nullptr;
  QLabel* noGameFound_ = nullptr;
  QFrame* state_ = nullptr;
  QLabel* stateText_ = nullptr;
  QPushButton* retryButton_ = nullptr;
  quint64 gamesTicket_ = 0;     // the catalogue request under way
  bool inDoubleClick_ = false;  // between a double-click and its release
};
