/*
 * Takes one game's route from choice to running tunnel: the regions are read first, then the
 * chosen region's nodes, and a start or a switch hands a node to the workflow. Answers arrive as
 * signals, and their handlers write the flow steps, the status notes and the published
 * RouteChoice. The same step labels serve both the choice and the tunnel, so connectedNodeStep_
 * and showsTunnel() decide whether the node step belongs to the tunnel. Whether the node list is
 * held depends on the workflow's idle state and interrupted_ together, so hold() has to run after
 * either changes.
 */
#include "route_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "acceleration_workflow.h"
#include "choice_row.h"
#include "game_choice.h"
#include "node_box.h"
#include "node_list.h"
#include "node_probe_schedule.h"
#include "phrase_label.h"
#include "sign_in.h"
#include "ui_texts.h"
#include "widget_parts.h"

// The node list is made in the initialiser list because buildChoiceRow(), called from the body,
// hands its model to the node box.
RoutePanel::RoutePanel(AccelerationWorkflow* workflow, GameChoice* choice, const SignIn* signIn,
                       NodeProbeSchedule* probes, QWidget* parent)
    : QFrame(parent),
      workflow_(workflow),
      choice_(choice),
      signIn_(signIn),
      probes_(probes),
      nodes_(new NodeList(probes, this)) {
  setObjectName(QStringLiteral("routeExplorer"));
  hide();  // until a game is chosen
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 14, 18, 14);
  layout->setSpacing(12);

  auto* heading = new QHBoxLayout;
  heading_ = makePhraseLabel(UiTexts::chooseGameBelow(), QStringLiteral("selectedGame"));
  // The heading takes the row's free width, so that a game's name is elided only when it must.
  heading->addWidget(heading_, 1);
  smartBadge_ = makeLabel(UiTexts::smartBadge(), QStringLiteral("smartBadge"));
  heading->addWidget(smartBadge_);
  layout->addLayout(heading);

  auto* flow = new QHBoxLayout;
  userNetworkStep_ = makePhraseLabel(UiTexts::userNetworkWaiting(), QStringLiteral("flowStep"));
  nodeStep_ = makePhraseLabel(UiTexts::nodeWaiting(), QStringLiteral("flowStep"));
  serverStep_ = makePhraseLabel(UiTexts::serverWaiting(), QStringLiteral("flowStep"));
  QLabel* toNode = makeLabel(UiTexts::flowArrow(), QStringLiteral("flowArrow"));
  QLabel* toServer = makeLabel(UiTexts::flowArrow(), QStringLiteral("flowArrow"));
  flow->addWidget(userNetworkStep_, 1);
  flow->addWidget(toNode);
  flow->addWidget(nodeStep_, 1);
  flow->addWidget(toServer);
  flow->addWidget(serverStep_, 1);
  flowRow_ = {userNetworkStep_, nodeStep_, serverStep_, toNode, toServer};
  layout->addLayout(flow);
  layout->addWidget(buildChoiceRow());

  connect(choice_, &GameChoice::regionsLoaded, this, &RoutePanel::onRegionsLoaded);
  connect(choice_, &GameChoice::nodesLoaded, this, &RoutePanel::onNodesLoaded);
  connect(choice_, &GameChoice::failed, this, &RoutePanel::onChoiceFailed);
  // A changed list is published even while a tunnel runs; setNodeStep() then leaves the tunnel's
  // own text standing.
  connect(nodes_, &NodeList::listChanged, this, [this] {
    syncNodeBox();
    showChosenNode();
  });
  connect(nodes_, &NodeList::chosenChanged, this, [this] {
    syncNodeBox();
    // While a tunnel runs, the texts name the node in use, not the next one.
    if (workflow_->idle()) showChosenNode();
  });
  // New latencies reach the step only while the list is free. After an interruption the list is
  // held, which keeps the disconnected text from being overwritten by a figure.
  connect(nodes_, &NodeList::figuresChanged, this, [this] {
    if (!nodes_->held() && nodes_->chosenRow() >= 0) setNodeStep(chosenNodeStep());
  });
  // Only the round the status line announced ends with a word; later rounds change the figures.
  connect(probes_, &NodeProbeSchedule::finished, this, [this] {
    // For example, the announced round sets measuringSaid_, its end revises the note and clears
    // the flag, and the next round's end then emits nothing.
    if (measuringSaid_) {
      emit statusNote(
          StatusNote::revise(StatusTopic::Nodes, StatusLevel::Progress, UiTexts::nodesMeasured()));
      measuringSaid_ = false;
    }
  });
  // Said once: the schedule measures nothing more after a refusal.
  connect(probes_, &NodeProbeSchedule::unavailableFound, this, [this](const QString& reason) {
    if (!measuringSaid_) return;
    emit statusNote(StatusNote::revise(StatusTopic::Nodes, StatusLevel::Progress,
                                       UiTexts::latencyUnavailable(), reason));
    measuringSaid_ = false;
  });
  connect(workflow_, &AccelerationWorkflow::changed, this, &RoutePanel::hold);
  connect(workflow_, &AccelerationWorkflow::tunnelStarted, this, &RoutePanel::onTunnelStarted);
  connect(workflow_, &AccelerationWorkflow::trafficChanged, this, &RoutePanel::onTraffic);
  connect(workflow_, &AccelerationWorkflow::tunnelInterrupted, this,
          &RoutePanel::onTunnelInterrupted);
  connect(workflow_, &AccelerationWorkflow::tunnelStopped, this, &RoutePanel::onTunnelStopped);
}

