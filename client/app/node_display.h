// How a node from the back end's node list is named and shown in the node combo.
#pragma once

#include <QJsonObject>
#include <QString>

// The node's name with its English place words translated, or, when nothing is left of it, a
// name made from its location code.
QString nodeDisplayName(const QString& name, const QString& location);

// The back end's `score` as a latency in milliseconds: 100 when missing or not a whole number,
// never below 1.
int nodeLatencyMs(const QJsonValue& score);

struct NodeEntry {
  QString id;
  int latencyMs = 100;
  QString displayName;
  QString locationCode;  // upper case
  QString text;          // "<display name> · <location code> · <latency> ms"
};

NodeEntry nodeEntry(const QJsonObject& node);
