// Every text the window shows, in one place. Each goes through tr(), so a translation of the
// client is a .qm file, not a code change. The source texts are the product's Simplified Chinese.
// Texts with %1 are filled in with QString::arg by the caller.
#pragma once

#include <QCoreApplication>
#include <QString>

class UiTexts {
  Q_DECLARE_TR_FUNCTIONS(UiTexts)

 public:
  // Application and window.
  static QString windowTitle();
  static QString alreadyRunningTitle();
  static QString alreadyRunning();

  // Sidebar.
  static QString brandTitle();
  static QString brandSubtitle();
  static QString memberTitle();
  static QString accountHint();
  static QString membershipUnknown();
  static QString membershipExpiryUnknown();
  static QString accountPlaceholder();
  static QString passwordPlaceholder();
  static QString rememberAccount();
  static QString loginButton();
  static QString registerButton();
  static QString logoutButton();
  static QString routeCardWaiting();
  static QString checkingService();
  static QString selfCheckButton();
  static QString startButton();
  static QString launchButton();
  static QString stopButton();

  // Content.
  static QString sectionTitle();
  static QString contentHint();
  static QString searchPlaceholder();
  static QString heroTitle();
  static QString heroText();
  static QString heroBadge();
  static QString allGamesTab();
  static QString recentTab();
  static QString noGameFound();
  static QString chooseGameBelow();
  static QString smartBadge();
  static QString userNetworkWaiting();
  static QString nodeWaiting();
  static QString serverWaiting();
  static QString flowArrow();
  static QString regionLabel();
  static QString regionPlaceholder();
  static QString nodeLabel();
  static QString nodePlaceholder();

  // Game library.
  static QString gamesLoaded();  // %1: number of games
  static QString launchTitle();
  static QString launchNotConfigured();
  static QString steamMissing();

  // Tray and window lifecycle.
  static QString trayOpen();
  static QString trayQuitAndStop();
  static QString stillRunningTitle();
  static QString minimisedToTray();
  static QString stillAccelerating();
  static QString stoppingAndQuitting();

  // Update.
  static QString updateFoundTitle();
  static QString updateReleased();  // %1: version as received
  static QString updateDownloadButton();
  static QString updateLaterButton();
  static QString updateDownloading();
  static QString updateProgress();  // %1: percent
  static QString updateFailedTitle();
  static QString installTitle();
  static QString installQuestion();
  static QString installLater();
  static QString installerDidNotStart();
};
