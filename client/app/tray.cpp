#include "tray.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

#include "ui_texts.h"

Tray::Tray(QWidget* window) : QObject(window) {
  QIcon picture;
  const QPixmap trayPicture(QStringLiteral(":/branding/assets/velmorante-tray.png"));
  if (!trayPicture.isNull())
    picture = QIcon(trayPicture);
  else if (!QApplication::windowIcon().isNull())
    picture = QApplication::windowIcon();
  else
    picture = window->style()->standardIcon(QStyle::SP_ComputerIcon);

  icon_ = new QSystemTrayIcon(picture, this);
  icon_->setToolTip(UiTexts::windowTitle());
  menu_ = new QMenu(window);
  QAction* open = menu_->addAction(UiTexts::trayOpen());
  open->setObjectName(QStringLiteral("trayOpen"));
  connect(open, &QAction::triggered, this, &Tray::openRequested);
  // The window may be hidden while a game runs: the stop is at hand here too.
  stop_ = menu_->addAction(UiTexts::stopButton());
  stop_->setObjectName(QStringLiteral("trayStop"));
  stop_->setEnabled(false);
  connect(stop_, &QAction::triggered, this, &Tray::stopRequested);
  QAction* quit = menu_->addAction(UiTexts::trayQuitAndStop());
  quit->setObjectName(QStringLiteral("trayQuit"));
  connect(quit, &QAction::triggered, this, &Tray::quitRequested);
  icon_->setContextMenu(menu_);
  // The context click opens the menu; a click or a double click opens the window.
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
              emit openRequested();
          });
  icon_->show();
}

void Tray::showMessage(const QString& title, const QString& text) {
  icon_->showMessage(title, text, QSystemTrayIcon::Information, 2500);
}

void Tray::hide() {
  icon_->hide();
}

void Tray::setStopOffered(bool offered) {
  stop_->setEnabled(offered && !quitting_);
}

void Tray::showQuitting() {
  quitting_ = true;
  icon_->setToolTip(UiTexts::trayQuitting());
  for (QAction* action : menu_->actions()) action->setEnabled(false);
}
