// The workflow's conversation with the service about its tunnel: the start and stop frames of ours
// in flight, and the running tunnel's statistics told as what they mean (the status line's text for
// the node's verdict, the traffic, the tunnel or the service gone). Each answer is told once: the
// start's and the stop's as the answers that move the workflow; a given-up start's and a trailing
// stop's only as one exchange less under way. Every exchange of ours tells the service monitor
// whether the service answered, and makes an older status answer stale; the monitor's status
// answers are told as what they say of the tunnel.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include "status_level.h"
#include "tunnel_health.h"

class ServiceChannel;
class ServiceMonitor;
class TunnelStatsPoller;
struct ServiceReply;

class TunnelLink : public QObject {
  Q_OBJECT

 public:
  TunnelLink(ServiceChannel* service, ServiceMonitor* monitor, QObject* parent = nullptr);

  void sendStart(const QJsonObject& document);
  void sendStop();
  // A stop whose answer matters only for quitting: once more after a failed stop or a rollback,
  // or quit-and-stop's with nothing of ours open.
  void sendTrailingStop();
  // The start under way is given up: its answer matters only for quitting now.
  void dropStart();
  // No exchange of ours is in flight.
  bool settled() const { return startTicket_ == 0 && stopTicket_ == 0 && trailing_.isEmpty(); }

  // A tunnel runs from now: its statistics are asked for; `answeringText` is the status line
  // while its node answers.
  void watch(const QString& answeringText);
  void unwatch();
  TunnelStatsPoller* stats() const { return stats_; }
  const TunnelHealth& health() const;

 signals:
  void startAnswered(const ServiceReply& reply);
  void stopAnswered(const ServiceReply& reply);
  void exchangeEnded();  // one exchange of ours less in flight
  void statusChanged(const QString& text, const QString& detail, StatusLevel level);
  void trafficChanged();
  // The running tunnel ended without a stop: `text` says why when the service knows; empty, the
  // service is to be asked.
  void tunnelGone(const QString& text);
  void serviceGone();
  // A status exchange found the service running a tunnel, or none (who owns it is not asked).
  void serviceAccelerating();
  void serviceIdle();

 private:
  void onReplied(quint64 ticket, quint16 operation, const ServiceReply& reply);
  void onVerdictChanged(TunnelHealth::Verdict verdict);
  void onStatusAnswered(const ServiceReply& reply);

  ServiceChannel* service_;
  ServiceMonitor* monitor_;
  TunnelStatsPoller* stats_;
  QString answeringText_;
  quint64 startTicket_ = 0;
  quint64 stopTicket_ = 0;
  QSet<quint64> trailing_;
};
