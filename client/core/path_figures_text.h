// The measured path in the player's words: the running tunnel's live figures, the session's
// running time, the game server reached direct against through the tunnel, and a measured node's
// latency with its loss. Pure functions over figures; the widgets only place the texts.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// One path's figures: the round trip (none: nothing answered) and the share lost, 0..1.
struct PathFigure {
  std::optional<double> rttMs;
  double loss = 0;
};

// "12 ms": whole milliseconds, at least 1, so a sub-millisecond round trip still reads "1 ms".
QString latencyFigure(double ms);
// "丢包 5%": a share as whole percent, never "0%" while something was lost nor "100%" while
// something answered.
QString lossFigure(double loss);

// "延迟 12 ms · 抖动 2 ms · 丢包 0%"; "延迟 超时 · 丢包 100%" with no round trip; the jitter only
// when known.
QString liveFiguresText(std::optional<double> rttMs, std::optional<double> jitterMs, double loss);

// "已加速 12:34" (minutes and seconds), "已加速 01:02:03" from an hour on.
QString sessionTimeText(qint64 elapsedMs);

// "直连 148 ms（丢包 5%）→ 加速 61 ms（丢包 0%）"; empty unless both paths answered.
QString pathComparisonText(const PathFigure& direct, const PathFigure& tunnel);

// A measured node in the node list: "12 ms · 丢包 0%".
QString measuredLatencyText(int medianMs, int lossPercent);
