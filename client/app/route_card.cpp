#include "route_card.h"

#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "acceleration_workflow.h"
#include "node_list.h"
#include "path_figures_text.h"
#include "path_history_graph.h"
#include "phrase_label.h"
#include "service_monitor.h"
#include "tunnel_document.h"
#include "ui_texts.h"
#include "widget_parts.h"

namespace {

// While a tunnel runs, the second line (running time and figures, or traffic and handshake) keeps
// two lines of its own from the start, so that the card does not grow or shrink as the figures
// change; the comparison line takes a line only while there is one.
const QList<int> kTrafficLineSlots{0, 2};

// The game's busiest destination direct against through the tunnel; empty unless both answer.
QString comparisonLine(const TunnelHealth& health) {
  for (const auto& path : health.gamePaths()) {
    if (!path.tunnel || !path.direct) continue;
    return pathComparisonText({path.direct->rtt_ms, path.direct->loss},
                              {path.tunnel->rtt_ms, path.tunnel->loss});
  }
  return {};
}

QString choiceText(const RouteChoice& choice) {
  switch (choice.step) {
    case RouteChoice::Step::Waiting:
      return UiTexts::routeCardWaiting();
    case RouteChoice::Step::Cleared:
    case RouteChoice::Step::Matching:
      return UiTexts::routeMatching();
    case RouteChoice::Step::AfterSignIn:
      return UiTexts::routeAfterSignIn();
    case RouteChoice::Step::TestingNodes:
      return UiTexts::routeTestingNodes().arg(choice.regionName);
    case RouteChoice::Step::NoNodes:
      return UiTexts::routeNoNodes();
    case RouteChoice::Step::Failed:
      return UiTexts::routeChoiceFailed();
    case RouteChoice::Step::NodeChosen:
      return UiTexts::currentNode().arg(choice.node.name, choice.node.location);
  }
  return {};
}

}  // namespace

RouteCard::RouteCard(AccelerationWorkflow* workflow, ServiceMonitor* monitor, const NodeList* nodes,
                     QWidget* parent)
    : QWidget(parent), workflow_(workflow), monitor_(monitor), nodes_(nodes) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  card_ = makePhraseLabel(UiTexts::routeCardWaiting(), QStringLiteral("routeCard"));
  layout->addWidget(card_);
  graph_ = new PathHistoryGraph;
  graph_->setObjectName(QStringLiteral("pathHistoryGraph"));
  graph_->hide();
  layout->addWidget(graph_);
  switchButton_ = makeButton(QString(), QStringLiteral("switchNodeButton"));
  switchButton_->hide();
  layout->addWidget(switchButton_);
  connect(switchButton_, &QAbstractButton::clicked, this, &RouteCard::switchRequested);

  connect(workflow_, &AccelerationWorkflow::tunnelStarted, this, &RouteCard::onTunnelStarted);
  connect(workflow_, &AccelerationWorkflow::trafficChanged, this, &RouteCard::onTraffic);
  connect(workflow_, &AccelerationWorkflow::tunnelInterrupted, this,
          &RouteCard::onTunnelInterrupted);
  connect(workflow_, &AccelerationWorkflow::tunnelStopped, this, &RouteCard::onTunnelStopped);
  connect(workflow_, &AccelerationWorkflow::changed, this, &RouteCard::refreshOffer);
  // The service is back: an interruption's "the service stopped" is old news, the choice shows.
  connect(monitor_, &ServiceMonitor::reachChanged, this, [this](ServiceMonitor::Reach reach) {
    if (reach != ServiceMonitor::Reach::Reachable || workflow_->tunnelRuns() ||
        !card_->property("interrupted").toBool())
      return;
    setLook("interrupted", false);
    showChoiceText();
  });
}

int RouteCard::cardTop() const {
  return y() + card_->y();
}

void RouteCard::showChoice(const RouteChoice& choice) {
  choice_ = choice;
  // A running tunnel's card names the tunnel (one being stopped no longer does); a new choice
  // ends an interruption's.
  if (workflow_->tunnelRuns()) return;
  setLook("interrupted", false);
  setLook("silent", false);
  card_->setLineSlots({});
  showChoiceText();
}