QWidget* RoutePanel::buildChoiceRow() {
  regionBox_ = new QComboBox;
  regionBox_->setObjectName(QStringLiteral("regionCombo"));
  regionBox_->setPlaceholderText(UiTexts::regionPlaceholder());
  regionBox_->setEnabled(false);
  // Region names are short: the node box takes the rest of the row.
  regionBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  nodeBox_ = new NodeBox;
  nodeBox_->setObjectName(QStringLiteral("nodeCombo"));
  // The box shows the list's own model, so a box index and a list row are the same number;
  // choose() and syncNodeBox() rely on that.
  nodeBox_->setNodes(nodes_->model());
  nodeBox_->setPlaceholderText(UiTexts::nodePlaceholder());
  nodeBox_->setEnabled(false);
  connect(regionBox_, &QComboBox::currentIndexChanged, this, &RoutePanel::onRegionPicked);
  // Index -1 means the box shows no node, as after its model is emptied, and is not a pick.
  // Changes made by syncNodeBox() do not arrive here, since it blocks the box's signals.
  connect(nodeBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) nodes_->choose(index);
  });
  auto* row = new ChoiceRow(makeLabel(UiTexts::regionLabel()), regionBox_,
                            makeLabel(UiTexts::nodeLabel()), nodeBox_);
  row->setObjectName(QStringLiteral("choiceRow"));
  return row;
}

QString RoutePanel::regionName() const {
  return choice_->gameId().isEmpty() ? QString() : regionBox_->currentText();
}

void RoutePanel::setFlowShown(bool shown) {
  // The row holds the arrows as well as the three steps, so no arrow is left standing between
  // hidden steps.
  for (QWidget* widget : flowRow_) widget->setVisible(shown);
}

void RoutePanel::setHeadingShown(bool shown) {
  heading_->setVisible(shown);
  smartBadge_->setVisible(shown);
}

void RoutePanel::setMembershipLapsed(bool lapsed) {
  // Only remembered here: a note already shown stays, and the flag is read when the next node list
  // arrives.
  lapsed_ = lapsed;
}

void RoutePanel::say(StatusTopic topic, StatusLevel level, const QString& text,
                     const QString& detail) {
  // The flag follows the text itself, so any other note on the nodes clears it and a round that
  // ends later cannot replace that note. Notes on other topics leave it as it was.
  if (topic == StatusTopic::Nodes) measuringSaid_ = text == UiTexts::nodesMeasuring();
  emit statusNote(StatusNote::post(topic, level, text, detail));
}

