#include "acceleration_workflow.h"

#include "game_choice.h"
#include "protocol/error_codes.h"
#include "service_monitor.h"
#include "sign_in.h"
#include "tunnel_document.h"
#include "tunnel_keys.h"
#include "tunnel_link.h"

using Close = SessionRequests::Close;

namespace {

bool isAlreadyRunning(const ServiceReply& reply) {
  return reply.refusedWith(quorvane::protocol::error_code::kTunnelAlreadyRunning);
}

QString idleText() {
  return AccelerationWorkflow::tr("当前未加速");
}
QString stoppingText() {
  return AccelerationWorkflow::tr("正在停止加速…");
}
QString rollingBackText(const QString& reason) {
  return AccelerationWorkflow::tr("%1，正在撤销会话…").arg(reason);
}

}  // namespace

AccelerationWorkflow::AccelerationWorkflow(ApiClient* api, ServiceChannel* service, SignIn* signIn,
                                           ServiceMonitor* monitor, GameChoice* choice,
                                           QObject* parent)
    : QObject(parent),
      signIn_(signIn),
      monitor_(monitor),
      choice_(choice),
      sessions_(new SessionRequests(api, this)),
      link_(new TunnelLink(service, monitor, this)),
      pairsmithProgram_(pairsmithPath()) {
  connect(signIn_, &SignIn::aboutToSignOut, this, &AccelerationWorkflow::onSigningOut);
  connect(signIn_, &SignIn::changed, this, &AccelerationWorkflow::changed);
  connect(choice_, &GameChoice::gameChanged, this, [this] {
    // A start still on its way belongs to the old game. A running tunnel stays: stop ends it.
    dropAttemptInFlight();
    emit changed();
  });
  connect(monitor_, &ServiceMonitor::reachChanged, this, &AccelerationWorkflow::changed);
  connect(sessions_, &SessionRequests::created, this, &AccelerationWorkflow::onSessionCreated);
  connect(sessions_, &SessionRequests::createFailed, this, &AccelerationWorkflow::onSessionRefused);
  connect(sessions_, &SessionRequests::closed, this, &AccelerationWorkflow::onSessionClosed);
  connect(sessions_, &SessionRequests::closeFailed, this,
          &AccelerationWorkflow::onSessionCloseFailed);
  connect(sessions_, &SessionRequests::orphanGone, this, &AccelerationWorkflow::maybeQuitReady);
  connect(link_, &TunnelLink::startAnswered, this, &AccelerationWorkflow::finishStart);
  connect(link_, &TunnelLink::stopAnswered, this, &AccelerationWorkflow::afterStopFrame);
  connect(link_, &TunnelLink::exchangeEnded, this, &AccelerationWorkflow::maybeQuitReady);
  connect(link_, &TunnelLink::statusChanged, this, &AccelerationWorkflow::statusChanged);
  connect(link_, &TunnelLink::trafficChanged, this, [this] {
    emit trafficChanged();
    emit changed();
  });
  // The service knows why the tunnel ended by itself: say so. Otherwise (a restarted service) the
  // status exchange takes the window back to idle, as a self-check would.
  connect(link_, &TunnelLink::tunnelGone, this, [this](const QString& text) {
    if (text.isEmpty())
      monitor_->check();
    else
      interrupt(text);
  });
  connect(link_, &TunnelLink::serviceGone, this, [this] { interrupt(); });
  connect(link_, &TunnelLink::serviceAccelerating, this, &AccelerationWorkflow::onForeignTunnel);
  connect(link_, &TunnelLink::serviceIdle, this, [this] {
    if (tunnelRuns())
      interrupt();  // the tunnel is gone without a stop of ours (a restarted service)
    else if (idle())
      setStatus(StatusLevel::Progress, idleText());
  });
  attemptDeadline_.setSingleShot(true);
  connect(&attemptDeadline_, &QTimer::timeout, this, &AccelerationWorkflow::onAttemptDeadline);
}

void AccelerationWorkflow::setConfirmRetry(std::chrono::milliseconds after) {
  sessions_->setConfirmRetry(after);
}

void AccelerationWorkflow::setDeadlines(std::chrono::milliseconds sessionRequest,
                                        std::chrono::milliseconds start) {
  sessionDeadline_ = sessionRequest;
  startDeadline_ = start;
}

bool AccelerationWorkflow::canStart() const {
  return signIn_->isSignedIn() && !choice_->regionId().isEmpty() && state_ == State::Idle;
}