void RouteCard::showChoiceText() {
  card_->setText(choiceText(choice_));
}

void RouteCard::setLook(const char* property, bool on) {
  if (card_->property(property).toBool() == on) return;
  card_->setProperty(property, on);
  // The style sheet colours the card by these properties.
  repolish(card_);
}

void RouteCard::onTunnelStarted(const StartedTunnel& tunnel) {
  setLook("interrupted", false);
  connectedRoute_ =
      connectedRouteCardText(tunnel.node.name, tunnel.node.location,
                             tunnel.session.value(QLatin1String("egress_ip")).toString());
  card_->setLineSlots(kTrafficLineSlots);
  card_->setText(connectedRoute_);
  emit followRequested(true);
}

void RouteCard::onTraffic() {
  if (!workflow_->tunnelRuns()) return;
  // A tunnel found running has no route of ours to name.
  const QString base = connectedRoute_.isEmpty() ? UiTexts::routeTunnelRunning() : connectedRoute_;
  const TunnelHealth& health = workflow_->tunnelHealth();
  const QString figures = figuresLine();
  const bool silent = workflow_->nodeSilent();
  setLook("silent", silent);
  card_->setLineSlots(kTrafficLineSlots);
  // The graph where the service probes the tunnel: the history is the probe's.
  graph_->setVisible(health.probe().has_value());
  if (health.probe()) {
    graph_->setSilent(silent);
    graph_->setHistory(health.history());
    graph_->update();
  }
  if (silent) {
    const QString hint = offeredRow() >= 0 ? UiTexts::nodeSwitchHint() : UiTexts::nodeChangeHint();
    card_->setText(QStringLiteral("%1\n%2\n%3").arg(base, figures, hint));
    return;
  }
  QStringList lines{base};
  if (!figures.isEmpty()) lines << figures;
  if (const QString comparison = comparisonLine(health); !comparison.isEmpty()) lines << comparison;
  card_->setText(lines.join(QLatin1Char('\n')));
}

namespace {

// A figure ("延迟 20 ms", "丢包 0%") never breaks inside; a narrow card wraps the line only
// between figures.
QString keepFiguresWhole(const QString& line) {
  QStringList figures = line.split(QStringLiteral(" · "));
  for (QString& figure : figures) figure.replace(QLatin1Char(' '), QChar::Nbsp);
  return figures.join(QStringLiteral(" · "));
}

}  // namespace

QString RouteCard::figuresLine() const {
  const TunnelHealth& health = workflow_->tunnelHealth();
  const auto& probe = health.probe();
  if (!probe) return tunnelTrafficText(health);
  // A silent probe's last round trip is old news: the figures say it timed out, with the loss
  // the service counted.
  const bool answering = health.probeAnswering();
  const QString live =
      liveFiguresText(answering ? probe->rtt_ms : std::nullopt, probe->jitter_ms, probe->loss_10s);
  return keepFiguresWhole(
      QStringLiteral("%1 · %2").arg(sessionTimeText(health.runningForMs()), live));
}

void RouteCard::onTunnelInterrupted(const QString& text) {
  connectedRoute_.clear();
  graph_->hide();
  graph_->setSilent(false);
  setLook("silent", false);
  setLook("interrupted", true);
  card_->setText(text);
}

void RouteCard::onTunnelStopped() {
  graph_->hide();
  graph_->setSilent(false);
  graph_->setHistory(PathHistory());
  setLook("interrupted", false);
  setLook("silent", false);
  connectedRoute_.clear();
  card_->setLineSlots({});
  emit followRequested(false);
  showChoiceText();
}

int RouteCard::offeredRow() const {
  return workflow_->switchOffered() ? nodes_->switchTargetRow(workflow_->runningNode().id) : -1;
}

void RouteCard::refreshOffer() {
  const int target = offeredRow();
  if (target >= 0) {
    const NodeChoice node = nodes_->choiceAt(target);
    switchButton_->setText(UiTexts::switchNodeButton().arg(node.name, node.location));
  }
  switchButton_->setVisible(target >= 0);
}
