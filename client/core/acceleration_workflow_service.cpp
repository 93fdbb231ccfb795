// AccelerationWorkflow's side of the service while no start or stop of its own is answered:
// status checks, the running tunnel's health and the switch away from a silent node, an
// interruption, and the deadlines and cancel of a start under way.
#include "acceleration_workflow.h"
#include "protocol/control_frame.h"
#include "protocol/error_codes.h"
#include "service_channel.h"
#include "tunnel_stats_poller.h"

namespace proto = quorvane::protocol;

namespace {

constexpr auto kStatusOp = static_cast<quint16>(proto::ControlOp::Status);

// The status line while the running tunnel's node has not answered yet, and once it is silent.
QString nodeWaitingText() {
  return AccelerationWorkflow::tr("正在连接加速节点…");
}
QString nodeSilentText() {
  return AccelerationWorkflow::tr("加速节点无响应，请更换节点或检查网络");
}
QString interruptedText() {
  return AccelerationWorkflow::tr("加速已中断：加速服务已停止");
}

}  // namespace

QString AccelerationWorkflow::idleText() {
  return tr("当前未加速");
}

// ---- Service answers ----

quint64 AccelerationWorkflow::checkService() {
  statusTicket_ = service_->send(kStatusOp);
  return statusTicket_;
}

void AccelerationWorkflow::onServiceReplied(quint64 ticket, quint16, const ServiceReply& reply) {
  const bool wasDown = serviceDown_;
  if (ticket == startTicket_ || ticket == stopTicket_ || ticket == statusTicket_ ||
      trailingStops_.contains(ticket))
    noteServiceReached(reply);
  if (ticket == startTicket_ && startCancelled_) {
    // Given up: the rollback's stop is queued behind this start on the channel.
    startTicket_ = 0;
    startCancelled_ = false;
    maybeQuitReady();
    return;
  }
  if (ticket == startTicket_) {
    startTicket_ = 0;
    finishStart(reply);
    maybeQuitReady();
    return;
  }
  if (ticket == stopTicket_) {
    stopTicket_ = 0;
    afterStopFrame(reply);
    return;
  }
  if (trailingStops_.remove(ticket)) {
    maybeQuitReady();
    return;
  }
  if (ticket != statusTicket_) return;  // overtaken by a start or stop
  statusTicket_ = 0;
  if (!reply.ok) {
    if (reply.fault == ServiceFault::NotRunning && phase_ == Phase::Accelerating) {
      interrupt();
      return;
    }
    // Asked again on the timer while known to be down, and still down: the text shown stays.
    if (ticket == recheckTicket_ && wasDown && serviceDown_) return;
    // A self-check's report: the code in full.
    const ServiceFailure failure = reply.failure();
    setStatus(reply.fault == ServiceFault::NotRunning ? StatusLevel::Warning : StatusLevel::Failure,
              failure.report(), failure.display());
    return;
  }
  if (reply.answer.isAccelerating()) {
    if (phase_ == Phase::Idle && sessionId_.isEmpty()) {
      // A tunnel left running (an earlier run, another controller): shown, and stop is offered.
      foreignTunnel_ = true;
      acceleratingText_ = tr("正在加速");
      setPhase(Phase::Accelerating);
      setStatus(StatusLevel::Running, acceleratingText_);
    }
    emit changed();
    return;
  }
  if (reply.answer.isIdle()) {
    if (phase_ == Phase::Accelerating) {
      // The tunnel is gone without a stop of ours (a restarted service).
      interrupt();
      return;
    }
    if (phase_ == Phase::Idle) setStatus(StatusLevel::Progress, idleText());
    emit changed();
    return;
  }
  setStatus(StatusLevel::Progress,
            reply.response);  // a state this client does not know, shown as it came
}

// ---- Deadlines, cancel and interruption ----

void AccelerationWorkflow::onAttemptDeadline() {
  if (phase_ == Phase::RequestingSession)
    abortAttempt(tr("申请加速会话超时，请检查网络后重试"), StatusLevel::Failure);
  else if (phase_ == Phase::StartingTunnel)
    abortAttempt(tr("启动本地隧道超时，请重启加速服务后重试"), StatusLevel::Failure);
}

void AccelerationWorkflow::cancelStart() {
  if (canCancel()) abortAttempt(tr("已取消加速"), StatusLevel::Progress);
}