bool AccelerationWorkflow::canStop() const {
  return tunnelRuns() || state_ == State::SessionOpen;
}

bool AccelerationWorkflow::canCancel() const {
  return state_ == State::PreparingKeys || state_ == State::RequestingSession ||
         state_ == State::StartingTunnel;
}

std::chrono::milliseconds AccelerationWorkflow::sessionRequestRemaining() const {
  if (state_ != State::RequestingSession || !attemptDeadline_.isActive()) return {};
  return std::chrono::milliseconds(attemptDeadline_.remainingTime());
}

void AccelerationWorkflow::setState(State state) {
  // Quitting ends only in Quit: whatever settles on the way out changes nothing else.
  if (state_ == state || (quitting() && state != State::Quit)) return;
  const bool ran = tunnelRuns();
  state_ = state;
  if (state == State::RequestingSession)
    attemptDeadline_.start(sessionDeadline_);
  else if (state == State::StartingTunnel)
    attemptDeadline_.start(startDeadline_);
  else
    attemptDeadline_.stop();
  if (tunnelRuns() && !ran)
    link_->watch(acceleratingText_);
  else if (ran && !tunnelRuns())
    link_->unwatch();
  emit changed();
}

void AccelerationWorkflow::forgetKeys() {
  attempt_.privateKey.clear();
  attempt_.publicKey.clear();
}

void AccelerationWorkflow::settle() {
  setState(sessionId_.isEmpty() ? State::Idle : State::SessionOpen);
}

void AccelerationWorkflow::setStatus(StatusLevel level, const QString& text,
                                     const QString& detail) {
  emit statusChanged(text, detail, level);
}

// ---- Start ----

void AccelerationWorkflow::start(const NodeChoice& node, const QString& regionName) {
  if (!signIn_->isSignedIn()) {
    emit signInRequired();
    return;
  }
  if (!canStart()) return;
  if (monitor_->down()) {
    // No session is opened for a service known to be down: its warning stands, and it is asked
    // again at once.
    if (!monitor_->checking()) monitor_->check();
    return;
  }
  outcome_ = {};
  attempt_ = {node, choice_->gameId(), choice_->gameSlug(), choice_->regionId(), regionName, {},
              {}};
  setState(State::PreparingKeys);
  auto* job = new PairsmithJob(pairsmithProgram_, this);
  keysJob_ = job;
  connect(job, &PairsmithJob::finished, this,
          [this, job](const TunnelKeyRun& run) { onKeys(job, run); });
  job->start();
}

void AccelerationWorkflow::onKeys(PairsmithJob* job, const TunnelKeyRun& run) {
  job->deleteLater();
  if (job != keysJob_) return;
  keysJob_ = nullptr;
  // A fresh pair on every start, made before the node choice is looked at.
  attempt_.privateKey = run.privateKey;
  attempt_.publicKey = run.publicKey;
  if (run.outcome != TunnelKeyRun::Outcome::Ok) {
    setState(State::Idle);
    setStatus(StatusLevel::Failure, run.outcome == TunnelKeyRun::Outcome::RunFailed
                                        ? tr("无法生成隧道密钥，请重新安装客户端")
                                        : tr("隧道密钥生成失败"));
    return;
  }
  if (attempt_.node.id.isEmpty()) {
    setState(State::Idle);
    setStatus(StatusLevel::Warning, tr("请先选择可用加速节点"));
    return;
  }
  setStatus(StatusLevel::Running, tr("正在申请加速会话…"));
  sessions_->request(attempt_.gameId, attempt_.regionId, attempt_.node, attempt_.publicKey);
  setState(State::RequestingSession);
}

void AccelerationWorkflow::onSessionCreated(const QJsonObject& session) {
  sessionId_ = session.value(QLatin1String("session_id")).toString();
  session_ = session;
  document_ = buildTunnelDocument(session, attempt_.privateKey, forceFullTunnelRequested());
  setStatus(StatusLevel::Running, tr("正在启动本地隧道…"));
  link_->sendStart(document_);
  setState(State::StartingTunnel);
}

void AccelerationWorkflow::onSessionRefused(const QString& message) {
  forgetKeys();
  setState(State::Idle);
  setStatus(StatusLevel::Failure, message);
}

