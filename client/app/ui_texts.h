// Every text the window shows, in one place. Each goes through tr(), so a translation of the
// client is a .qm file, not a code change. The source texts are the product's Simplified Chinese.
// Texts with %1 are filled in with QString::arg by the caller.
//
// Core texts (status lines, back-end and service failures) go through Qt's translation in their
// own files because core may not depend on the window: a QObject class calls its own tr(), free
// functions call QCoreApplication::translate with their file's context ("ServiceAnswer",
// "TunnelDocument", "TunnelHealth", "ReplyHandling"), and a table marks its texts with
// QT_TRANSLATE_NOOP under that context and translates them where they are shown.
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
  static QString memberTitleSignedIn();
  static QString accountHint();
  static QString membershipUnknown();
  static QString membershipExpiryUnknown();
  static QString accountPlaceholder();
  static QString passwordPlaceholder();
  static QString clearInput();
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
  static QString cancelButton();

  // Member card.
  static QString enterAccountAndPassword();
  static QString signingIn();
  static QString signedInAs();   // %1: account
  static QString accountName();  // %1: account
  static QString notSignedIn();
  static QString signInBeforeStart();
  static QString membershipTrial();
  static QString membershipGrant();
  static QString membershipPaid();
  static QString membershipActive();  // %1: membership kind, %2: days left
  static QString membershipInactive();
  static QString membershipExpiry();  // %1: local date and time
  static QString membershipLapsed();
  static QString renewMembership();

  // Route: region, node and tunnel as the route card and the steps show them.
  static QString routeMatching();
  static QString gameDetails();  // %1: game name
  static QString userNetworkReady();
  static QString routeAfterSignIn();
  static QString nodeAfterSignIn();
  static QString serverAfterSignIn();
  static QString nodeMatching();
  static QString serverLoading();
  static QString loadingRegions();
  static QString noRegions();
  static QString serverNoRegions();
  static QString serverRegion();       // %1: region name
  static QString routeTestingNodes();  // %1: region name
  static QString loadingNodeLatency();
  static QString nodeTestingLatency();
  static QString noOnlineNodes();
  static QString routeNoNodes();
  static QString nodeNoneOnline();
  static QString nodeRecommended();  // %1: latency text
  static QString nodeManual();       // %1: latency
  static QString currentNode();      // %1: node name, %2: location code
  static QString nodesMeasured();
  static QString nodesMeasuring();      // echoes under way; a start need not wait for them
  static QString nodesListed();         // nothing to measure: the back end's figures stand
  static QString latencyUnavailable();  // the system refuses echoes
  static QString nodeConnectedAt();     // %1: location code
  static QString nodeConnected();
  static QString routeTunnelRunning();
  static QString nodeSilent();
  static QString nodeDisconnected();
  // A region or node list that did not come.
  static QString routeChoiceFailed();
  static QString nodeChoiceFailed();
  static QString serverChoiceFailed();
  // Under the traffic line while the node does not answer: changing the node of a running tunnel
  // means a new session (stop, pick another node, start).
  static QString nodeChangeHint();
  // Once the node has been silent long enough for a switch to be offered: the hint, and the
  // button under the route card (%1 display name, %2 location code).
  static QString nodeSwitchHint();
  static QString switchNodeButton();
  static QString nodeRecovering();

  // Node names: the words of the back end's English names, the names by location code, the
  // list entry.
  static QString nodeEntry();         // %1: display name, %2: location code, %3: latency text
  static QString latencyMeasured();   // %1: milliseconds
  static QString latencyReference();  // %1: the back end's milliseconds
  static QString latencyTimeout();
  static QString latencyUnmeasured();  // neither measured here nor a figure from the back end
  static QString recommendedMark();    // beside the recommended node in the list
  static QString wordHongKong();
  static QString wordTokyo();
  static QString wordJapan();
  static QString wordSingapore();
  static QString wordSeoul();
  static QString wordKorea();
  static QString wordTaiwan();
  static QString wordTestNode();
  static QString wordSmartNode();
  static QString wordNode();
  static QString nodeHongKong();
  static QString nodeTokyo();
  static QString nodeSingapore();
  static QString nodeSeoul();
  static QString nodeTaiwan();
  static QString nodeSmart();

  // Content.
  static QString sectionTitle();
  static QString contentHint();
  static QString searchPlaceholder();
  static QString heroTitle();
  static QString heroText();
  static QString heroBadge();
  static QString coverTagline();  // under a painted game cover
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
  static QString libraryLoading();
  static QString libraryFailed();  // %1: why
  static QString libraryEmpty();
  static QString retryButton();
  static QString launchTitle();
  static QString launchNotConfigured();
  static QString steamMissing();

  // Tray and window lifecycle.
  static QString trayOpen();
  static QString trayQuitAndStop();
  static QString gameReconnectNotice();  // a game that was playing at the start
  static QString stopCutsGame();         // asked before a stop while the game's flows are live
  static QString stillRunningTitle();
  static QString minimisedToTray();
  static QString stillAccelerating();
  static QString trayQuitting();  // the tray icon's tool tip while quit waits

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
