/*
 * Decides when rounds of node measurements run. A change of targets, visibility or acceleration,
 * or the timer running out, leads to maybeRun(), which starts a round only if one is due, none is
 * running and measuring is allowed. The prober's signals then fill measurements_ and end the
 * round, which arms the timer again.
 */
#include "node_probe_schedule.h"

NodeProbeSchedule::NodeProbeSchedule(QObject* parent) : QObject(parent) {
  // Single shot, armed when a round finishes, so the interval counts from the end of one round and
  // not from its start.
  repeat_.setSingleShot(true);
  repeat_.setInterval(kRepeat);
  connect(&repeat_, &QTimer::timeout, this, [this] {
    // If measuring is not allowed just now, due_ stays set and the round starts once it is.
    due_ = true;
    maybeRun();
  });
  setProber(new IcmpNodeProber);
}

void NodeProbeSchedule::setProber(NodeProber* prober) {
  if (prober_) {
    interrupt();
    delete prober_;
  }
  prober_ = prober;
  prober_->setParent(this);
  connect(prober_, &NodeProber::measured, this, &NodeProbeSchedule::onMeasured);
  connect(prober_, &NodeProber::finished, this, &NodeProbeSchedule::onFinished);
  connect(prober_, &NodeProber::unavailable, this, &NodeProbeSchedule::onUnavailable);
}

void NodeProbeSchedule::setRepeatInterval(std::chrono::milliseconds interval) {
  repeat_.setInterval(interval);
}

void NodeProbeSchedule::setTargets(const QList<ProbeTarget>& targets) {
  // The old round is cancelled before its targets and figures are cleared and the prober is given
  // new ones.
  interrupt();
  measurements_.clear();
  targets_.clear();
  for (const ProbeTarget& target : targets) {
    if (!target.host.trimmed().isEmpty()) targets_.append(target);
  }
  due_ = true;
  maybeRun();
}

void NodeProbeSchedule::setWindowShown(bool shown) {
  if (shown_ == shown) return;
  shown_ = shown;
  if (!allowed()) interrupt();
  maybeRun();
}

void NodeProbeSchedule::setAccelerating(bool accelerating) {
  if (accelerating_ == accelerating) return;
  accelerating_ = accelerating;
  if (!allowed()) interrupt();
  maybeRun();
}

bool NodeProbeSchedule::hasTarget(const QString& nodeId) const {
  for (const ProbeTarget& target : targets_) {
    if (target.nodeId == nodeId) return true;
  }
  return false;
}

QString NodeProbeSchedule::targetHost(const QString& nodeId) const {
  for (const ProbeTarget& target : targets_) {
    if (target.nodeId == nodeId) return target.host;
  }
  return {};
}

bool NodeProbeSchedule::probeNow(const QString& nodeId) {
  if (!shown_ || unavailable()) return false;
  if (!accelerating_) {
    if (targets_.isEmpty()) return false;
    run(targets_);
    return true;
  }
  // This path bypasses allowed(), which is false while accelerating, and so sends to the one named
  // node only.
  for (const ProbeTarget& target : targets_) {
    if (target.nodeId != nodeId) continue;
    run({target});
    return true;
  }
  return false;
}

void NodeProbeSchedule::run(const QList<ProbeTarget>& targets) {
  // The state is set before probe(), because onMeasured() and onFinished() ignore signals that
  // arrive while running_ is false.
  due_ = false;
  running_ = true;
  repeat_.stop();
  emit started();
  prober_->probe(targets);
}

// A round cut short is due again as soon as measuring is allowed.
void NodeProbeSchedule::interrupt() {
  if (!running_) return;
  // Cleared before cancel(), so a result or finish signalled during the cancelling is ignored.
  running_ = false;
  due_ = true;
  prober_->cancel();
}

void NodeProbeSchedule::maybeRun() {
  if (due_ && !running_ && allowed() && !targets_.isEmpty()) run(targets_);
}

void NodeProbeSchedule::onMeasured(const QString& nodeId, const NodeMeasurement& measurement) {
  if (!running_) return;
  measurements_.insert(nodeId, measurement);
  emit measured(nodeId);
}

void NodeProbeSchedule::onFinished() {
  if (!running_) return;
  running_ = false;
  // Armed before finished goes out, so a receiver that calls probeNow() has run() stop the timer
  // again.
  repeat_.start();
  emit finished();
}

void NodeProbeSchedule::onUnavailable(const QString& reason) {
  running_ = false;
  due_ = false;
  repeat_.stop();
  unavailableReason_ = reason.isEmpty() ? QStringLiteral("not permitted") : reason;
  emit unavailableFound(unavailableReason_);
}