void AccelerationWorkflow::abortAttempt(const QString& reason, StatusLevel level) {
  if (dropAttemptInFlight()) {
    setStatus(level, reason);
    emit changed();
    return;
  }
  if (phase_ != Phase::StartingTunnel || abandonStart_) return;
  startCancelled_ = true;
  startFailure_ = reason;
  startFailureDetail_.clear();
  startFailureLevel_ = level;
  forgetKeys();
  setPhase(Phase::RollingBack);
  setStatus(level == StatusLevel::Failure ? level : StatusLevel::Running,
            tr("%1，正在撤销会话…").arg(reason));
  closeSession(Close::Rollback, true);
}

void AccelerationWorkflow::interrupt(const QString& text) {
  if (phase_ != Phase::Accelerating) return;
  const QString shown = text.isEmpty() ? interruptedText() : text;
  foreignTunnel_ = false;
  setPhase(Phase::Idle);
  if (!sessionId_.isEmpty()) closeSession(Close::Interrupted, false);
  setStatus(StatusLevel::Failure, shown);
  emit tunnelInterrupted(shown);
  emit changed();
}

void AccelerationWorkflow::onTunnelGone(const QString& ended) {
  // The service knows why the tunnel ended by itself: say so. Otherwise (a restarted service) the
  // status exchange takes the window back to idle, as a self-check would.
  if (ended.isEmpty()) {
    checkService();
    return;
  }
  const ServiceFailure failure = describeServiceError(ended);
  interrupt(tr("加速已中断：%1").arg(failure.text));
}

// ---- Switching away from a silent node ----

NodeChoice AccelerationWorkflow::runningNode() const {
  if (phase_ != Phase::Accelerating || foreignTunnel_) return {};
  return node_;
}

bool AccelerationWorkflow::switchOffered() const {
  return phase_ == Phase::Accelerating && !foreignTunnel_ && !quitting_ && !pendingSwitch_ &&
         !sessionId_.isEmpty() && gameId_ == attemptGameId_ && regionId_ == attemptRegionId_ &&
         nodeSilent() && tunnelHealth().silentForMs() >= kSwitchOfferAfter.count();
}

void AccelerationWorkflow::switchNode(const NodeChoice& node) {
  if (!switchOffered() || node.id.isEmpty() || node.id == node_.id) return;
  pendingSwitch_ = node;
  beginStop();
  setStatus(StatusLevel::Running, tr("正在切换到 %1 · %2…").arg(node.name, node.location));
}

void AccelerationWorkflow::continueSwitch() {
  const NodeChoice next = *pendingSwitch_;
  pendingSwitch_.reset();
  // Signed out, quitting or another game or region chosen meanwhile: the stop was all.
  if (isSignedIn() && !quitting_ && gameId_ == attemptGameId_ && regionId_ == attemptRegionId_) {
    start(next, attemptRegionName_);
  } else {
    setStatus(StatusLevel::Progress, idleText());
  }
  emit changed();
  maybeQuitReady();
}

// ---- Health of the running tunnel ----

void AccelerationWorkflow::setStatsPollInterval(int ms) {
  stats_->setInterval(ms);
}

void AccelerationWorkflow::setClock(std::function<qint64()> clock) {
  stats_->setClock(std::move(clock));
}

void AccelerationWorkflow::pollStats() {
  stats_->poll();
}

const TunnelHealth& AccelerationWorkflow::tunnelHealth() const {
  return stats_->health();
}

void AccelerationWorkflow::onVerdictChanged(TunnelHealth::Verdict verdict) {
  // The status line changes only with the verdict, so that other texts shown meanwhile (a
  // self-check's answer) are not overwritten every interval.
  switch (verdict) {
    case TunnelHealth::Verdict::Waiting:
      setStatus(StatusLevel::Running, nodeWaitingText());
      break;
    case TunnelHealth::Verdict::Answering:
      setStatus(StatusLevel::Running, acceleratingText_);
      break;
    case TunnelHealth::Verdict::Recovering:
      setStatus(StatusLevel::Warning, recoveringText());
      break;
    case TunnelHealth::Verdict::Silent:
      setStatus(StatusLevel::Warning, nodeSilentText());
      break;
    case TunnelHealth::Verdict::Unknown:
      break;
  }
}
