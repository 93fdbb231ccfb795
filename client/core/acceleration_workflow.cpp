#include "acceleration_workflow.h"

#include <QJsonDocument>

#include "api_client.h"
#include "protocol/control_frame.h"
#include "protocol/error_codes.h"
#include "service_channel.h"
#include "tunnel_document.h"
#include "tunnel_keys.h"
#include "tunnel_stats_poller.h"

namespace proto = quorvane::protocol;

namespace {

constexpr auto kStartOp = static_cast<quint16>(proto::ControlOp::Start);
constexpr auto kStopOp = static_cast<quint16>(proto::ControlOp::Stop);

bool isAlreadyRunning(const ServiceReply& reply) {
  const auto code = proto::error_code::kTunnelAlreadyRunning;
  return reply.fault == ServiceFault::None &&
         reply.answer.errorCode == QLatin1String(code.data(), qsizetype(code.size()));
}

}  // namespace

AccelerationWorkflow::AccelerationWorkflow(ApiClient* api, ServiceChannel* service, QObject* parent)
    : QObject(parent),
      api_(api),
      service_(service),
      pairsmithProgram_(pairsmithPath()),
      stats_(new TunnelStatsPoller(service, this)) {
  connect(api_, &ApiClient::LoginSucceeded, this, &AccelerationWorkflow::onLoginSucceeded);
  connect(api_, &ApiClient::RegionsLoaded, this, &AccelerationWorkflow::onRegionsLoaded);
  connect(api_, &ApiClient::NodesLoaded, this, &AccelerationWorkflow::onNodesLoaded);
  connect(api_, &ApiClient::SessionCreated, this, &AccelerationWorkflow::onSessionCreated);
  connect(api_, &ApiClient::AccelerationFailed, this, &AccelerationWorkflow::onAccelerationFailed);
  connect(api_, &ApiClient::SessionStopped, this, &AccelerationWorkflow::onSessionStopped);
  connect(api_, &ApiClient::RequestFailed, this, &AccelerationWorkflow::onRequestFailed);
  connect(api_, &ApiClient::SessionRequestWithdrawn, this,
          &AccelerationWorkflow::onRequestWithdrawn);
  connect(api_, &ApiClient::SessionRequestWithdrawFailed, this,
          &AccelerationWorkflow::onRequestWithdrawFailed);
  connect(api_, &ApiClient::SessionConfirmed, this, [this] {
    if (api_->answering() == confirmTicket_) confirmTicket_ = 0;
  });
  connect(api_, &ApiClient::SessionConfirmFailed, this,
          &AccelerationWorkflow::onSessionConfirmFailed);
  connect(service_, &ServiceChannel::replied, this, &AccelerationWorkflow::onServiceReplied);
  connect(stats_, &TunnelStatsPoller::verdictChanged, this,
          &AccelerationWorkflow::onVerdictChanged);
  connect(stats_, &TunnelStatsPoller::trafficChanged, this, [this] {
    emit trafficChanged();
    emit changed();
  });
  connect(stats_, &TunnelStatsPoller::tunnelGone, this, &AccelerationWorkflow::onTunnelGone);
  connect(stats_, &TunnelStatsPoller::serviceGone, this, [this] {
    ServiceReply gone;
    gone.fault = ServiceFault::NotRunning;
    noteServiceReached(gone);
    interrupt();
  });
  attemptDeadline_.setSingleShot(true);
  connect(&attemptDeadline_, &QTimer::timeout, this, &AccelerationWorkflow::onAttemptDeadline);
  serviceRecheck_.setInterval(kServiceRecheck);
  connect(&serviceRecheck_, &QTimer::timeout, this, [this] {
    if (statusTicket_ != 0) return;
    checkService();
    recheckTicket_ = statusTicket_;
  });
}

bool AccelerationWorkflow::canStart() const {
  return isSignedIn() && !regionId_.isEmpty() && phase_ == Phase::Idle && sessionId_.isEmpty() &&
         !quitting_ && !foreignTunnel_;
}

bool AccelerationWorkflow::canCancel() const {
  return !quitting_ && (phase_ == Phase::PreparingKeys || phase_ == Phase::RequestingSession ||
                        (phase_ == Phase::StartingTunnel && !abandonStart_));
}

