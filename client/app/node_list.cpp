#include "node_list.h"

#include "node_probe_schedule.h"
#include "node_ranking.h"

NodeList::NodeList(NodeProbeSchedule* probes, QObject* parent) : QObject(parent), probes_(probes) {
  connect(probes_, &NodeProbeSchedule::measured, this, &NodeList::onMeasured);
}

void NodeList::setNodes(const QJsonArray& nodes) {
  probes_->setTargets({});
  model_.setNodes(nodes);
  pickedByHand_ = false;
  chosen_ = model_.rowCount() > 0 ? 0 : -1;
  emit listChanged();
  probes_->setTargets(model_.probeTargets());
}

void NodeList::clear() {
  probes_->setTargets({});
  model_.clear();
  chosen_ = -1;
  emit listChanged();
}

NodeChoice NodeList::choiceAt(int row) const {
  if (!model_.isRow(row)) return {};
  const NodeEntry& entry = model_.entry(row);
  return {entry.id, entry.latencyMs, entry.displayName, entry.locationCode,
          sessionProbes(entry.id, model_.ids(), probes_->measurements())};
}

void NodeList::choose(int row) {
  if (!model_.isRow(row)) return;
  if (!held_) pickedByHand_ = true;
  if (row == chosen_) return;
  chosen_ = row;
  emit chosenChanged();
}

bool NodeList::chosenIsRecommended() const {
  return !pickedByHand_ && model_.isRow(chosen_) &&
         model_.entry(chosen_).id == model_.recommended();
}

int NodeList::switchTargetRow(const QString& runningId) const {
  const QString next = nextBestNode(model_.ids(), probes_->measurements(), runningId);
  return next.isEmpty() ? -1 : model_.rowOf(next);
}

void NodeList::onMeasured() {
  model_.setMeasurements(probes_->measurements());
  if (!held_ && !pickedByHand_) {
    model_.setRecommended(recommendedNode(model_.ids(), probes_->measurements()));
    const int row = model_.rowOf(model_.recommended());
    if (row >= 0 && row != chosen_) {
      chosen_ = row;
      emit chosenChanged();
    }
  }
  emit figuresChanged();
}
