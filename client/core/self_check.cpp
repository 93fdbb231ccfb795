/*
 * Runs four checks one after another and records an outcome, a finding and the time taken for
 * each. run() lays out the steps and begin() starts one; its check either ends at once or asks
 * another object, whose answer arrives later as a signal. end() stores the result and queues
 * begin() for the next step. The handlers test current_ and the step's kind, plus a ticket or node
 * id where there is one, because the same signals also carry answers to others. current_ is
 * negative between steps and after the last.
 */
#include "self_check.h"

#include <QCoreApplication>
#include <QDateTime>

#include "acceleration_workflow.h"
#include "api_client.h"
#include "node_probe_schedule.h"
#include "path_figures_text.h"
#include "protocol/control_frame.h"
#include "protocol/error_codes.h"
#include "protocol/stats_body.h"
#include "service_answer.h"
#include "service_channel.h"
#include "service_monitor.h"

namespace proto = quorvane::protocol;

namespace {

using Kind = SelfCheckStep::Kind;
using Outcome = SelfCheckStep::Outcome;

QString tr(const char* text) {
  return QCoreApplication::translate("SelfCheck", text);
}

QString ageText(qint64 ms) {
  // 119 999 ms reads as 119 seconds, 120 000 ms as 2 minutes; both forms cut the remainder.
  if (ms < 120'000) return tr("%1 秒前").arg(ms / 1000);
  return tr("%1 分钟前").arg(ms / 60'000);
}

bool isUnknownOperation(const ServiceReply& reply) {
  // Compared by pointer and length, so the constant need not end in a null character.
  const auto code = proto::error_code::kUnknownOperation;
  return reply.fault == ServiceFault::None &&
         reply.answer.errorCode == QLatin1String(code.data(), qsizetype(code.size()));
}

// "延迟 20 ms · 抖动 1 ms · 丢包 0%" of the probe's latest answer and its last 10 s.
QString probeFigures(const proto::ProbeFigures& probe) {
  return liveFiguresText(probe.rtt_ms, probe.jitter_ms, probe.loss_10s);
}

}  // namespace

SelfCheck::SelfCheck(AccelerationWorkflow* workflow, ServiceMonitor* monitor,
                     ServiceChannel* service, ApiClient* api, NodeProbeSchedule* probes,
                     QObject* parent)
    : QObject(parent),
      workflow_(workflow),
      monitor_(monitor),
      service_(service),
      api_(api),
      probes_(probes) {
  // One timer serves all steps: begin() restarts it and end() stops it, so each step has the full
  // limit to itself.
  limit_.setSingleShot(true);
  limit_.setInterval(kStepLimitMs);
  connect(&limit_, &QTimer::timeout, this, [this] { end(Outcome::Failed, tr("超时未完成")); });
  // This signal also brings replies to requests made elsewhere, so onServiceReplied() sorts them
  // by ticket.
  connect(service_, &ServiceChannel::replied, this,
          [this](quint64 ticket, quint16, const ServiceReply& reply) {
            onServiceReplied(ticket, reply);
          });
  // A profile load started by another caller raises the same signal; the ticket from
  // checkBackEnd() tells whether this answer is the one awaited. The failure handler below follows
  // the same rule.
  connect(api_, &ApiClient::ProfileLoaded, this, [this] {
    if (current_ >= 0 && steps_[current_].kind == Kind::BackEnd &&
        api_->answering() == backEndTicket_)
      end(Outcome::Passed, tr("已登录，账户信息读取正常"));
  });
  connect(api_, &ApiClient::ProfileFailed, this, [this](const QString& message) {
    if (current_ >= 0 && steps_[current_].kind == Kind::BackEnd &&
        api_->answering() == backEndTicket_)
      end(Outcome::Failed, message);
  });
  connect(probes_, &NodeProbeSchedule::measured, this, &SelfCheck::onNodeMeasured);
  // This signal has no ticket or node id, so it fails the step whenever the node check is the one
  // open.
  connect(probes_, &NodeProbeSchedule::unavailableFound, this, [this] {
    if (current_ >= 0 && steps_[current_].kind == Kind::Node)
      end(Outcome::Failed, tr("本机不允许发送测速报文（%1）").arg(probes_->unavailableReason()));
  });
}

void SelfCheck::run(const SelfCheckSubject& subject) {
  subject_ = subject;
  ++generation_;  // a step still queued to begin belongs to the run given up
  statsTicket_ = 0;
  limit_.stop();
  steps_.clear();
  running_ = true;
  // The steps are laid out as Running before they begin, so a report taken in mid-run lists those
  // still to come as running with 0 ms.
  for (Kind kind : {Kind::Service, Kind::BackEnd, Kind::Node, Kind::Tunnel})
    steps_.append({kind, Outcome::Running, {}, 0});
  begin(0);
}

void SelfCheck::begin(int index) {
  current_ = index;
  if (index >= steps_.size()) {
    // Cleared before finished(), so that a slot may call run() from that signal without its new
    // state being overwritten here.
    current_ = -1;
    running_ = false;
    emit finished();
    return;
  }
  // Clock and limit start before the check because a check may call end() at once, which reads the
  // one and stops the other. Started afterwards, the limit would be left running for a step
  // already closed.
  clock_.start();
  limit_.start();
  emit stepChanged(index);
  switch (steps_[index].kind) {
    case Kind::Service:
      checkService();
      break;
    case Kind::BackEnd:
      checkBackEnd();
      break;
    case Kind::Node:
      checkNode();
      break;
    case Kind::Tunnel:
      checkTunnel();
      break;
  }
}

void SelfCheck::end(Outcome outcome, const QString& finding, const QString& code) {
  // Makes a second end() harmless: once a step is closed current_ is negative, so a late timeout
  // or answer changes nothing.
  if (current_ < 0) return;
  limit_.stop();
  statsTicket_ = 0;  // a step that ran out of time: its late answer belongs to none
  SelfCheckStep& step = steps_[current_];
  step.outcome = outcome;
  step.finding = finding;
  step.code = code;
  step.elapsedMs = clock_.elapsed();
  emit stepChanged(current_);
  // The next step begins from the event loop, not inside the signal that ended this one.
  const int next = current_ + 1;
  // Queueing also keeps skipped steps from nesting begin() and end() inside each other. If run()
  // is called while begin(2) is queued, the generations differ and the new run is not pushed ahead
  // to its third step.
  QMetaObject::invokeMethod(
      this,
      [this, next, generation = generation_] {
        if (generation == generation_) begin(next);
      },
      Qt::QueuedConnection);
  current_ = -2;  // between steps: answers arriving now belong to none
}

void SelfCheck::checkService() {
  // The window's own status exchange, so that its answer also sets the status line.
  serviceTicket_ = monitor_->check();
}

void SelfCheck::onServiceReplied(quint64 ticket, const ServiceReply& reply) {
  // Tested first because two kinds of step ask for statistics; 0 means none are awaited. The
  // ticket is cleared before the answer is handled, as the handler may go on to something else
  // within the same step.
  if (current_ >= 0 && statsTicket_ != 0 && ticket == statsTicket_) {
    statsTicket_ = 0;
    onStatsAnswered(reply);
    return;
  }
  if (current_ < 0 || steps_[current_].kind != Kind::Service || ticket != serviceTicket_) return;
  if (!reply.ok) {
    end(Outcome::Failed, reply.failure().text, reply.failure().code);
    return;
  }
  // An answer that came through but names neither state still fails the step: the service runs,
  // but cannot be understood.
  if (reply.answer.isAccelerating())
    end(Outcome::Passed, tr("运行中，正在加速"));
  else if (reply.answer.isIdle())
    end(Outcome::Passed, tr("运行中，空闲"));
  else
    end(Outcome::Failed, tr("应答无法识别"));
}

void SelfCheck::checkBackEnd() {
  if (!api_->isSignedIn()) {
    end(Outcome::Skipped, tr("未登录"));
    return;
  }
  // The step stays open here; one of the two profile handlers in the constructor closes it.
  backEndTicket_ = api_->loadProfile();
}

void SelfCheck::checkNode() {
  if (subject_.nodeId.isEmpty()) {
    end(Outcome::Skipped, tr("未选择节点"));
    return;
  }
  // The node the tunnel runs to is measured through it, when the service's probe answers.
  if (workflow_->state() == AccelerationWorkflow::State::Accelerating &&
      workflow_->runningNode().id == subject_.nodeId) {
    // If this yields no recent probe answer, onStatsAnswered() goes on to echoNode(). The time
    // limit is not restarted, so it covers both attempts.
    statsTicket_ = service_->send(static_cast<quint16>(proto::ControlOp::Stats));
    return;
  }
  echoNode();
}

// Used directly and as the fallback from the tunnel's statistics. When probeNow() accepts, nothing
// is ended here and the step waits for onNodeMeasured().
void SelfCheck::echoNode() {
  if (probes_->unavailable()) {
    end(Outcome::Failed, tr("本机不允许发送测速报文（%1）").arg(probes_->unavailableReason()));
  } else if (!probes_->hasTarget(subject_.nodeId)) {
    end(Outcome::Skipped, tr("服务器未提供测速地址"));
  } else if (!probes_->probeNow(subject_.nodeId)) {
    end(Outcome::Skipped, tr("窗口隐藏时不测速"));
  }
}

void SelfCheck::onNodeMeasured(const QString& nodeId) {
  // Takes any measurement of the selected node while the step is open, even one that arrives while
  // statistics are still awaited; end() then clears the statistics ticket, so that reply is
  // ignored.
  if (current_ < 0 || steps_[current_].kind != Kind::Node || nodeId != subject_.nodeId) return;
  const NodeMeasurement m = probes_->measurements().value(nodeId);
  // One answer is enough to pass, with the loss stated in the finding: 1 of 3 answered reads as
  // 66% lost, since lossPercent() cuts the fraction.
  if (!m.answered()) {
    end(Outcome::Failed, tr("%1 个回显均无应答").arg(m.sent));
    return;
  }
  // The echoes go to the node's own address, not through the tunnel: say so.
  end(Outcome::Passed, tr("节点地址 %1（ICMP，不经隧道）：延迟 %2 ms，%3/%4 个回显有应答，丢包 %5%")
                           .arg(probes_->targetHost(nodeId))
                           .arg(m.medianMs())
                           .arg(m.received)
                           .arg(m.sent)
                           .arg(m.lossPercent()));
}

void SelfCheck::checkTunnel() {
  if (!workflow_->tunnelRuns()) {
    end(Outcome::Skipped, tr("未在加速"));
    return;
  }
  statsTicket_ = service_->send(static_cast<quint16>(proto::ControlOp::Stats));
}

// Indexes steps_ with current_ unchecked, so the caller must have made sure that a step is open.
void SelfCheck::onStatsAnswered(const ServiceReply& reply) {
  const Kind kind = steps_[current_].kind;
  std::optional<proto::StatsReading> reading;
  if (reply.ok) reading = proto::ParseStatsBody(reply.response.toUtf8().toStdString());
  // Null when the reply failed, could not be parsed, reports no acceleration or carries no probe.
  // It points into `reading`, so it must not be kept after this function.
  const proto::ProbeFigures* probe = reading && reading->accelerating && reading->measurements.probe
                                         ? &*reading->measurements.probe
                                         : nullptr;
  // For the node step no shortcoming of the statistics is a failure, since the node can still be
  // echoed directly. The cases below therefore judge the tunnel step alone.
  if (kind == Kind::Node) {
    if (probe && TunnelHealth::answeredRecently(*probe))
      end(Outcome::Passed, tr("经加速隧道测得（隧道内地址 %1）：%2")
                               .arg(QString::fromStdString(probe->target), probeFigures(*probe)));
    else
      echoNode();
    return;
  }
  if (!reply.ok) {
    // A service that does not know the operation cannot be judged by it, so the step is skipped,
    // not failed.
    if (isUnknownOperation(reply))
      end(Outcome::Skipped, tr("加速服务不提供隧道统计"));
    else
      end(Outcome::Failed, reply.failure().text, reply.failure().code);
    return;
  }
  if (!reading) {
    end(Outcome::Failed, tr("应答无法识别"));
    return;
  }
  if (!reading->accelerating) {
    end(Outcome::Failed, tr("加速隧道已不在运行"));
    return;
  }
  // The tunnel runs but the service reports no probe, which leaves the handshake and traffic as
  // evidence.
  if (!probe) {
    judgeByHandshake();
    return;
  }
  if (TunnelHealth::answeredRecently(*probe)) {
    end(Outcome::Passed, tr("隧道内探测有应答：%1").arg(probeFigures(*probe)));
  } else if (probe->last_answer_age_ms) {
    // The age is cut to whole seconds: 12 900 ms reads as 12.
    end(Outcome::Failed,
        tr("隧道内探测已 %1 秒无应答，隧道不通").arg(qint64(*probe->last_answer_age_ms / 1000)));
  } else {
    end(Outcome::Failed, tr("隧道内探测从未收到应答，隧道不通"));
  }
}

// The statistics poller's latest reading (it asks every second while a tunnel runs).
void SelfCheck::judgeByHandshake() {
  const TunnelHealth& health = workflow_->tunnelHealth();
  // Without a reading there is no evidence either way, so the step is skipped.
  if (!health.hasReading()) {
    end(Outcome::Skipped, tr("尚无隧道统计（加速刚开始，或服务不提供统计）"));
    return;
  }
  QStringList found;
  found << (health.handshakeAgeMs() ? tr("最近握手 %1").arg(ageText(*health.handshakeAgeMs()))
                                    : tr("尚无握手"));
  if (health.uploadRate() && health.downloadRate())
    found << tr("上行 %1，下行 %2")
                 .arg(formatRate(*health.uploadRate()), formatRate(*health.downloadRate()));
  // The verdict alone decides the outcome: a missing handshake is mentioned in the finding but
  // does not fail the step by itself.
  const bool silent = health.verdict() == TunnelHealth::Verdict::Silent;
  if (silent) found << tr("节点无应答");
  end(silent ? Outcome::Failed : Outcome::Passed, found.join(tr("，")));
}

QString SelfCheck::stepName(Kind kind) {
  // Without a default case a compiler can warn when a new kind is not named here; the return after
  // the switch covers values outside the enumeration.
  switch (kind) {
    case Kind::Service:
      return tr("加速服务");
    case Kind::BackEnd:
      return tr("服务器连接");
    case Kind::Node:
      return tr("加速节点");
    case Kind::Tunnel:
      return tr("加速隧道");
  }
  return {};
}

QString SelfCheck::outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Running:
      return tr("检查中");
    case Outcome::Passed:
      return tr("正常");
    case Outcome::Failed:
      return tr("异常");
    case Outcome::Skipped:
      return tr("跳过");
  }
  return {};
}