std::chrono::milliseconds AccelerationWorkflow::sessionRequestRemaining() const {
  if (phase_ != Phase::RequestingSession || !attemptDeadline_.isActive()) return {};
  return std::chrono::milliseconds(attemptDeadline_.remainingTime());
}

void AccelerationWorkflow::setDeadlines(std::chrono::milliseconds sessionRequest,
                                        std::chrono::milliseconds start) {
  sessionDeadline_ = sessionRequest;
  startDeadline_ = start;
}

bool AccelerationWorkflow::canStop() const {
  if (quitting_) return false;
  return phase_ == Phase::Accelerating || (phase_ == Phase::Idle && !sessionId_.isEmpty());
}

void AccelerationWorkflow::setPhase(Phase phase) {
  if (phase_ == phase) return;
  const bool wasAccelerating = phase_ == Phase::Accelerating;
  phase_ = phase;
  if (phase == Phase::RequestingSession)
    attemptDeadline_.start(sessionDeadline_);
  else if (phase == Phase::StartingTunnel)
    attemptDeadline_.start(startDeadline_);
  else
    attemptDeadline_.stop();
  if (phase == Phase::Accelerating)
    stats_->begin();
  else if (wasAccelerating)
    stats_->end();
  emit changed();
}

void AccelerationWorkflow::setStatus(const QString& text, const QString& detail) {
  emit statusChanged(text, detail);
}

void AccelerationWorkflow::noteServiceReached(const ServiceReply& reply) {
  const bool down = reply.fault == ServiceFault::NotRunning;
  if (down == serviceDown_) return;
  serviceDown_ = down;
  if (down)
    serviceRecheck_.start();
  else
    serviceRecheck_.stop();
  emit changed();
}

void AccelerationWorkflow::forgetKeys() {
  privateKey_.clear();
  publicKey_.clear();
}

// ---- Back-end failures ----

void AccelerationWorkflow::onRequestFailed(const QString& message) {
  const quint64 ticket = api_->answering();
  if (ticket != 0 && ticket == loginTicket_) {
    loginTicket_ = 0;
    // The signed-in state follows the token ApiClient holds (a reply may have set only part).
    signIn_ = api_->isSignedIn() ? SignIn::SignedIn : SignIn::SignedOut;
    emit loginFailed(message);
    emit changed();
    return;
  }
  if (closing_.contains(ticket)) {
    const Closing closing = closing_.take(ticket);
    if (closing.kind != Close::Orphan) {
      // The session stays recorded: stop, sign-out or quit asks the back end again. A switch
      // does not open a second one beside it.
      pendingSwitch_.reset();
      setPhase(Phase::Idle);
      setStatus(
          closing.kind == Close::Rollback ? tr("%1；%2").arg(startFailure_, message) : message,
          closing.kind == Close::Rollback ? startFailureDetail_ : QString());
      emit changed();
    }
    maybeQuitReady();
    return;
  }
  if (ticket != 0 && (ticket == regionsTicket_ || ticket == nodesTicket_)) {
    ownTickets_.remove(ticket);
    if (ticket == regionsTicket_) regionsTicket_ = 0;
    if (ticket == nodesTicket_) nodesTicket_ = 0;
    emit requestFailed(message);
    emit choiceFailed();
    emit changed();
    return;
  }
  if (ownTickets_.remove(ticket)) return;  // for a game or region no longer chosen
  emit requestFailed(message);
}

// ---- Start ----

