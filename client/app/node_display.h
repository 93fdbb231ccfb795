// How a node from the back end's node list is named and shown in the node combo.
#pragma once

#include <QJsonObject>
#include <QString>

struct NodeMeasurement;

// The node's name with its English place words translated, or, when nothing is left of it, a
// name made from its location code.
QString nodeDisplayName(const QString& name, const QString& location);

// The back end's `score` as a latency in milliseconds: 100 when missing or not a whole number,
// never below 1. The figure a session request reports for a node measured nowhere.
int nodeLatencyMs(const QJsonValue& score);
// The back end's `score` when it is a figure at all: a whole number of at least 1 ms.
bool isBackEndFigure(const QJsonValue& score);

// Where the figure shown for a node comes from.
enum class LatencySource {
  BackEnd,   // the back end's `score`, until (or because nothing) measured here: "参考"
  None,      // measured nowhere: the back end gave no usable figure either, "未测速"
  Measured,  // the median of this computer's echoes
  NoAnswer,  // measured here, and no echo came back: "超时"
};

struct NodeEntry {
  QString id;
  QString probeHost;    // empty: the back end gave none, the node is never measured
  int latencyMs = 100;  // the measured median, else the back end's figure
  LatencySource source = LatencySource::BackEnd;
  int lossPercent = -1;  // of this computer's echoes; -1 until measured
  QString displayName;
  QString locationCode;  // upper case
  QString latencyText;   // "12 ms", "超时", "参考 38 ms", "未测速"
  // "<display name> · <location code> · <latency text>", a measured one with its loss:
  // "… · 12 ms · 丢包 0%"
  QString text;
};

// The entry for a node, with this computer's measurement of it when there is one.
NodeEntry nodeEntry(const QJsonObject& node, const NodeMeasurement* measured = nullptr);
