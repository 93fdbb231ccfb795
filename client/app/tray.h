// The tray icon and its menu: open the window, stop the acceleration, quit and stop. The icon is
// always created, because quit-and-stop lives in its menu: the tray picture, else the application's
// icon, else the style's computer icon.
#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

class Tray : public QObject {
  Q_OBJECT

 public:
  explicit Tray(QWidget* window);

  void showMessage(const QString& title, const QString& text);
  void hide();
  // Quit waits (for a session still being created): the icon stays, says so, offers nothing.
  void showQuitting();
  // Whether the stop is offered (the workflow's canStop); nothing is offered while quitting.
  void setStopOffered(bool offered);

 signals:
  // The open action, a click or a double click on the icon.
  void openRequested();
  void stopRequested();
  void quitRequested();

 private:
  QSystemTrayIcon* icon_;
  QMenu* menu_;
  QAction* stop_;
  bool quitting_ = false;
};
