// The acceleration workflow and the sign-in, without widgets: which game, region and node are
// chosen, whether a back-end session is being requested, open or being closed, what the service
// is doing, and what the status line should say. The window drives it with the user's actions and
// only observes it.
//
// Every asynchronous answer (regions, nodes, session created or stopped, key pair, service
// replies) is matched to the request it answers by its ticket. An answer to a request that is no
// longer current is dropped without touching the state; a session that arrives after the user
// has moved on (sign-out, another game, quit) is closed again on the back end with the token it
// was created with, and never started.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "node_prober.h"
#include "service_answer.h"
#include "tunnel_health.h"

class ApiClient;
class PairsmithJob;
class ServiceChannel;
class TunnelStatsPoller;
struct TunnelKeyRun;

// The node the user starts with, as the node list shows it.
struct NodeChoice {
  QString id;
  int latencyMs = 0;
  QString name;
  QString location;
  // What the session request reports of the region's nodes, this one first (sessionProbes).
  QList<NodeProbe> probes = {};
};

// What the window shows once the tunnel is up.
struct StartedTunnel {
  QJsonObject session;   // as the back end sent it
  QJsonObject document;  // what went to the service
  NodeChoice node;
  QString regionName;
  QString gameSlug;
};

class AccelerationWorkflow : public QObject {
  Q_OBJECT

 public:
  enum class Phase {
    Idle,               // no tunnel of ours; a session may still be open after a refused stop
    PreparingKeys,      // pairsmith is running
    RequestingSession,  // the back end is creating the session
    StartingTunnel,     // the service is bringing the tunnel up
    Accelerating,       // our tunnel runs, or one found running at start-up
    Stopping,           // stop sent; the back end is told afterwards
    RollingBack,        // the start failed; the session is being closed
  };
  enum class SignIn { SignedOut, SigningIn, SignedIn };

  // Every wait a start makes has an end: the back end's session (its request also ends by its
  // own deadline, RequestTimeLimits), and the service's start, which itself waits at most 30 s
  // for the tunnel.
  static constexpr std::chrono::milliseconds kSessionRequestDeadline{20000};
  static constexpr std::chrono::milliseconds kStartDeadline{35000};
  // How often a service known to be down is asked again, so that the window is ready as soon
  // as it is back.
  static constexpr std::chrono::milliseconds kServiceRecheck{3000};
  // A node silent this long is worth leaving: a switch to another node of the region is offered.
  static constexpr std::chrono::milliseconds kSwitchOfferAfter{30000};
  // A confirmation the back end did not take is sent again this often, this many times in all,
  // well within the back end's bound for it (confirm_within_s, 120 s by default).
  static constexpr std::chrono::milliseconds kConfirmRetry{10000};
  static constexpr int kConfirmTries = 5;

  AccelerationWorkflow(ApiClient* api, ServiceChannel* service, QObject* parent = nullptr);

  void setPairsmithProgram(const QString& path) { pairsmithProgram_ = path; }

  Phase phase() const { return phase_; }
  SignIn signInState() const { return signIn_; }
  bool isSignedIn() const { return signIn_ == SignIn::SignedIn; }
  QString sessionId() const { return sessionId_; }
  QString gameId() const { return gameId_; }
  QString regionId() const { return regionId_; }
  // The game the running tunnel was started for; the choice may have moved on since.
  QString startedGameId() const { return attemptGameId_; }
  bool quitting() const { return quitting_; }
  // Start is offered: signed in, a region chosen, nothing running or open, not quitting.
  bool canStart() const;
  // Stop is offered: a tunnel runs (ours or one found running) or a session is still open.
  bool canStop() const;
  // Cancel is offered while a start is on its way (keys, session, the service's start).
  bool canCancel() const;
  // The last exchange found no service; it is asked again until it answers.
  bool serviceDown() const { return serviceDown_; }
  // How much longer the session request under way may take; 0 when none is.
  std::chrono::milliseconds sessionRequestRemaining() const;
  // Shorter limits for tests.
  void setDeadlines(std::chrono::milliseconds sessionRequest, std::chrono::milliseconds start);
  void setConfirmRetry(std::chrono::milliseconds after) { confirmRetry_ = after; }

