/*
 * Turns path figures into short translated texts. The helpers first force a raw double into a
 * printable whole number, coping with values that are not finite or out of range; the public
 * functions then place those numbers in translatable patterns and leave out parts that have no
 * figure.
 */
#include "path_figures_text.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

QString tr(const char* text) {
  return QCoreApplication::translate("PathFigures", text);
}

// Rounds without hiding the extremes: 0.004 gives 1 instead of 0, and 0.996 gives 99 instead of
// 100. A share that is not finite counts as total loss.
int wholePercent(double share) {
  const double clamped = std::isfinite(share) ? std::clamp(share, 0.0, 1.0) : 1.0;
  const int percent = qRound(clamped * 100);
  if (clamped > 0 && percent == 0) return 1;
  if (clamped < 1 && percent == 100) return 99;
  return percent;
}

QString milliseconds(int ms) {
  return tr("%1 ms").arg(ms);
}

// Whole milliseconds of a figure that may be anything a reading carried, not below `least`.
int wholeMs(double ms, int least) {
  if (!std::isfinite(ms)) return least;
  // The upper clamp keeps the value within int range for qRound.
  return qMax(least, qRound(std::clamp(ms, 0.0, 1e9)));
}

}  // namespace

QString latencyFigure(double ms) {
  return milliseconds(wholeMs(ms, 1));
}

QString lossFigure(double loss) {
  return tr("丢包 %1%").arg(wholePercent(loss));
}

QString liveFiguresText(std::optional<double> rttMs, std::optional<double> jitterMs, double loss) {
  QStringList parts;
  parts << (rttMs ? tr("延迟 %1").arg(latencyFigure(*rttMs)) : tr("延迟 超时"));
  if (rttMs && jitterMs && std::isfinite(*jitterMs))
    parts << tr("抖动 %1").arg(milliseconds(wholeMs(*jitterMs, 0)));
  parts << lossFigure(loss);
  return parts.join(tr(" · "));
}

QString sessionTimeText(qint64 elapsedMs) {
  // Cuts to whole seconds, so 59 999 ms still reads 00:59; a negative time reads 00:00. The hour
  // form starts at 3600 s, as 01:00:00.
  const qint64 seconds = qMax<qint64>(0, elapsedMs) / 1000;
  const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  const QString clock =
      seconds < 3600 ? QStringLiteral("%1:%2").arg(two(seconds / 60), two(seconds % 60))
                     : QStringLiteral("%1:%2:%3")
                           .arg(two(seconds / 3600), two(seconds / 60 % 60), two(seconds % 60));
  return tr("已加速 %1").arg(clock);
}

QString pathComparisonText(const PathFigure& direct, const PathFigure& tunnel) {
  if (!direct.rttMs || !tunnel.rttMs) return {};
  // One arg() call with all four texts fills the places in a single pass, so a percent sign inside
  // an inserted loss figure is not taken for a place marker.
  return tr("直连 %1（%2）→ 加速 %3（%4）")
      .arg(latencyFigure(*direct.rttMs), lossFigure(direct.loss), latencyFigure(*tunnel.rttMs),
           lossFigure(tunnel.loss));
}

QString measuredLatencyText(int medianMs, int lossPercent) {
  return tr("%1 · 丢包 %2%").arg(milliseconds(medianMs)).arg(lossPercent);
}