void RoutePanel::publish(const RouteChoice& choice) {
  // Kept so that showIdleSteps() can tell, after a tunnel, whether a chosen node was the last
  // thing published.
  shown_ = choice;
  emit choiceShown(choice);
}

void RoutePanel::setNodeStep(const QString& text) {
  // For texts about the choice. The tunnel's handlers set the label directly, since their text
  // must show even when this would refuse it.
  if (!showsTunnel()) nodeStep_->setText(text);
}

bool RoutePanel::showsTunnel() const {
  // Both halves are needed. With a tunnel started for game A and game B then chosen, the ids
  // differ, so B's node texts are written and onTraffic() leaves them alone; back on A, the
  // tunnel's text has priority again.
  return !connectedNodeStep_.isEmpty() && workflow_->startedGameId() == choice_->gameId();
}

void RoutePanel::hold() {
  // An interruption holds the list even once the workflow is idle, until the next start, a stop or
  // a reset of the lists clears interrupted_.
  nodes_->setHeld(!workflow_->idle() || interrupted_);
  // Accelerating, nothing is measured: the echoes would take the tunnel's path.
  probes_->setAccelerating(!workflow_->idle());
}

// ---- The choice ----

void RoutePanel::resetLists() {
  // Emptying a filled box signals index -1, which onRegionPicked() ignores, so no region is
  // requested from here.
  regionBox_->clear();
  regionBox_->setEnabled(false);
  nodes_->clear();
  nodeBox_->setEnabled(false);
  // What the old choice's lists said is over.
  emit statusNote(StatusNote::withdraw(StatusTopic::Choice));
  emit statusNote(StatusNote::withdraw(StatusTopic::Nodes));
  measuringSaid_ = false;
  interrupted_ = false;
  hold();
}

void RoutePanel::chooseGame(const QString& id, const QString& slug, const QString& name) {
  // Choosing the same game again does nothing once its nodes are listed. With an empty list, as
  // after a failure, it goes through and reads everything anew.
  if (id == choice_->gameId() && nodes_->count() > 0) return;
  emit userActed();
  resetLists();
  show();  // never hidden again
  gameName_ = name;
  heading_->setText(UiTexts::gameDetails().arg(name));
  userNetworkStep_->setText(UiTexts::userNetworkReady());
  if (!signIn_->isSignedIn()) {
    // Nothing is asked of the back end for a signed-out user; the member card says why, once.
    nodeStep_->setText(UiTexts::nodeAfterSignIn());
    serverStep_->setText(UiTexts::serverAfterSignIn());
    publish({RouteChoice::Step::AfterSignIn, {}, {}});
  } else {
    nodeStep_->setText(UiTexts::nodeMatching());
    serverStep_->setText(UiTexts::serverLoading());
    publish({RouteChoice::Step::Matching, {}, {}});
    say(StatusTopic::Choice, StatusLevel::Progress, UiTexts::loadingRegions());
  }
  // Comes last, so that whatever its answers write replaces the waiting texts above and not the
  // reverse.
  choice_->selectGame(id, slug);
}

void RoutePanel::clearChoice(RouteChoice::Step step) {
  // The heading is left to the callers, which each put a different text there.
  resetLists();
  gameName_.clear();
  nodeStep_->setText(UiTexts::nodeWaiting());
  serverStep_->setText(UiTexts::serverWaiting());
  choice_->clearGame();
  publish({step, {}, {}});
}

void RoutePanel::catalogueReplaced(int games) {
  heading_->setText(UiTexts::gamesLoaded().arg(games));
  if (!choice_->gameId().isEmpty()) clearChoice(RouteChoice::Step::Cleared);
}

void RoutePanel::signedOut() {
  clearChoice(RouteChoice::Step::Waiting);
  heading_->setText(UiTexts::chooseGameBelow());  // until the public catalogue is in
}