// Built from the findings and the names the window shows only: never from a request, a
// document or a reply body, which is where tokens and keys live.
QString SelfCheck::report() const {
  QStringList lines;
  lines << tr("线路自检报告")
        << tr("时间：%1").arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate))
        << tr("客户端版本：%1").arg(subject_.clientVersion)
        << tr("游戏：%1").arg(subject_.gameName.isEmpty() ? tr("未选择") : subject_.gameName)
        << tr("区服：%1").arg(subject_.regionName.isEmpty() ? tr("未选择") : subject_.regionName)
        << tr("节点：%1").arg(subject_.nodeName.isEmpty() ? tr("未选择") : subject_.nodeName);
  for (const SelfCheckStep& step : steps_) {
    QString finding = step.finding;
    // The error code follows the finding in brackets, so it reaches the report without being part
    // of the finding shown for the step.
    if (!step.code.isEmpty()) finding = tr("%1（%2）").arg(finding, step.code);
    // The finding is filled in last: it may hold text from elsewhere, and a percent sign with a
    // digit in it would be replaced by any arg() that came after.
    lines << tr("%1：%2（%3 ms）%4")
                 .arg(stepName(step.kind), outcomeName(step.outcome))
                 .arg(step.elapsedMs)
                 .arg(finding.isEmpty() ? QString() : QStringLiteral(" ") + finding);
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
