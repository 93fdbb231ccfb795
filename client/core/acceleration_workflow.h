// The acceleration workflow, without widgets: from a chosen node to a running tunnel and back.
// What it is doing is one value, state(); the sign-in (SignIn), the service's reachability
// (ServiceMonitor), the game and region (GameChoice) and the back end's sessions
// (SessionRequests) are components of their own that it drives and listens to.
//
// Every asynchronous answer (key pair, session, service replies) is matched to the request it
// answers. An answer to a request that is no longer current is dropped without touching the
// state; a session that arrives after the user has moved on (sign-out, another game, quit) is
// closed again on the back end and never started.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

#include "node_choice.h"
#include "service_answer.h"
#include "session_requests.h"
#include "status_level.h"
#include "tunnel_health.h"
#include "tunnel_link.h"
#include "tunnel_stats_poller.h"

class ApiClient;
class GameChoice;
class PairsmithJob;
class ServiceChannel;
class ServiceMonitor;
class SignIn;
struct TunnelKeyRun;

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
  enum class State {
    Idle,               // nothing of ours is open
    SessionOpen,        // no tunnel of ours, but the back end holds our session: being closed, or
                        // its close was refused (a stop asks again)
    PreparingKeys,      // pairsmith is running
    RequestingSession,  // the back end is creating the session
    StartingTunnel,     // the service is bringing the tunnel up
    Accelerating,       // our tunnel runs
    ForeignTunnel,      // a tunnel runs that is not ours (an earlier run, another controller)
    Stopping,           // stop sent; the back end is told afterwards
    Switching,          // stopping our tunnel to start it again on another node
    Abandoning,         // left while the service starts: its tunnel goes once the start is answered
    RollingBack,        // the start failed; the session is being closed
    Cancelling,         // the start was given up; the session is being closed
    Quitting,           // everything of ours is being closed before the program ends
    Quit,               // everything is closed: the program may end
  };

  // Every wait a start makes has an end: the back end's session (its own transfer limit restarts
  // with every byte a slow back end trickles), and the service's start, which itself waits at
  // most 30 s for the tunnel.
  static constexpr std::chrono::milliseconds kSessionRequestDeadline{20000};
  static constexpr std::chrono::milliseconds kStartDeadline{35000};
  // A node silent or losing heavily this long is worth leaving: a switch to another node of the
  // region is offered (TunnelHealth::worthLeaving, the one rule).
  static constexpr std::chrono::milliseconds kSwitchOfferAfter{TunnelHealth::kWorthLeavingAfterMs};

  AccelerationWorkflow(ApiClient* api, ServiceChannel* service, SignIn* signIn,
                       ServiceMonitor* monitor, GameChoice* choice, QObject* parent = nullptr);

  void setPairsmithProgram(const QString& path) { pairsmithProgram_ = path; }
  // Shorter limits for tests.
  void setDeadlines(std::chrono::milliseconds sessionRequest, std::chrono::milliseconds start);
  void setConfirmRetry(std::chrono::milliseconds after);

  State state() const { return state_; }
  // No tunnel of ours is starting, running or stopping (a session may still be open).
  bool idle() const { return state_ == State::Idle || state_ == State::SessionOpen; }
  // A tunnel runs, ours or another's.
  bool tunnelRuns() const {
    return state_ == State::Accelerating || state_ == State::ForeignTunnel;
  }
  bool quitting() const { return state_ == State::Quitting || state_ == State::Quit; }
  QString sessionId() const { return sessionId_; }
  // The game the running tunnel was started for; the choice may have moved on since.
  QString startedGameId() const { return attempt_.gameId; }
  QString startedGameSlug() const { return attempt_.gameSlug; }
  // Start is offered: signed in, a region chosen, nothing running or open.
  bool canStart() const;
  // Stop is offered: a tunnel runs (ours or another's) or a session of ours is still open.
  bool canStop() const;
  // Cancel is offered while a start is on its way (keys, session, the service's start).
  bool canCancel() const;
  // How much longer the session request under way may take; 0 when none is.
  std::chrono::milliseconds sessionRequestRemaining() const;

  void start(const NodeChoice& node, const QString& regionName);
  void stop() {
    if (canStop()) beginStop();
  }
  // Gives up the start under way, rolling back as a failed start does.
  void cancelStart();
  // Ends everything this client has open (tunnel and session) and then reports quitReady.
  void quitAndStop();

  // The running tunnel's health (TunnelStatsPoller): statistics every interval while a tunnel
  // runs (0: only when pollStats() is called), against a monotonic clock in milliseconds. Both
  // are settable so that tests need not wait.
  void setStatsPollInterval(int ms) { link_->stats()->setInterval(ms); }
  void setClock(std::function<qint64()> clock) { link_->stats()->setClock(std::move(clock)); }
  void pollStats() { link_->stats()->poll(); }
  const TunnelHealth& tunnelHealth() const { return link_->health(); }
  // The service answered statistics for this tunnel; false for a service without them.
  bool statsAvailable() const { return tunnelHealth().hasReading(); }
  bool nodeSilent() const { return tunnelHealth().verdict() == TunnelHealth::Verdict::Silent; }
  bool recovering() const { return tunnelHealth().verdict() == TunnelHealth::Verdict::Recovering; }
  // The game's own flows ride the running tunnel (game route mode, as of the last reading): a
  // stop would cut the game off. False in routed mode and where the service does not count them.
  bool gameConnected() const { return tunnelRuns() && tunnelHealth().gameConnected(); }
  // The game was already playing when our tunnel started, and must reconnect to its server to be
  // accelerated (TunnelHealth::reconnectAdvised). Never for a tunnel found running.
  bool gameReconnectAdvised() const {
    return state_ == State::Accelerating && tunnelHealth().reconnectAdvised();
  }
  // The node the running tunnel of ours uses (empty id while none runs).
  NodeChoice runningNode() const;

  // A switch to another node is offered: our tunnel runs for the game and region still chosen,
  // and its node has been silent or losing heavily for kSwitchOfferAfter
  // (TunnelHealth::worthLeaving).
  bool switchOffered() const;
  // The user's click on the offer, never done without it: stop, a new session on `node`, start;
  // the same game, region and route mode. Nothing happens unless a switch is offered.
  void switchNode(const NodeChoice& node);

 signals:
  void changed();  // state, session or offer changed: re-read the getters
  // The status line; `detail` is its tool tip (a failure's text and code in full), or empty.
  void statusChanged(const QString& text, const QString& detail, StatusLevel level);
  void signInRequired();
  void tunnelStarted(const StartedTunnel& tunnel);
  void tunnelStopped();  // the window returns the route texts to idle
  // The running tunnel ended without a stop (the service stopped or restarted); the session is
  // being closed and a start is offered again.
  void tunnelInterrupted(const QString& text);
  void trafficChanged();  // a statistics reading arrived: re-read tunnelHealth()
  void quitReady();

 private:
  // What a start is made with: kept while its tunnel runs.
  struct Attempt {
    NodeChoice node;
    QString gameId;
    QString gameSlug;
    QString regionId;
    QString regionName;
    QString privateKey;
    QString publicKey;
  };
  // What the status line said of a start that did not come to run; it stays after the rollback.
  struct Outcome {
    StatusLevel level = StatusLevel::Failure;
    QString text;
    QString detail;  // its code, for the tool tip
  };

  void setState(State state);
  // Idle, or SessionOpen while a session of ours is still recorded.
  void settle();
  void forgetKeys();
  void setStatus(StatusLevel level, const QString& text, const QString& detail = QString());
  void onKeys(PairsmithJob* job, const TunnelKeyRun& run);
  void onSessionCreated(const QJsonObject& session);
  void onSessionRefused(const QString& message);
  void onSessionClosed(SessionRequests::Close kind, bool stopAfter);
  void onSessionCloseFailed(SessionRequests::Close kind, const QString& message);
  void onForeignTunnel();
  void onSigningOut();
  void finishStart(const ServiceReply& reply);
  void afterStopFrame(const ServiceReply& reply);
  void onAttemptDeadline();
  // Ends the start under way with `reason`: before the service is asked, nothing but the
  // request is dropped; after, the session is closed and a stop follows, as after a refusal.
  void abortAttempt(const QString& reason, StatusLevel level);
  // Drops a start that has not reached the service yet (keys running, session requested); a
  // session that still arrives for it is closed at once. True when there was one.
  bool dropAttemptInFlight();
  // Leaves whatever is under way or open (attempt, tunnel, session) on the way out: sign-out and
  // quit. True when a stop frame or a session close is under way afterwards.
  bool abandon();
  // Stop frame first, then the back end.
  void beginStop();
  void closeSession(SessionRequests::Close kind, bool stopAfter) {
    sessions_->close(sessionId_, kind, stopAfter);
  }
  // The tunnel is gone without a stop of ours; `text` says why.
  void interrupt(const QString& text = QString());
  // The stop of a switch is through: the start on the new node, if the choice still stands.
  void continueSwitch();
  void maybeQuitReady();

  SignIn* signIn_;
  ServiceMonitor* monitor_;
  GameChoice* choice_;
  SessionRequests* sessions_;
  TunnelLink* link_;
  QString pairsmithProgram_;

  State state_ = State::Idle;
  QPointer<PairsmithJob> keysJob_;
  Attempt attempt_;
  NodeChoice switchTarget_;  // while Switching
  QString sessionId_;
  QJsonObject session_;
  QJsonObject document_;
  Outcome outcome_;
  QString acceleratingText_;  // the status line while the node answers

  QTimer attemptDeadline_;
  std::chrono::milliseconds sessionDeadline_ = kSessionRequestDeadline;
  std::chrono::milliseconds startDeadline_ = kStartDeadline;
};
