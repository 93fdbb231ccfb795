// Whether the service answers at all, and the status exchanges that ask it: at start-up, for a
// self-check, and every kRecheck while it is known to be down, so that the window is ready as soon
// as it is back. Other exchanges (a start, a stop, the statistics) tell it what they found.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

#include "status_level.h"

class ServiceChannel;
struct ServiceReply;

class ServiceMonitor : public QObject {
  Q_OBJECT

 public:
  enum class Reach { Unknown, Reachable, Down };

  static constexpr std::chrono::milliseconds kRecheck{3000};

  explicit ServiceMonitor(ServiceChannel* service, QObject* parent = nullptr);

  Reach reach() const { return reach_; }
  bool down() const { return reach_ == Reach::Down; }

  // One status exchange; its answer comes as statusAnswered unless a start or stop overtakes it.
  // Returns its ticket on the service channel.
  quint64 check();
  bool checking() const { return ticket_ != 0; }
  // A start or a stop was sent: a status asked for before it says nothing about it.
  void overtake() { ticket_ = 0; }
  // What another exchange found: a service, or none.
  void note(const ServiceReply& reply);

 signals:
  void reachChanged(Reach reach);
  // A status exchange was answered. A recheck that finds the service still down is not told.
  void statusAnswered(const ServiceReply& reply);
  // The status line's warning while the service is down; empty once it is back.
  void statusChanged(const QString& text, const QString& detail, StatusLevel level);

 private:
  void onReplied(quint64 ticket, quint16 operation, const ServiceReply& reply);
  void setReach(Reach reach);

  ServiceChannel* service_;
  Reach reach_ = Reach::Unknown;
  QTimer recheck_;
  quint64 ticket_ = 0;
  quint64 recheckTicket_ = 0;  // the status asked on the timer, not by anyone
};
