// When nodes are measured: as soon as a region's nodes arrive, on request (the self-check), and
// again at most every kRepeat while the window is shown and no acceleration runs. Hidden to the
// tray or accelerating, nothing is sent; a round cut short that way is due again once allowed.
// Keeps the current region's measurements.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

#include "node_prober.h"

class NodeProbeSchedule : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kRepeat = std::chrono::minutes(5);

  // Measures with an IcmpNodeProber until setProber() says otherwise.
  explicit NodeProbeSchedule(QObject* parent = nullptr);

  // Replaces the prober (tests put a scripted one here); the schedule becomes its parent.
  void setProber(NodeProber* prober);
  void setRepeatInterval(std::chrono::milliseconds interval);

  // A region's nodes, in the back end's order. Earlier measurements are forgotten; the nodes
  // with a probe address are measured now, or as soon as that is allowed.
  void setTargets(const QList<ProbeTarget>& targets);
  void setWindowShown(bool shown);
  void setAccelerating(bool accelerating);
  // Measures at once, whatever the timer says: every node, or while accelerating only `nodeId`
  // (the self-check's look at the node in use). False when nothing is sent: no probe address,
  // hidden, or echoes not permitted.
  bool probeNow(const QString& nodeId = {});

  const QHash<QString, NodeMeasurement>& measurements() const { return measurements_; }
  bool hasTarget(const QString& nodeId) const;
  // The address or name the node's echoes go to; empty when it is not a target.
  QString targetHost(const QString& nodeId) const;
  bool running() const { return running_; }
  // The system refused echoes; then nothing is measured again and the back end's figures stand.
  bool unavailable() const { return !unavailableReason_.isEmpty(); }
  QString unavailableReason() const { return unavailableReason_; }

 signals:
  void started();
  void measured(const QString& nodeId);
  void finished();
  void unavailableFound(const QString& reason);

 private:
  bool allowed() const { return shown_ && !accelerating_ && !unavailable(); }
  void run(const QList<ProbeTarget>& targets);
  void interrupt();
  void maybeRun();
  void onMeasured(const QString& nodeId, const NodeMeasurement& measurement);
  void onFinished();
  void onUnavailable(const QString& reason);

  QPointer<NodeProber> prober_;
  QTimer repeat_;
  QList<ProbeTarget> targets_;
  QHash<QString, NodeMeasurement> measurements_;
  bool shown_ = false;
  bool accelerating_ = false;
  bool due_ = false;
  bool running_ = false;
  QString unavailableReason_;
};
