/*
 * Chooses nodes by comparing median round trips looked up by id, and falls back on the order of
 * the list where measurements do not decide. recommendedNode() starts from the first node and asks
 * nextBestNode() for a rival or a replacement, while sessionProbes() collects the same
 * measurements for reporting. No state is kept between calls.
 */
#include "node_ranking.h"

namespace {

// The pointer leads into the hash and holds only while the hash is left unchanged.
const NodeMeasurement* find(const QHash<QString, NodeMeasurement>& measured, const QString& id) {
  const auto it = measured.constFind(id);
  return it == measured.cend() ? nullptr : &it.value();
}

// An unmeasured node is not dead: it takes echoes sent and none answered.
bool knownDead(const QHash<QString, NodeMeasurement>& measured, const QString& id) {
  const NodeMeasurement* m = find(measured, id);
  return m && m->sent > 0 && !m->answered();
}

bool clearlyFaster(std::chrono::microseconds candidate, std::chrono::microseconds reference) {
  const std::chrono::microseconds gain = reference - candidate;
  // From 30 to 24 ms passes (6 ms, exactly 20%); from 100 to 90 ms fails on the share, from 10 to
  // 6 ms on the margin.
  return gain >= kOverruleMargin && gain.count() * 100 >= reference.count() * kOverrulePercent;
}

}  // namespace

QString nextBestNode(const QStringList& nodes, const QHash<QString, NodeMeasurement>& measured,
                     const QString& currentId) {
  QString fastest;
  std::chrono::microseconds best{};
  for (const QString& id : nodes) {
    const NodeMeasurement* m = find(measured, id);
    if (id == currentId || !m || !m->answered()) continue;
    // The strict comparison keeps the earlier node on a tie.
    if (fastest.isEmpty() || m->median < best) {
      fastest = id;
      best = m->median;
    }
  }
  if (!fastest.isEmpty()) return fastest;
  // Reached when no other node answered, so what this can return is an unmeasured node.
  for (const QString& id : nodes) {
    if (id != currentId && !knownDead(measured, id)) return id;
  }
  return {};
}

QList<NodeProbe> sessionProbes(const QString& preferredId, const QStringList& nodes,
                               const QHash<QString, NodeMeasurement>& measured) {
  QList<NodeProbe> probes;
  const auto add = [&](const QString& id) {
    const NodeMeasurement* m = find(measured, id);
    if (m && m->sent > 0) probes.append({id, *m});
  };
  // A preferred id outside `nodes` is not reported, even if it was measured.
  if (nodes.contains(preferredId)) add(preferredId);
  for (const QString& id : nodes) {
    if (id != preferredId) add(id);
  }
  return probes;
}

QString recommendedNode(const QStringList& nodes, const QHash<QString, NodeMeasurement>& measured) {
  if (nodes.isEmpty()) return {};
  const QString& first = nodes.front();
  if (knownDead(measured, first)) {
    const QString other = nextBestNode(nodes, measured, first);
    return other.isEmpty() ? first : other;
  }
  const NodeMeasurement* firstMeasured = find(measured, first);
  // An unmeasured first node stays, however fast the others are: there is nothing to compare them
  // with.
  if (!firstMeasured || !firstMeasured->answered()) return first;
  const QString fastest = nextBestNode(nodes, measured, first);
  // nextBestNode() may have returned an empty id or an unmeasured node, so `other` can be null or
  // unanswered.
  const NodeMeasurement* other = find(measured, fastest);
  if (other && other->answered() && clearlyFaster(other->median, firstMeasured->median))
    return fastest;
  return first;
}
