// The node list of the chosen region as a model: one row per node the back end listed, in its
// order, with this computer's measurement of it when there is one, and which node is recommended.
// The node box shows it; the recommendation and the choice live with the node list (NodeList).
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "node_display.h"
#include "node_prober.h"

class NodeListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // The first four keep the roles the node box had as item data.
  enum Role {
    IdRole = Qt::UserRole,
    LatencyRole,      // int: the figure a start reports (measured, else the back end's)
    NameRole,         // the display name
    LocationRole,     // the location code, upper case
    LossRole,         // int percent of this computer's echoes lost; invalid until measured
    SourceRole,       // LatencySource, as int
    RecommendedRole,  // bool
    LatencyTextRole,  // "12 ms", "超时", "参考 38 ms", "未测速"
    NodeObjectRole,   // the back end's node object
  };

  using QAbstractListModel::QAbstractListModel;

  // A new list: earlier measurements and the recommendation are forgotten.
  void setNodes(const QJsonArray& nodes);
  void clear();
  // This computer's figures for the listed nodes; a node not in `measured` is unmeasured.
  void setMeasurements(const QHash<QString, NodeMeasurement>& measured);
  void setRecommended(const QString& nodeId);
  QString recommended() const { return recommended_; }

  const NodeEntry& entry(int row) const { return entries_.at(row); }
  bool isRow(int row) const { return row >= 0 && row < entries_.size(); }
  int rowOf(const QString& nodeId) const;
  // Ids in the back end's order (its recommendation first).
  QStringList ids() const;
  // The nodes with a probe address, to be measured.
  QList<ProbeTarget> probeTargets() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  QList<QJsonObject> nodes_;
  QList<NodeEntry> entries_;
  QHash<QString, NodeMeasurement> measured_;
  QString recommended_;
};