void AccelerationWorkflow::finishStart(const ServiceReply& reply) {
  if (state_ == State::Abandoning || quitting()) {
    // Signed out or quitting while the service was starting: take it all down again, except a
    // tunnel that was someone else's to begin with.
    setState(State::Stopping);
    if (!reply.ok && isAlreadyRunning(reply))
      closeSession(Close::Current, false);
    else
      link_->sendStop();
    return;
  }
  if (reply.ok) {
    acceleratingText_ =
        acceleratingStatusText(document_, session_, attempt_.node.name, attempt_.node.location);
    sessions_->confirm(sessionId_);
    setState(State::Accelerating);
    setStatus(StatusLevel::Running, acceleratingText_);
    emit tunnelStarted(
        {session_, document_, attempt_.node, attempt_.regionName, attempt_.gameSlug});
    return;
  }
  // The service never ran this tunnel: close the session on the back end. The stop that follows
  // the back end's confirmation clears what a half-done start may have left, unless the tunnel
  // that refused this one belongs to someone else.
  const ServiceFailure failure = reply.failure();
  outcome_ = {StatusLevel::Failure, tr("本地隧道启动失败：%1").arg(failure.text),
              failure.display()};
  forgetKeys();
  setState(State::RollingBack);
  setStatus(StatusLevel::Failure, rollingBackText(outcome_.text), outcome_.detail);
  closeSession(Close::Rollback, !isAlreadyRunning(reply));
}

// ---- Deadlines and cancel ----

void AccelerationWorkflow::onAttemptDeadline() {
  if (state_ == State::RequestingSession)
    abortAttempt(tr("申请加速会话超时，请检查网络后重试"), StatusLevel::Failure);
  else if (state_ == State::StartingTunnel)
    abortAttempt(tr("启动本地隧道超时，请重启加速服务后重试"), StatusLevel::Failure);
}

void AccelerationWorkflow::cancelStart() {
  if (canCancel()) abortAttempt(tr("已取消加速"), StatusLevel::Progress);
}

void AccelerationWorkflow::abortAttempt(const QString& reason, StatusLevel level) {
  if (dropAttemptInFlight()) {
    setStatus(level, reason);
    return;
  }
  if (state_ != State::StartingTunnel) return;
  // The start's answer matters only for quitting now: the rollback's stop queues behind it.
  link_->dropStart();
  outcome_ = {level, reason, {}};
  forgetKeys();
  const bool failed = level == StatusLevel::Failure;
  setState(failed ? State::RollingBack : State::Cancelling);
  setStatus(failed ? StatusLevel::Failure : StatusLevel::Running, rollingBackText(reason));
  closeSession(Close::Rollback, true);
}

bool AccelerationWorkflow::dropAttemptInFlight() {
  if (state_ == State::PreparingKeys)
    keysJob_ = nullptr;  // its answer is stale from now on
  else if (state_ == State::RequestingSession)
    sessions_->abandonRequest();
  else
    return false;
  forgetKeys();
  setState(State::Idle);
  return true;
}

// ---- Stop, sign-out and quit ----

void AccelerationWorkflow::beginStop() {
  setState(State::Stopping);
  setStatus(StatusLevel::Running, stoppingText());
  link_->sendStop();
}

void AccelerationWorkflow::afterStopFrame(const ServiceReply& reply) {
  if (!sessionId_.isEmpty()) {
    // The local tunnel first, then the back end; a refused stop does not keep the session open,
    // and the stop is tried once more when the back end has confirmed. A switch does not start
    // on a tunnel that may still run.
    if (!reply.ok) {
      if (state_ == State::Switching) setState(State::Stopping);
      setStatus(StatusLevel::Failure, reply.failure().text, reply.failure().display());
    }
    closeSession(Close::Current, !reply.ok);
    // The local tunnel is down: its figures go now, not when the back end confirms.
    if (reply.ok) emit tunnelStopped();
    return;
  }
  settle();
  if (reply.ok) {
    setStatus(StatusLevel::Progress, idleText());
    emit tunnelStopped();
  } else {
    setStatus(StatusLevel::Failure, reply.failure().text, reply.failure().display());
    // A tunnel that still runs is offered for another stop once the service says so.
    if (!quitting() && !monitor_->checking()) monitor_->check();
  }
  maybeQuitReady();
}

void AccelerationWorkflow::onSessionClosed(Close kind, bool stopAfter) {
  const bool switching = state_ == State::Switching;
  sessionId_.clear();
  session_ = {};
  document_ = {};
  forgetKeys();
  // Once more to the service when the first stop failed, or after a rollback to clear what a
  // half-done start may have left.
  if (stopAfter) link_->sendTrailingStop();
  settle();
  if (kind == Close::Rollback) {
    setStatus(outcome_.level, outcome_.text, outcome_.detail);  // the reason stays
  } else if (kind == Close::Interrupted) {
    // The interruption's text stays; the route card shows it already.
  } else if (switching) {
    continueSwitch();  // the window heard of the stop with the stop frame's answer
    return;
  } else {
    setStatus(StatusLevel::Progress, idleText());
    emit tunnelStopped();
  }
  maybeQuitReady();
}