void RoutePanel::onRegionsLoaded(const QJsonArray& regions) {
  if (regions.isEmpty()) {
    say(StatusTopic::Choice, StatusLevel::Warning, UiTexts::noRegions());
    serverStep_->setText(UiTexts::serverNoRegions());
    return;
  }
  // With signals on, filling the box and setting index 0 would run onRegionPicked(), which would
  // report a user action nobody took and request the region a second time. The request is made
  // once, explicitly, at the end.
  regionBox_->blockSignals(true);
  regionBox_->clear();
  for (const QJsonValue& value : regions) {
    const QJsonObject region = value.toObject();
    regionBox_->addItem(region.value(QLatin1String("name")).toString(),
                        region.value(QLatin1String("id")).toString());
  }
  // A combo with a placeholder does not pick its first item by itself.
  regionBox_->setCurrentIndex(0);
  regionBox_->blockSignals(false);
  regionBox_->setEnabled(true);
  const QString name = regionBox_->currentText();
  serverStep_->setText(UiTexts::serverRegion().arg(name));
  publish({RouteChoice::Step::TestingNodes, name, {}});
  say(StatusTopic::Choice, StatusLevel::Progress, UiTexts::loadingNodeLatency());
  choice_->selectRegion(regionBox_->currentData().toString());
}

void RoutePanel::onRegionPicked(int index) {
  // Index -1 comes from the box being emptied, and without a game there is nothing to ask nodes
  // for.
  if (index < 0 || choice_->gameId().isEmpty()) return;
  emit userActed();
  serverStep_->setText(UiTexts::serverRegion().arg(regionBox_->itemText(index)));
  // The old region's nodes go before the new request, so that none of them can be started under
  // the new region's name.
  nodes_->clear();
  nodeBox_->setEnabled(false);
  emit statusNote(StatusNote::withdraw(StatusTopic::Nodes));
  measuringSaid_ = false;
  setNodeStep(UiTexts::nodeTestingLatency());
  choice_->selectRegion(regionBox_->itemData(index).toString());
}

void RoutePanel::onNodesLoaded(const QJsonArray& nodes) {
  if (nodes.isEmpty()) {
    nodes_->clear();
    say(StatusTopic::Nodes, StatusLevel::Warning, UiTexts::noOnlineNodes());
    setNodeStep(UiTexts::nodeNoneOnline());
    publish({RouteChoice::Step::NoNodes, {}, {}});
    return;
  }
  // The chosen node's text and RouteChoice are not set here: showChosenNode() does that from the
  // list's own signals.
  nodes_->setNodes(nodes);
  nodeBox_->setEnabled(true);
  // Progress: while a tunnel runs the status line keeps saying so (the new list is for the next
  // start); a service known to be down keeps its warning. No start for a lapsed membership.
  const bool measuring = !nodes_->model()->probeTargets().isEmpty() && !probes_->unavailable();
  // The lapsed warning also leaves measuringSaid_ false, so the end of a measuring round does not
  // replace it with a progress text.
  if (lapsed_)
    say(StatusTopic::Nodes, StatusLevel::Warning, UiTexts::membershipLapsed());
  else
    say(StatusTopic::Nodes, StatusLevel::Progress,
        measuring                ? UiTexts::nodesMeasuring()
        : probes_->unavailable() ? UiTexts::latencyUnavailable()
                                 : UiTexts::nodesListed());
}

void RoutePanel::onChoiceFailed(const QString& message) {
  // Nothing is being matched or read any more: the lists stay empty until the game is chosen
  // again.
  say(StatusTopic::Choice, StatusLevel::Failure, message);
  // An empty region box means the regions themselves failed. If only the nodes failed, the
  // region's name is still true and stays in the server step.
  if (regionBox_->count() == 0) serverStep_->setText(UiTexts::serverChoiceFailed());
  setNodeStep(UiTexts::nodeChoiceFailed());
  publish({RouteChoice::Step::Failed, {}, {}});
}

void RoutePanel::syncNodeBox() {
  // Runs from the list's signals, so the list leads and the box follows. Blocking the signals
  // keeps this from coming back to choose() as if the user had picked the row; row -1 brings back
  // the placeholder.
  if (nodeBox_->currentIndex() == nodes_->chosenRow()) return;
  nodeBox_->blockSignals(true);
  nodeBox_->setCurrentIndex(nodes_->chosenRow());
  nodeBox_->blockSignals(false);
}