void AccelerationWorkflow::start(const NodeChoice& node, const QString& regionName) {
  if (!isSignedIn()) {
    emit signInRequired();
    return;
  }
  if (!canStart()) return;
  if (serviceDown_) {
    // No session is opened for a service known to be down: its warning stays, and it is asked
    // again at once.
    const ServiceFailure down = describeServiceFault(ServiceFault::NotRunning);
    setStatus(down.report(), down.display());
    if (statusTicket_ == 0) checkService();
    return;
  }
  startFailure_.clear();
  startFailureDetail_.clear();
  node_ = node;
  attemptGameId_ = gameId_;
  attemptGameSlug_ = gameSlug_;
  attemptRegionId_ = regionId_;
  attemptRegionName_ = regionName;
  setPhase(Phase::PreparingKeys);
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
  switch (run.outcome) {
    case TunnelKeyRun::Outcome::RunFailed:
      setPhase(Phase::Idle);
      setStatus(tr("无法生成隧道密钥，请重新安装客户端"));
      return;
    case TunnelKeyRun::Outcome::Incomplete:
      privateKey_ = run.privateKey;
      publicKey_ = run.publicKey;
      setPhase(Phase::Idle);
      setStatus(tr("隧道密钥生成失败"));
      return;
    case TunnelKeyRun::Outcome::Ok:
      break;
  }
  // A fresh pair on every start, made before the node choice is looked at.
  privateKey_ = run.privateKey;
  publicKey_ = run.publicKey;
  if (node_.id.isEmpty()) {
    setPhase(Phase::Idle);
    setStatus(tr("请先选择可用加速节点"));
    return;
  }
  setStatus(tr("正在申请加速会话…"));
  requestId_ = ApiClient::newSessionRequestId();
  sessionTicket_ = api_->createSession(attemptGameId_, attemptRegionId_, node_.id, publicKey_,
                                       node_.probes, requestId_);
  setPhase(Phase::RequestingSession);
}

void AccelerationWorkflow::onSessionCreated(const QJsonObject& session) {
  const quint64 ticket = api_->answering();
  if (orphanSessionTickets_.remove(ticket)) {
    // Nobody wants this session any more: close it, never start it.
    const QString id = session.value(QLatin1String("session_id")).toString();
    if (!id.isEmpty()) closing_.insert(api_->stopSession(id), {Close::Orphan, false});
    maybeQuitReady();
    return;
  }
  if (ticket == 0 || ticket != sessionTicket_) return;
  sessionTicket_ = 0;
  requestId_.clear();
  sessionId_ = session.value(QLatin1String("session_id")).toString();
  session_ = session;
  document_ = buildTunnelDocument(session, privateKey_, forceFullTunnelRequested());
  setStatus(tr("正在启动本地隧道…"));
  statusTicket_ = 0;  // an older status answer says nothing about this start
  startTicket_ = service_->send(kStartOp, QJsonDocument(document_).toJson(QJsonDocument::Compact));
  setPhase(Phase::StartingTunnel);
}

void AccelerationWorkflow::onAccelerationFailed(const QString& message) {
  const quint64 ticket = api_->answering();
  if (orphanSessionTickets_.remove(ticket)) {
    maybeQuitReady();
    return;
  }
  if (ticket == 0 || ticket != sessionTicket_) return;
  sessionTicket_ = 0;
  // Without an answer (a time bound, a cut connection, a gateway's error) the back end may still
  // have made the session.
  withdrawSessionRequest(0);
  forgetKeys();
  setPhase(Phase::Idle);
  setStatus(message);
  emit changed();
}

void AccelerationWorkflow::finishStart(const ServiceReply& reply) {
  if (abandonStart_) {
    // Signed out or quitting while the service was starting: take it all down again, except a
    // tunnel that was someone else's to begin with.
    abandonStart_ = false;
    if (!reply.ok && isAlreadyRunning(reply))
      closeSession(Close::Current, false);
    else
      stopTicket_ = sendStop();
    return;
  }
  if (reply.ok) {
    acceleratingText_ = acceleratingStatusText(document_, session_, node_.name, node_.location);
    confirmTries_ = 0;
    confirmSession();
    setPhase(Phase::Accelerating);
    emit tunnelStarted({session_, document_, node_, attemptRegionName_, attemptGameSlug_});
    return;
  }
  // The service never ran this tunnel: close the session on the back end. The stop that follows
  // the back end's confirmation clears what a half-done start may have left, unless the tunnel
  // that refused this one belongs to someone else.
  const ServiceFailure failure = reply.failure();
  startFailure_ = tr("本地隧道启动失败：%1").arg(failure.text);
  startFailureDetail_ = failure.display();
  forgetKeys();
  setPhase(Phase::RollingBack);
  setStatus(tr("%1，正在撤销会话…").arg(startFailure_), startFailureDetail_);
  closeSession(Close::Rollback, !isAlreadyRunning(reply));
}

// ---- Stop, sign-out and quit ----

