/*
 * Turns the outcomes of service exchanges into one reachability state and repeats a status request
 * on a timer while that state is Down. A reply on the channel is matched to the one ticket
 * awaited, then passes through note and setReach, which drives the timer and the signals. A ticket
 * of zero means that no status is awaited.
 */
#include "service_monitor.h"

#include "protocol/control_frame.h"
#include "service_channel.h"

namespace {

constexpr auto kStatusOp = static_cast<quint16>(quorvane::protocol::ControlOp::Status);

}  // namespace

ServiceMonitor::ServiceMonitor(ServiceChannel* service, QObject* parent)
    : QObject(parent), service_(service) {
  connect(service_, &ServiceChannel::replied, this, &ServiceMonitor::onReplied);
  recheck_.setInterval(kRecheck);
  connect(&recheck_, &QTimer::timeout, this, [this] {
    // A status still awaited is left to finish: a second check would replace its ticket and so
    // drop its answer.
    if (ticket_ != 0) return;
    recheckTicket_ = check();
  });
}

quint64 ServiceMonitor::check() {
  ticket_ = service_->send(kStatusOp);
  return ticket_;
}

void ServiceMonitor::note(const ServiceReply& reply) {
  setReach(reply.fault == ServiceFault::NotRunning ? Reach::Down : Reach::Reachable);
}

void ServiceMonitor::setReach(Reach reach) {
  if (reach == reach_) return;
  const bool wasDown = down();
  reach_ = reach;
  if (down()) {
    recheck_.start();
    const ServiceFailure failure = describeServiceFault(ServiceFault::NotRunning);
    emit statusChanged(failure.text, failure.display(), StatusLevel::Warning);
  } else if (wasDown) {
    recheck_.stop();
    emit statusChanged({}, {}, StatusLevel::Progress);
  }
  emit reachChanged(reach_);
}

void ServiceMonitor::onReplied(quint64 ticket, quint16, const ServiceReply& reply) {
  if (ticket == 0 || ticket != ticket_) return;
  ticket_ = 0;
  const bool wasDown = down();
  note(reply);
  // Asked again on the timer and still down: nothing new to tell.
  if (ticket == recheckTicket_ && wasDown && down()) return;
  emit statusAnswered(reply);
}
