// The route self-check: in order, the service (a status exchange), the back end (an
// authenticated profile request), the chosen node, and while a tunnel runs the tunnel. Each
// step's outcome, what it found and how long it took; a plain-text report of them that carries
// no token, key or password.
//
// The tunnel step asks the service for fresh statistics and reads its in-tunnel probe: an answer
// within the last 3 s passes with its round trip, none fails, however the counters look; only a
// tunnel the service does not probe is judged by its handshake and traffic. The node step says
// what it measured: the node through the tunnel when the running tunnel's probe answers, else the
// node's probe address by ICMP (which answers even when the tunnel does not).
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class AccelerationWorkflow;
class ServiceMonitor;
class ApiClient;
class NodeProbeSchedule;
class ServiceChannel;
struct ServiceReply;

struct SelfCheckStep {
  enum class Kind { Service, BackEnd, Node, Tunnel };
  enum class Outcome { Running, Passed, Failed, Skipped };
  Kind kind = Kind::Service;
  Outcome outcome = Outcome::Running;
  QString finding;  // what was found, in the user's words
  QString code;     // a failure's code: in the tool tip and the copied report, never the finding
  qint64 elapsedMs = 0;
};

// What the check is about; the report's head.
struct SelfCheckSubject {
  QString clientVersion;
  QString gameName;
  QString regionName;
  QString nodeId;
  QString nodeName;  // as the list shows it
};

class SelfCheck : public QObject {
  Q_OBJECT

 public:
  // How long a step may take before it counts as failed: the back end's and the service's own
  // limits end theirs sooner; this bounds the node's echoes.
  static constexpr int kStepLimitMs = 8000;

  SelfCheck(AccelerationWorkflow* workflow, ServiceMonitor* monitor, ServiceChannel* service,
            ApiClient* api, NodeProbeSchedule* probes, QObject* parent = nullptr);

  // Runs every step anew for `subject`; a run under way is given up.
  void run(const SelfCheckSubject& subject);
  bool running() const { return running_; }
  const QList<SelfCheckStep>& steps() const { return steps_; }
  const SelfCheckSubject& subject() const { return subject_; }

  static QString stepName(SelfCheckStep::Kind kind);
  static QString outcomeName(SelfCheckStep::Outcome outcome);
  // The steps as plain text, one line each, under a head naming the subject and the time.
  QString report() const;

 signals:
  void stepChanged(int index);  // a step began or ended
  void finished();

 private:
  void begin(int index);
  void end(SelfCheckStep::Outcome outcome, const QString& finding, const QString& code = {});
  void checkService();
  void checkBackEnd();
  void checkNode();
  // The node's probe address by ICMP.
  void echoNode();
  void checkTunnel();
  // Without an in-tunnel probe: the statistics poller's latest handshake and traffic.
  void judgeByHandshake();
  void onServiceReplied(quint64 ticket, const ServiceReply& reply);
  void onStatsAnswered(const ServiceReply& reply);
  void onNodeMeasured(const QString& nodeId);

  AccelerationWorkflow* workflow_;
  ServiceMonitor* monitor_;
  ServiceChannel* service_;
  ApiClient* api_;
  NodeProbeSchedule* probes_;
  SelfCheckSubject subject_;
  QList<SelfCheckStep> steps_;
  int current_ = -1;  // the step under way; negative between steps and when done
  bool running_ = false;
  quint64 generation_ = 0;  // counts runs
  quint64 serviceTicket_ = 0;
  quint64 backEndTicket_ = 0;
  quint64 statsTicket_ = 0;  // the fresh statistics of the node or tunnel step
  QElapsedTimer clock_;
  QTimer limit_;
};