  // Sign-in.
  void signIn(const QString& account, const QString& password);
  void signOut();

  // The choice. A game or region that changes makes every answer for the old one stale.
  void selectGame(const QString& id, const QString& slug);
  void clearGame();
  void selectRegion(const QString& id);

  // One status exchange; its answer, unless overtaken by a start or stop, sets the status line.
  // Returns the exchange's ticket on the service channel.
  quint64 checkService();
  void start(const NodeChoice& node, const QString& regionName);
  void stop();
  // Gives up the start under way, rolling back as a failed start does.
  void cancelStart();
  // Ends everything this client has open (tunnel and session) and then reports quitReady.
  void quitAndStop();

  // The running tunnel's health (TunnelStatsPoller): statistics every interval while a tunnel
  // runs (0: only when pollStats() is called), against a monotonic clock in milliseconds. Both
  // are settable so that tests need not wait.
  void setStatsPollInterval(int ms);
  void setClock(std::function<qint64()> clock);
  void pollStats();
  const TunnelHealth& tunnelHealth() const;
  // The service answered statistics for this tunnel; false for a service without them.
  bool statsAvailable() const { return tunnelHealth().hasReading(); }
  bool nodeSilent() const { return tunnelHealth().verdict() == TunnelHealth::Verdict::Silent; }
  bool recovering() const { return tunnelHealth().verdict() == TunnelHealth::Verdict::Recovering; }
  // The node the running tunnel of ours uses (empty id while none runs).
  NodeChoice runningNode() const;

  // A switch to another node is offered: our tunnel runs for the game and region still chosen,
  // and its node has been silent for kSwitchOfferAfter.
  bool switchOffered() const;
  // The user's click on the offer, never done without it: stop, a new session on `node`, start;
  // the same game, region and route mode. Nothing happens unless a switch is offered.
  void switchNode(const NodeChoice& node);
  bool switching() const { return pendingSwitch_.has_value(); }

 signals:
  void changed();  // phase, sign-in, session or offer changed: re-read the getters
  // The status line; `detail` is its tool tip (a failure's text and code in full), or empty.
  void statusChanged(const QString& text, const QString& detail = QString());
  void signInRequired();
  void loginSucceeded(const QString& account);
  void loginFailed(const QString& message);
  void regionsLoaded(const QJsonArray& regions);  // for the current game only
  void nodesLoaded(const QJsonArray& nodes);      // for the current game and region only
  // A failed request the workflow does not answer for itself (catalogue, profile) that is still
  // current; the window shows it.
  void requestFailed(const QString& message);
  // The current game's regions or nodes did not come (after requestFailed).
  void choiceFailed();
  void tunnelStarted(const StartedTunnel& tunnel);
  void tunnelStopped();  // the window returns the route texts to idle
  // The running tunnel ended without a stop (the service stopped or restarted); the session is
  // being closed and a start is offered again.
  void tunnelInterrupted(const QString& text);
  void trafficChanged();  // a statistics reading arrived: re-read tunnelHealth()
  void quitReady();

 private:
  enum class Close { Current, Rollback, Interrupted, Orphan };
  struct Closing {
    Close kind = Close::Current;
    bool stopAfter = true;  // a stop frame follows the back end's confirmation
  };

  void onLoginSucceeded(const QString& account);
  void onRegionsLoaded(const QString& gameId, const QJsonArray& regions);
  void onNodesLoaded(const QString& gameId, const QString& regionId, const QJsonArray& nodes);
  void onSessionCreated(const QJsonObject& session);
  void onAccelerationFailed(const QString& message);
  void onSessionStopped();
  void onRequestFailed(const QString& message);
  void onRequestWithdrawn();
  void onRequestWithdrawFailed();
  void onSessionConfirmFailed();
  void onKeys(PairsmithJob* job, const TunnelKeyRun& run);
  void onServiceReplied(quint64 ticket, quint16 operation, const ServiceReply& reply);

