// The buttons at the sidebar's foot: the route self-check, start, the game's launch, and stop (or
// cancel, while a start is on its way). They follow the workflow: start only when it offers a
// start, a node is listed and the membership has not lapsed; the launch only for the game the
// running tunnel is for.
#pragma once

#include "action_area.h"

class AccelerationWorkflow;
class GameChoice;
class NodeList;
class QPushButton;

class ActionPanel : public ActionArea {
  Q_OBJECT

 public:
  ActionPanel(AccelerationWorkflow* workflow, const GameChoice* choice, const NodeList* nodes,
              QWidget* parent = nullptr);

  void setMembershipLapsed(bool lapsed);

 signals:
  void selfCheckRequested();
  void startRequested();
  // The stop button while a tunnel runs or a session is open (the window asks first when the
  // game's connection would be cut); a start on its way is cancelled here at once.
  void stopRequested();
  void userActed();

 private:
  void refresh();
  void onStartClicked();
  void onStopClicked();
  void onLaunchClicked();

  AccelerationWorkflow* workflow_;
  const GameChoice* choice_;
  const NodeList* nodes_;
  QPushButton* selfCheck_;
  QPushButton* start_;
  QPushButton* launch_;
  QPushButton* stop_;
  bool lapsed_ = false;
};