quint64 AccelerationWorkflow::sendStop() {
  statusTicket_ = 0;  // an older status answer says nothing after a stop
  return service_->send(kStopOp);
}

void AccelerationWorkflow::closeSession(Close kind, bool stopAfter) {
  closing_.insert(api_->stopSession(sessionId_), {kind, stopAfter});
}

void AccelerationWorkflow::stop() {
  if (!canStop()) return;
  beginStop();
}

void AccelerationWorkflow::beginStop() {
  setPhase(Phase::Stopping);
  setStatus(tr("正在停止加速…"));
  stopTicket_ = sendStop();
}

void AccelerationWorkflow::afterStopFrame(const ServiceReply& reply) {
  if (!sessionId_.isEmpty()) {
    // The local tunnel first, then the back end; a refused stop does not keep the session open,
    // and the stop is tried once more when the back end has confirmed. A switch does not start
    // on a tunnel that may still run.
    if (!reply.ok) {
      pendingSwitch_.reset();
      setStatus(reply.failure().text, reply.failure().display());
    }
    closeSession(Close::Current, !reply.ok);
    // The local tunnel is down: its figures go now, not when the back end confirms.
    if (reply.ok) emit tunnelStopped();
    return;
  }
  pendingSwitch_.reset();  // only a tunnel of ours is switched
  if (reply.ok) {
    foreignTunnel_ = false;
    setPhase(Phase::Idle);
    setStatus(idleText());
    emit tunnelStopped();
  } else {
    // A tunnel found running stays offered for another stop.
    setPhase(foreignTunnel_ ? Phase::Accelerating : Phase::Idle);
    setStatus(reply.failure().text, reply.failure().display());
  }
  emit changed();
  maybeQuitReady();
}

void AccelerationWorkflow::onSessionStopped() {
  const quint64 ticket = api_->answering();
  if (!closing_.contains(ticket)) return;
  const Closing closing = closing_.take(ticket);
  if (closing.kind == Close::Orphan) {
    maybeQuitReady();
    return;
  }
  sessionId_.clear();
  session_ = {};
  document_ = {};
  forgetKeys();
  // Once more to the service when the first stop failed, or after a rollback to clear what a
  // half-done start may have left.
  if (closing.stopAfter) trailingStops_.insert(sendStop());
  setPhase(Phase::Idle);
  if (closing.kind == Close::Rollback) {
    setStatus(startFailure_, startFailureDetail_);  // the reason stays
  } else if (closing.kind == Close::Interrupted) {
    // The interruption's text stays; the route card shows it already.
  } else if (pendingSwitch_) {
    continueSwitch();  // the window heard of the stop with the stop frame's answer
    return;
  } else {
    setStatus(idleText());
    emit tunnelStopped();
  }
  emit changed();
  maybeQuitReady();
}

bool AccelerationWorkflow::abandon() {
  if (dropAttemptInFlight()) return false;
  switch (phase_) {
    case Phase::StartingTunnel:
      abandonStart_ = true;
      setPhase(Phase::Stopping);
      setStatus(tr("正在停止加速…"));
      return true;
    case Phase::Accelerating:
      beginStop();
      return true;
    case Phase::Idle:
      if (sessionId_.isEmpty()) return false;
      beginStop();
      return true;
    case Phase::Stopping:
    case Phase::RollingBack:
      return true;
    case Phase::PreparingKeys:
    case Phase::RequestingSession:
      break;
  }
  return false;
}

void AccelerationWorkflow::quitAndStop() {
  if (quitting_) return;
  quitting_ = true;
  // Whatever this client has open is closed; with nothing of its own, the service is still told
  // to stop, as quit-and-stop promises.
  if (!abandon()) trailingStops_.insert(sendStop());
  emit changed();
  maybeQuitReady();
}

void AccelerationWorkflow::maybeQuitReady() {
  if (!quitting_ || quitReadySent_) return;
  const bool settled = phase_ == Phase::Idle && sessionTicket_ == 0 &&
                       orphanSessionTickets_.isEmpty() && withdrawals_.isEmpty() &&
                       closing_.isEmpty() && startTicket_ == 0 && stopTicket_ == 0 &&
                       trailingStops_.isEmpty();
  if (!settled) return;
  quitReadySent_ = true;
  emit quitReady();
}
