// The node a start is made on, as the node list names it.
#pragma once

#include <QList>
#include <QString>

#include "node_prober.h"

struct NodeChoice {
  QString id;
  int latencyMs = 0;  // the figure shown for it
  QString name;       // the display name
  QString location;   // the location code, upper case
  // What the session request reports of the region's nodes, this one first (sessionProbes).
  QList<NodeProbe> probes = {};
};
