// The chosen region's nodes: the list the node box shows (NodeListModel), this computer's
// measurements of them, the recommendation that follows the measurements, and the node chosen for
// the next start. The recommendation moves the choice until the user picks a node by hand.
#pragma once

#include <QJsonArray>
#include <QObject>

#include "acceleration_workflow.h"
#include "node_list_model.h"

class NodeProbeSchedule;

class NodeList : public QObject {
  Q_OBJECT

 public:
  explicit NodeList(NodeProbeSchedule* probes, QObject* parent = nullptr);

  NodeListModel* model() { return &model_; }
  const NodeListModel* model() const { return &model_; }
  int count() const { return model_.rowCount(); }

  // A region's nodes: the back end's first is chosen and recommended until measured; the ones
  // with a probe address are measured.
  void setNodes(const QJsonArray& nodes);
  void clear();

  // -1 while nothing is listed.
  int chosenRow() const { return chosen_; }
  NodeChoice chosen() const { return choiceAt(chosen_); }
  NodeChoice choiceAt(int row) const;
  // The user's pick; from then on the measurements no longer move the choice.
  void choose(int row);
  // Chosen by the recommendation, not by hand.
  bool chosenIsRecommended() const;
  // While held (a tunnel runs, or an interruption is shown) the figures follow the measurements
  // but neither the recommendation nor the choice moves, and a pick is not counted as by hand.
  void setHeld(bool held) { held_ = held; }
  bool held() const { return held_; }

  // The row a silent tunnel on `runningId` is offered instead: the best measured other node, as
  // the list ranks them; -1 when there is none.
  int switchTargetRow(const QString& runningId) const;

 signals:
  void listChanged();     // new nodes (the first chosen), or none
  void chosenChanged();   // another row of the same list is chosen
  void figuresChanged();  // new measurements: the entries' texts changed

 private:
  void onMeasured();

  NodeProbeSchedule* probes_;
  NodeListModel model_;
  int chosen_ = -1;
  bool pickedByHand_ = false;
  bool held_ = false;
};