void AccelerationWorkflow::onSessionCloseFailed(Close kind, const QString& message) {
  // The session stays recorded: stop, sign-out or quit asks the back end again. A switch does
  // not open a second one beside it.
  settle();
  if (kind == Close::Rollback)
    setStatus(StatusLevel::Failure, tr("%1；%2").arg(outcome_.text, message), outcome_.detail);
  else
    setStatus(StatusLevel::Failure, message);
  maybeQuitReady();
}

bool AccelerationWorkflow::abandon() {
  if (dropAttemptInFlight()) return false;
  switch (state_) {
    case State::StartingTunnel:
      setState(State::Abandoning);
      setStatus(StatusLevel::Running, stoppingText());
      return true;
    case State::Accelerating:
    case State::ForeignTunnel:
    case State::SessionOpen:
      beginStop();
      return true;
    case State::Switching:
      setState(State::Stopping);  // the switch is given up; its stop goes on
      return true;
    case State::Idle:
      return false;
    default:
      return true;  // a stop, a rollback or the quit is under way already
  }
}

void AccelerationWorkflow::onSigningOut() {
  // Nothing of ours runs: stop whatever tunnel the service has, as a sign-out always did.
  if (!abandon()) {
    setState(State::Stopping);
    link_->sendStop();
  }
  choice_->clearGame();
}

void AccelerationWorkflow::quitAndStop() {
  if (quitting()) return;
  const bool sessionAwaited = state_ == State::RequestingSession;
  // Whatever this client has open is closed; with nothing of its own, the service is still told
  // to stop, as quit-and-stop promises.
  if (!abandon()) link_->sendTrailingStop();
  setState(State::Quitting);
  setStatus(StatusLevel::Running, sessionAwaited ? tr("正在退出…") : tr("正在停止加速并退出…"));
  maybeQuitReady();
}

void AccelerationWorkflow::maybeQuitReady() {
  emit changed();
  if (state_ != State::Quitting) return;
  if (!sessions_->settled() || !link_->settled()) return;
  setState(State::Quit);
  emit quitReady();
}

// ---- Service answers ----

void AccelerationWorkflow::onForeignTunnel() {
  if (state_ != State::Idle) return;
  // A tunnel left running (an earlier run, another controller): shown, and stop is offered.
  acceleratingText_ = tr("正在加速");
  setState(State::ForeignTunnel);
  setStatus(StatusLevel::Running, acceleratingText_);
}

void AccelerationWorkflow::interrupt(const QString& text) {
  if (!tunnelRuns()) return;
  const QString shown = text.isEmpty() ? tr("加速已中断：加速服务已停止") : text;
  if (!sessionId_.isEmpty()) closeSession(Close::Interrupted, false);
  settle();
  setStatus(StatusLevel::Failure, shown);
  emit tunnelInterrupted(shown);
}

// ---- The running tunnel: its health, and the switch away from a silent node ----

NodeChoice AccelerationWorkflow::runningNode() const {
  return state_ == State::Accelerating ? attempt_.node : NodeChoice{};
}

bool AccelerationWorkflow::switchOffered() const {
  return state_ == State::Accelerating && !sessionId_.isEmpty() &&
         choice_->gameId() == attempt_.gameId && choice_->regionId() == attempt_.regionId &&
         tunnelHealth().worthLeaving();
}

void AccelerationWorkflow::switchNode(const NodeChoice& node) {
  if (!switchOffered() || node.id.isEmpty() || node.id == attempt_.node.id) return;
  switchTarget_ = node;
  setState(State::Switching);
  setStatus(StatusLevel::Running, tr("正在切换到 %1 · %2…").arg(node.name, node.location));
  link_->sendStop();
}

void AccelerationWorkflow::continueSwitch() {
  const NodeChoice next = switchTarget_;
  switchTarget_ = {};
  // Signed out, quitting or another game or region chosen meanwhile: the stop was all.
  if (signIn_->isSignedIn() && !quitting() && choice_->gameId() == attempt_.gameId &&
      choice_->regionId() == attempt_.regionId) {
    start(next, attempt_.regionName);
  } else {
    setStatus(StatusLevel::Progress, idleText());
  }
  maybeQuitReady();
}
