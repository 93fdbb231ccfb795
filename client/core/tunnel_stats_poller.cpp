#include "tunnel_stats_poller.h"

#include "protocol/control_frame.h"
#include "protocol/error_codes.h"
#include "protocol/stats_body.h"
#include "service_channel.h"

namespace proto = quorvane::protocol;

namespace {

qint64 steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool isUnknownOperation(const ServiceReply& reply) {
  return reply.refusedWith(proto::error_code::kUnknownOperation);
}

}  // namespace

TunnelStatsPoller::TunnelStatsPoller(ServiceChannel* service, QObject* parent)
    : QObject(parent), service_(service), clock_(steadyMs) {
  timer_.setInterval(intervalMs_);
  connect(&timer_, &QTimer::timeout, this, &TunnelStatsPoller::poll);
  connect(service_, &ServiceChannel::replied, this, &TunnelStatsPoller::onReplied);
}

void TunnelStatsPoller::setInterval(int ms) {
  intervalMs_ = ms;
  if (ms <= 0) {
    timer_.stop();
    return;
  }
  timer_.setInterval(ms);
  if (running_ && !unsupported_) timer_.start();
}

void TunnelStatsPoller::begin() {
  running_ = true;
  health_.begin(clock_());
  ticket_ = 0;
  misses_ = 0;
  unsupported_ = false;  // the service may have been updated since the last tunnel
  if (intervalMs_ > 0) timer_.start();
  // The first reading at once, so that the status line does not wait a whole interval.
  poll();
}

void TunnelStatsPoller::end() {
  running_ = false;
  timer_.stop();
  ticket_ = 0;  // an answer still on its way is dropped
  health_ = TunnelHealth();
}

void TunnelStatsPoller::poll() {
  if (!running_ || unsupported_ || ticket_ != 0) return;
  ticket_ = service_->send(static_cast<quint16>(proto::ControlOp::Stats));
}

void TunnelStatsPoller::onReplied(quint64 ticket, quint16, const ServiceReply& reply) {
  if (ticket == 0 || ticket != ticket_) return;
  ticket_ = 0;
  if (reply.fault == ServiceFault::NotRunning) {
    if (++misses_ >= kMissesForGone) {
      emit serviceGone();
      return;
    }
    QMetaObject::invokeMethod(this, &TunnelStatsPoller::poll, Qt::QueuedConnection);
    return;
  }
  misses_ = 0;
  if (!reply.ok) {
    // A service that predates the operation has no statistics: nothing is shown or asked again
    // for this tunnel. Any other failure is one missed reading.
    if (isUnknownOperation(reply)) {
      unsupported_ = true;
      timer_.stop();
    }
    return;
  }
  const auto reading = proto::ParseStatsBody(reply.response.toUtf8().toStdString());
  if (!reading) return;  // an answer this client cannot read is a missed reading
  if (!reading->accelerating) {
    emit tunnelGone(QString::fromStdString(reading->ended));
    return;
  }
  const TunnelHealth::Verdict before = health_.verdict();
  health_.record(*reading, clock_());
  if (health_.verdict() != before) emit verdictChanged(health_.verdict());
  emit trafficChanged();
}