  void setPhase(Phase phase);
  static QString idleText();
  void setStatus(const QString& text, const QString& detail = QString());
  // Keeps track of whether the service answers at all.
  void noteServiceReached(const ServiceReply& reply);
  void onAttemptDeadline();
  // Ends the start under way with `reason`: before the service is asked, nothing but the
  // request is dropped; after, the session is closed and a stop follows, as after a refusal.
  void abortAttempt(const QString& reason);
  // The tunnel is gone without a stop of ours; `text` says why.
  void interrupt(const QString& text = QString());
  void onTunnelGone(const QString& ended);
  // The stop of a switch is through: the start on the new node, if the choice still stands.
  void continueSwitch();
  void forgetKeys();
  // The attempt's session request is left without a session in hand (given up, failed, timed
  // out): the back end is asked to drop whatever it made of it, by the attempt's request id.
  // `requestTicket` is the request still waited for as an orphan, or 0.
  void withdrawSessionRequest(quint64 requestTicket);
  void confirmSession();
  // Drops a start that has not reached the service yet (keys running, session requested); a
  // session that still arrives for it is closed at once. True when there was one.
  bool dropAttemptInFlight();
  // Leaves whatever is under way or open (attempt, tunnel, session) on the way out: sign-out and
  // quit. True when a stop frame or a session close is under way afterwards.
  bool abandon();
  // Stop frame first, then the back end; from Accelerating or an Idle with an open session.
  void beginStop();
  void closeSession(Close kind, bool stopAfter);
  quint64 sendStop();
  void afterStopFrame(const ServiceReply& reply);
  void finishStart(const ServiceReply& reply);
  void maybeQuitReady();
  void onVerdictChanged(TunnelHealth::Verdict verdict);

  ApiClient* api_;
  ServiceChannel* service_;
  QString pairsmithProgram_;

  Phase phase_ = Phase::Idle;
  SignIn signIn_ = SignIn::SignedOut;
  bool quitting_ = false;
  bool quitReadySent_ = false;
  bool foreignTunnel_ = false;  // found accelerating with no session of ours

  QString gameId_;
  QString gameSlug_;
  QString regionId_;

  quint64 loginTicket_ = 0;
  quint64 regionsTicket_ = 0;
  quint64 nodesTicket_ = 0;
  QSet<quint64> ownTickets_;  // catalogue tickets of ours, current or stale

  // The attempt: its key pair, what it was started with, and its session.
  QPointer<PairsmithJob> keysJob_;
  NodeChoice node_;
  QString attemptGameId_;
  QString attemptGameSlug_;
  QString attemptRegionId_;
  QString attemptRegionName_;
  QString privateKey_;
  QString publicKey_;
  QString requestId_;  // the session request's id, until it is answered or withdrawn
  quint64 sessionTicket_ = 0;
  QSet<quint64> orphanSessionTickets_;   // requests whose session must be closed on arrival
  QHash<quint64, quint64> withdrawals_;  // withdrawal in flight -> the orphan request it ends
  quint64 confirmTicket_ = 0;
  int confirmTries_ = 0;
  std::chrono::milliseconds confirmRetry_ = kConfirmRetry;
  QString sessionId_;
  QJsonObject session_;
  QJsonObject document_;
  bool abandonStart_ = false;    // tear the tunnel down as soon as its start is answered
  QString startFailure_;         // the reason of the last failed start, kept after the rollback
  QString startFailureDetail_;   // its code, for the tool tip
  bool startCancelled_ = false;  // the start in flight is given up: its answer is dropped
  QTimer attemptDeadline_;
  std::chrono::milliseconds sessionDeadline_ = kSessionRequestDeadline;
  std::chrono::milliseconds startDeadline_ = kStartDeadline;
  bool serviceDown_ = false;
  QTimer serviceRecheck_;
  quint64 recheckTicket_ = 0;  // the status asked on that timer, not by the user

  // Service exchanges: the start and the stop of ours in flight, the last status asked for, and
  // a count of stops and starts since, which makes an older status answer stale.
  quint64 startTicket_ = 0;
  quint64 stopTicket_ = 0;
  QSet<quint64> trailingStops_;  // stops whose answer only matters for quitting
  quint64 statusTicket_ = 0;
  QHash<quint64, Closing> closing_;  // back-end session deletions in flight

  // Statistics of the running tunnel, asked for while the phase is Accelerating.
  TunnelStatsPoller* stats_;
  QString acceleratingText_;                 // the status line while the node answers
  std::optional<NodeChoice> pendingSwitch_;  // the node a switch under way starts on
};