void RoutePanel::showChosenNode() {
  // With no row chosen nothing is published, so the last RouteChoice stands.
  if (nodes_->chosenRow() < 0) return;
  setNodeStep(chosenNodeStep());
  publish({RouteChoice::Step::NodeChosen, regionBox_->currentText(), nodes_->chosen()});
}

QString RoutePanel::chosenNodeStep() const {
  const QString latency = nodes_->model()->entry(nodes_->chosenRow()).latencyText;
  return (nodes_->chosenIsRecommended() ? UiTexts::nodeRecommended() : UiTexts::nodeManual())
      .arg(latency);
}

// Called once connectedNodeStep_ is cleared, to give the labels back to the choice after a tunnel.
void RoutePanel::showIdleSteps() {
  if (choice_->gameId().isEmpty()) {
    nodeStep_->setText(UiTexts::nodeWaiting());
    serverStep_->setText(UiTexts::serverWaiting());
    return;
  }
  if (nodes_->chosenRow() < 0) return;
  // The node may have been changed in the list while the tunnel ran: the texts name the one the
  // next start uses.
  nodeStep_->setText(chosenNodeStep());
  serverStep_->setText(UiTexts::serverRegion().arg(regionBox_->currentText()));
  // Published again only over an earlier chosen node; a step such as Failed or Matching is not
  // replaced by the end of a tunnel.
  if (shown_.step == RouteChoice::Step::NodeChosen)
    publish({shown_.step, shown_.regionName, nodes_->chosen()});
}

void RoutePanel::startOnChosenNode() {
  workflow_->start(nodes_->chosen(), regionBox_->currentText());
}

void RoutePanel::switchToOfferedNode() {
  // The target is looked up again at the click, because the figures or the offer may have changed
  // since the button was shown; -1 means no node is worth offering now.
  const int target = nodes_->switchTargetRow(workflow_->runningNode().id);
  if (!workflow_->switchOffered() || target < 0) return;
  emit userActed();
  // The list shows the node the tunnel is about to use.
  nodes_->choose(target);
  workflow_->switchNode(nodes_->choiceAt(target));
}

// ---- The running tunnel ----

void RoutePanel::onTunnelStarted(const StartedTunnel& tunnel) {
  interrupted_ = false;
  // From here on showsTunnel() can be true. The text is kept because onTraffic() puts it back once
  // the node is neither silent nor recovering.
  connectedNodeStep_ = UiTexts::nodeConnectedAt().arg(tunnel.node.location);
  nodeStep_->setText(connectedNodeStep_);
  serverStep_->setText(UiTexts::serverRegion().arg(tunnel.regionName));
  hold();
}

void RoutePanel::onTraffic() {
  // Another game's choice may be on the panel while the tunnel runs, and its steps must not be
  // overwritten. Silence is tested first, so it wins when the workflow reports recovery as well.
  if (!showsTunnel()) return;
  if (workflow_->nodeSilent())
    nodeStep_->setText(UiTexts::nodeSilent());
  else if (workflow_->recovering())
    nodeStep_->setText(UiTexts::nodeRecovering());
  else
    nodeStep_->setText(connectedNodeStep_);
}

void RoutePanel::onTunnelInterrupted() {
  connectedNodeStep_.clear();
  // Must be set before hold(), which would otherwise release the list as soon as the workflow is
  // idle.
  interrupted_ = true;
  nodeStep_->setText(UiTexts::nodeDisconnected());
  serverStep_->setText(UiTexts::serverRegion().arg(regionBox_->currentText()));
  hold();
}

void RoutePanel::onTunnelStopped() {
  // Cleared first, so that showsTunnel() is false and later node texts get through setNodeStep()
  // again.
  connectedNodeStep_.clear();
  interrupted_ = false;
  showIdleSteps();
  hold();
}
