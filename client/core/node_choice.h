// The node a start is made on, as the node list names it.
#pragma once

#include <QString>

struct NodeChoice {
  QString id;
  int latencyMs = 0;  // the figure the session request reports
  QString name;       // the display name
  QString location;   // the location code, upper case
};
