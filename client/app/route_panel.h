// The route details of the chosen game: its heading, the three flow steps (user network, node,
// game server), the region box and the node box (a view of the node list). It owns the region and
// node choice as the window shows it, tells the status line what the choice is doing, and tells
// the route card what the choice is (choiceShown). The game comes from the library; the back end's
// answers through GameChoice; the running tunnel through the workflow.
#pragma once

#include <QFrame>
#include <QJsonArray>

#include "node_choice.h"
#include "status_line.h"

class AccelerationWorkflow;
class GameChoice;
class NodeBox;
class NodeList;
class NodeProbeSchedule;
class QComboBox;
class QLabel;
class SignIn;
struct StartedTunnel;

// What the route card says of the choice while no tunnel of ours is shown.
struct RouteChoice {
  enum class Step {
    Waiting,       // no game chosen
    Cleared,       // the library changed under the choice
    AfterSignIn,   // chosen while signed out
    Matching,      // the regions are being read
    TestingNodes,  // the nodes of `regionName` are being read
    NoNodes,       // the region has no node online
    Failed,        // a list did not come
    NodeChosen,    // `node` is the one the next start uses
  };
  Step step = Step::Waiting;
  QString regionName;
  NodeChoice node;
};

class RoutePanel : public QFrame {
  Q_OBJECT

 public:
  RoutePanel(AccelerationWorkflow* workflow, GameChoice* choice, const SignIn* signIn,
             NodeProbeSchedule* probes, QWidget* parent = nullptr);

  const NodeList* nodes() const { return nodes_; }
  QString gameName() const { return gameName_; }
  QString regionName() const;

  // The user chose a game in the library. The same game again changes nothing once its nodes
  // are listed; before that (a request that failed or timed out) it is how the user tries again.
  void chooseGame(const QString& id, const QString& slug, const QString& name);
  // A new catalogue of `games` tiles: a choice made on the old one is over.
  void catalogueReplaced(int games);
  // Signed out: no game, and the heading asks for one.
  void signedOut();
  void setMembershipLapsed(bool lapsed);
  // Start on the chosen node and region.
  void startOnChosenNode();
  // The route card's offer: the switch to the best other node.
  void switchToOfferedNode();

  // For the window's fit to a short screen.
  void setFlowShown(bool shown);
  void setHeadingShown(bool shown);

 signals:
  void choiceShown(const RouteChoice& choice);
  void statusNote(const StatusNote& note);
  void userActed();

 private:
  QWidget* buildChoiceRow();
  void clearChoice(RouteChoice::Step step);
  void resetLists();
  void onRegionsLoaded(const QJsonArray& regions);
  void onRegionPicked(int index);
  void onNodesLoaded(const QJsonArray& nodes);
  void onChoiceFailed(const QString& message);
  void syncNodeBox();
  void showChosenNode();
  void publish(const RouteChoice& choice);
  void setNodeStep(const QString& text);
  void showIdleSteps();
  // The node step for the chosen node: its latency text, recommended or chosen by hand.
  QString chosenNodeStep() const;
  // The flow steps show the tunnel while one of ours runs for the chosen game.
  bool showsTunnel() const;
  void onTunnelStarted(const StartedTunnel& tunnel);
  void onTraffic();
  void onTunnelInterrupted();
  void onTunnelStopped();
  void hold();
  void say(StatusTopic topic, StatusLevel level, const QString& text, const QString& detail = {});

  AccelerationWorkflow* workflow_;
  GameChoice* choice_;
  const SignIn* signIn_;
  NodeProbeSchedule* probes_;
  NodeList* nodes_;
  QLabel* heading_;
  QLabel* smartBadge_;
  QList<QWidget*> flowRow_;  // the steps and their arrows
  QLabel* userNetworkStep_;
  QLabel* nodeStep_;
  QLabel* serverStep_;
  QComboBox* regionBox_;
  NodeBox* nodeBox_;
  QString gameName_;
  RouteChoice shown_;          // what the route card was last told
  QString connectedNodeStep_;  // while a tunnel of ours runs and its node answers
  bool interrupted_ = false;   // an interruption is shown until the user acts
  bool lapsed_ = false;
  bool measuringSaid_ = false;  // the status line's node message is "measuring"
};
