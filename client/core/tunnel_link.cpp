/*
 * Sends start and stop requests through the service channel and sorts the replies by ticket, while
 * a stats poller follows the running tunnel on the same channel. A ticket sits in the start slot,
 * the stop slot or the trailing set until its reply arrives, and the monitor is told of that reply
 * before the matching signal goes out. Poller verdicts and the monitor's status answers become
 * status texts or signals about the tunnel and the service.
 */
#include "tunnel_link.h"

#include <QJsonDocument>

#include "protocol/control_frame.h"
#include "service_channel.h"
#include "service_monitor.h"
#include "tunnel_stats_poller.h"

namespace {

constexpr auto kStartOp = static_cast<quint16>(quorvane::protocol::ControlOp::Start);
constexpr auto kStopOp = static_cast<quint16>(quorvane::protocol::ControlOp::Stop);

}  // namespace

TunnelLink::TunnelLink(ServiceChannel* service, ServiceMonitor* monitor, QObject* parent)
    : QObject(parent),
      service_(service),
      monitor_(monitor),
      stats_(new TunnelStatsPoller(service, this)) {
  connect(service_, &ServiceChannel::replied, this, &TunnelLink::onReplied);
  connect(monitor_, &ServiceMonitor::statusAnswered, this, &TunnelLink::onStatusAnswered);
  connect(stats_, &TunnelStatsPoller::verdictChanged, this, &TunnelLink::onVerdictChanged);
  connect(stats_, &TunnelStatsPoller::trafficChanged, this, &TunnelLink::trafficChanged);
  connect(stats_, &TunnelStatsPoller::tunnelGone, this, [this](const QString& ended) {
    emit tunnelGone(ended.isEmpty() ? QString()
                                    : tr("加速已中断：%1").arg(describeServiceError(ended).text));
  });
  // The poller's signal carries no reply, so one with NotRunning is built here for the monitor,
  // which is told before the listeners of serviceGone run.
  connect(stats_, &TunnelStatsPoller::serviceGone, this, [this] {
    ServiceReply gone;
    gone.fault = ServiceFault::NotRunning;
    monitor_->note(gone);
    emit serviceGone();
  });
}

void TunnelLink::sendStart(const QJsonObject& document) {
  monitor_->overtake();
  startTicket_ = service_->send(kStartOp, QJsonDocument(document).toJson(QJsonDocument::Compact));
}

void TunnelLink::sendStop() {
  monitor_->overtake();
  stopTicket_ = service_->send(kStopOp);
}

void TunnelLink::sendTrailingStop() {
  monitor_->overtake();
  trailing_.insert(service_->send(kStopOp));
}

// Moves the ticket rather than forgetting it: with start ticket 7 dropped, settled() stays false
// until reply 7 arrives, which then emits exchangeEnded but not startAnswered.
void TunnelLink::dropStart() {
  if (startTicket_ != 0) trailing_.insert(startTicket_);
  startTicket_ = 0;
}

void TunnelLink::watch(const QString& answeringText) {
  answeringText_ = answeringText;
  stats_->begin();
}

// Ending the poller also resets its health record, so read any figures still needed from health()
// first.
void TunnelLink::unwatch() {
  stats_->end();
}

const TunnelHealth& TunnelLink::health() const {
  return stats_->health();
}

void TunnelLink::onReplied(quint64 ticket, quint16, const ServiceReply& reply) {
  // The poller's replies come through this signal too and match no ticket held here. Zero marks an
  // empty slot, so it must not count as a match.
  if (ticket == 0 ||
      (ticket != startTicket_ && ticket != stopTicket_ && !trailing_.contains(ticket)))
    return;
  monitor_->note(reply);
  if (ticket == startTicket_) {
    // Cleared before the signal, so that a slot calling settled() no longer counts this exchange
    // and a new start sent from it keeps its own ticket.
    startTicket_ = 0;
    emit startAnswered(reply);
  } else if (ticket == stopTicket_) {
    stopTicket_ = 0;
    emit stopAnswered(reply);
  } else {
    trailing_.remove(ticket);
  }
  emit exchangeEnded();
}

void TunnelLink::onVerdictChanged(TunnelHealth::Verdict verdict) {
  // The status line changes only with the verdict, so that other texts shown meanwhile (a
  // self-check's answer) are not overwritten every interval.
  switch (verdict) {
    case TunnelHealth::Verdict::Waiting:
      emit statusChanged(tr("正在连接加速节点…"), {}, StatusLevel::Running);
      break;
    case TunnelHealth::Verdict::Answering:
      emit statusChanged(answeringText_, {}, StatusLevel::Running);
      break;
    case TunnelHealth::Verdict::Recovering:
      emit statusChanged(recoveringText(), {}, StatusLevel::Warning);
      break;
    case TunnelHealth::Verdict::Silent:
      emit statusChanged(tr("加速节点无响应，请更换节点或检查网络"), {}, StatusLevel::Warning);
      break;
    case TunnelHealth::Verdict::Unknown:
      break;
  }
}

// An ok reply in neither known state is shown as received; only failed replies reach the fault
// branches.
void TunnelLink::onStatusAnswered(const ServiceReply& reply) {
  if (reply.ok && reply.answer.isAccelerating()) {
    emit serviceAccelerating();
  } else if (reply.ok && reply.answer.isIdle()) {
    emit serviceIdle();
  } else if (reply.ok) {
    emit statusChanged(reply.response, {}, StatusLevel::Progress);  // a state not known here
  } else if (reply.fault == ServiceFault::NotRunning) {
    emit serviceGone();  // the monitor's warning says so; a running tunnel is interrupted
  } else {
    // The code only in the tool tip: a user text never carries one.
    const ServiceFailure failure = reply.failure();
    emit statusChanged(failure.text, failure.display(), StatusLevel::Failure);
  }
}
