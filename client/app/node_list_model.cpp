#include "node_list_model.h"

#include <QFont>
#include <QIcon>
#include <QJsonValue>
#include <QPainter>
#include <QPixmap>

#include "style_sheet.h"
#include "ui_texts.h"

namespace {

// The recommended node's mark in the list: a small green tag with its word, drawn once.
QIcon recommendedMark() {
  static const QIcon mark = [] {
    QPixmap tag(QSize(32, 32));
    tag.fill(Qt::transparent);
    QPainter painter(&tag);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x25, 0xc7, 0x83));
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    QFont font;
    font.setFamilies(uiFontFamilies());
    font.setPixelSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(tag.rect(), Qt::AlignCenter, UiTexts::recommendedMark().left(1));
    return QIcon(tag);
  }();
  return mark;
}

}  // namespace

void NodeListModel::setNodes(const QJsonArray& nodes) {
  beginResetModel();
  nodes_.clear();
  entries_.clear();
  measured_.clear();
  for (const QJsonValue& value : nodes) {
    nodes_.append(value.toObject());
    entries_.append(nodeEntry(nodes_.last()));
  }
  // Until measured, the back end's order is the recommendation: its first node.
  recommended_ = entries_.isEmpty() ? QString() : entries_.first().id;
  endResetModel();
}

void NodeListModel::clear() {
  setNodes({});
}

void NodeListModel::setMeasurements(const QHash<QString, NodeMeasurement>& measured) {
  measured_ = measured;
  for (int row = 0; row < entries_.size(); ++row) {
    const auto found = measured_.constFind(entries_[row].id);
    entries_[row] = nodeEntry(nodes_[row], found == measured_.cend() ? nullptr : &found.value());
  }
  if (!entries_.isEmpty()) emit dataChanged(index(0), index(int(entries_.size()) - 1));
}

void NodeListModel::setRecommended(const QString& nodeId) {
  if (nodeId == recommended_) return;
  const int before = rowOf(recommended_);
  recommended_ = nodeId;
  for (const int row : {before, rowOf(nodeId)}) {
    if (isRow(row)) emit dataChanged(index(row), index(row));
  }
}

int NodeListModel::rowOf(const QString& nodeId) const {
  for (int row = 0; row < entries_.size(); ++row) {
    if (entries_[row].id == nodeId) return row;
  }
  return -1;
}

QStringList NodeListModel::ids() const {
  QStringList ids;
  for (const NodeEntry& entry : entries_) ids.append(entry.id);
  return ids;
}

QList<ProbeTarget> NodeListModel::probeTargets() const {
  QList<ProbeTarget> targets;
  for (const NodeEntry& entry : entries_) {
    if (!entry.probeHost.isEmpty()) targets.append({entry.id, entry.probeHost});
  }
  return targets;
}

int NodeListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(entries_.size());
}

QVariant NodeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !isRow(index.row())) return {};
  const NodeEntry& entry = entries_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return entry.text;
    case Qt::DecorationRole:
      return entry.id == recommended_ ? QVariant(recommendedMark()) : QVariant();
    case Qt::ToolTipRole:
      return entry.id == recommended_ ? UiTexts::recommendedMark() : QString();
    case IdRole:
      return entry.id;
    case LatencyRole:
      return entry.latencyMs;
    case NameRole:
      return entry.displayName;
    case LocationRole:
      return entry.locationCode;
    case LossRole:
      return entry.lossPercent < 0 ? QVariant() : QVariant(entry.lossPercent);
    case SourceRole:
      return int(entry.source);
    case RecommendedRole:
      return entry.id == recommended_;
    case LatencyTextRole:
      return entry.latencyText;
    case NodeObjectRole:
      return nodes_.at(index.row());
    default:
      return {};
  }
}

QHash<int, QByteArray> NodeListModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(IdRole, "id");
  names.insert(LatencyRole, "latency");
  names.insert(NameRole, "name");
  names.insert(LocationRole, "location");
  names.insert(LossRole, "loss");
  names.insert(SourceRole, "source");
  names.insert(RecommendedRole, "recommended");
  names.insert(LatencyTextRole, "latencyText");
  return names;
}
