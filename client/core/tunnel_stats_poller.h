// The running tunnel's statistics, asked of the service on a timer: never more than one request
// at a time, each reading recorded in a TunnelHealth against a monotonic clock. The workflow
// starts and ends it with its Accelerating phase and turns its signals into status texts.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

#include "tunnel_health.h"

class ServiceChannel;
struct ServiceReply;

class TunnelStatsPoller : public QObject {
  Q_OBJECT

 public:
  // Often enough that a node gone silent or a service gone is told within a few seconds, and that
  // the path's history gets a sample each second (the service probes the tunnel once a second).
  static constexpr std::chrono::milliseconds kPollInterval{1000};

  // Exchanges in a row that find no service before it counts as gone: one may meet a service
  // busy with another controller; the second is asked at once.
  static constexpr int kMissesForGone = 2;

  explicit TunnelStatsPoller(ServiceChannel* service, QObject* parent = nullptr);

  // Every interval while running; 0: only when poll() is called (tests).
  void setInterval(int ms);
  // A monotonic clock in milliseconds, settable so that tests need not wait.
  void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
  qint64 now() const { return clock_(); }

  // A tunnel runs from now: readings start afresh, the first one at once.
  void begin();
  // The tunnel ended: the timer stops and an answer still on its way is dropped.
  void end();
  // Asks now, unless not running, a request is still unanswered, or the service does not know
  // the operation.
  void poll();

  const TunnelHealth& health() const { return health_; }

 signals:
  void verdictChanged(TunnelHealth::Verdict verdict);
  void trafficChanged();  // a reading arrived: re-read health()
  // The service answered that no tunnel runs; `ended` is the error code of why it ended by itself,
  // when the service knows (empty otherwise).
  void tunnelGone(const QString& ended);
  void serviceGone();  // no service answers any more (stopped, crashed, being restarted)

 private:
  void onReplied(quint64 ticket, quint16 operation, const ServiceReply& reply);

  ServiceChannel* service_;
  QTimer timer_;
  int intervalMs_ = int(kPollInterval.count());
  std::function<qint64()> clock_;
  bool running_ = false;
  quint64 ticket_ = 0;
  bool unsupported_ = false;  // an older service: no statistics, no warning
  int misses_ = 0;            // exchanges in a row that found no service
  TunnelHealth health_;
};
