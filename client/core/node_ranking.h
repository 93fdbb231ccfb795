// Which node to recommend once nodes have been measured, and which to move to when one fails.
// Pure functions over the back end's order and this computer's measurements, so that the window
// and anything offering a better node rank the same way.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>

#include "node_prober.h"

// Measured round trips must differ by both before the back end's recommendation is overruled:
// a share alone would flip between two near nodes on noise, a margin alone between two far ones.
inline constexpr int kOverrulePercent = 20;
inline constexpr std::chrono::milliseconds kOverruleMargin{5};

// The node to recommend. `nodes` are ids in the back end's order (its recommendation first);
// `measured` holds the measurements this computer has (a node without one is unmeasured). The
// back end's first stays unless another measured node answered both kOverrulePercent and
// kOverruleMargin faster, or the first was measured and did not answer at all; then it is
// nextBestNode(nodes, measured, first), or still the first when nothing else is left.
QString recommendedNode(const QStringList& nodes, const QHash<QString, NodeMeasurement>& measured);

// The node to use in place of `currentId` (say, one that went silent): the fastest other node
// that answered, earlier in the back end's order on a tie; without one, the first other node in
// that order not measured dead; empty when there is none.
QString nextBestNode(const QStringList& nodes, const QHash<QString, NodeMeasurement>& measured,
                     const QString& currentId);

// What a session request on `preferredId` reports: every node of `nodes` this computer measured,
// the preferred one first, the others in the back end's order. Unmeasured nodes are left out.
QList<NodeProbe> sessionProbes(const QString& preferredId, const QStringList& nodes,
                               const QHash<QString, NodeMeasurement>& measured);
