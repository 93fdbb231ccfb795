#include "path_history_graph.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace {

// A thin line and its dots at any scale: Qt's scale factor multiplies these logical widths.
constexpr qreal kLineWidth = 1.6;
constexpr qreal kDotWidth = 3.0;
// Bars under the line stay see-through so the line reads across them.
constexpr int kLossAlpha = 120;
// The silent stretch's wash is fainter still, so that its bars keep their own colour.
constexpr int kSilentWashAlpha = 40;

}  // namespace

PathHistoryGraph::PathHistoryGraph(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pathHistoryGraph"));
  const QPalette colours = palette();
  latencyColor_ = colours.color(QPalette::WindowText);
  lossColor_ = colours.color(QPalette::Highlight);
  gridColor_ = colours.color(QPalette::Mid);
  labelColor_ = colours.color(QPalette::PlaceholderText);
  silentColor_ = colours.color(QPalette::BrightText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PathHistoryGraph::setHistory(const PathHistory& history) {
  history_ = history;
  update();
}

double PathHistoryGraph::scaleTopMs(std::optional<float> highestMs) {
  if (!highestMs) return 100;
  // A little headroom, so the highest point does not sit on the scale line.
  const double wanted = double(*highestMs) * 1.15;
  for (double decade = 10;; decade *= 10) {
    for (const double step : {1.0, 2.0, 5.0}) {
      if (decade * step >= wanted || decade * step >= 1e6) return decade * step;
    }
  }
}

int PathHistoryGraph::unansweredSeconds(const PathHistory& history) {
  int seconds = 0;
  for (int i = history.size() - 1; i >= 0 && !history.sample(i).rttMs; --i) ++seconds;
  return seconds;
}

void PathHistoryGraph::setSilent(bool silent) {
  if (silent_ == silent) return;
  silent_ = silent;
  // The style sheet colours the graph by this property, as it does the route card.
  style()->unpolish(this);
  style()->polish(this);
  update();
}

void PathHistoryGraph::setLatencyColor(const QColor& color) {
  latencyColor_ = color;
  update();
}
void PathHistoryGraph::setLossColor(const QColor& color) {
  lossColor_ = color;
  update();
}
void PathHistoryGraph::setGridColor(const QColor& color) {
  gridColor_ = color;
  update();
}
void PathHistoryGraph::setLabelColor(const QColor& color) {
  labelColor_ = color;
  update();
}
void PathHistoryGraph::setSilentColor(const QColor& color) {
  silentColor_ = color;
  update();
}

QSize PathHistoryGraph::sizeHint() const {
  const int line = fontMetrics().height();
  return {line * 18, line * 6};
}

QSize PathHistoryGraph::minimumSizeHint() const {
  const int line = fontMetrics().height();
  return {line * 10, line * 5};
}

void PathHistoryGraph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The style sheet's background, border and radius.
  QStyleOption option;
  option.initFrom(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);

  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  const int margin = std::max(4, line / 2);
  const QRect area = rect().adjusted(margin, margin / 2, -margin, -margin / 2);
  // A row for the scale's figure above the plot and one for the span below it.
  const QRectF plot = QRectF(area).adjusted(0, line + 1, 0, -(line + 1));
  if (plot.height() < 4 || plot.width() < 4) return;

  const double top = scaleTopMs(history_.highestRttMs());
  const QRect labelRow(area.left(), area.top(), area.width(), line);
  painter.setPen(labelColor_);
  painter.drawText(labelRow, Qt::AlignLeft | Qt::AlignBottom, tr("%1 ms").arg(qRound64(top)));
  const QRect spanRow(area.left(), area.bottom() - line + 1, area.width(), line);
  painter.drawText(spanRow, Qt::AlignLeft | Qt::AlignTop, tr("5 分钟前"));
  painter.drawText(spanRow, Qt::AlignRight | Qt::AlignTop, tr("现在"));

  // The scale line at the top, dotted; the foot solid.
  QPen grid(gridColor_, 1);
  grid.setCosmetic(true);
  painter.setPen(grid);
  painter.drawLine(plot.bottomLeft(), plot.bottomRight());
  grid.setStyle(Qt::DotLine);
  painter.setPen(grid);
  painter.drawLine(plot.topLeft(), plot.topRight());

  const int count = history_.size();
  bool anyMeasured = false;
  for (int i = 0; i < count && !anyMeasured; ++i) anyMeasured = history_.sample(i).measured();
  // The window's last second at the right edge, its first at the left.
  const double step = plot.width() / double(PathHistory::kSeconds - 1);
  if (silent_) paintSilentStretch(painter, plot, labelRow, step);
  if (!anyMeasured) {
    if (silent_) return;  // the stretch's length says it all
    painter.setPen(labelColor_);
    painter.drawText(plot, Qt::AlignCenter, tr("等待隧道测量…"));
    return;
  }

  const auto xOf = [&](int index) { return plot.right() - double(count - 1 - index) * step; };
  const auto yOf = [&](double ms) {
    return plot.bottom() - std::min(ms / top, 1.0) * plot.height();
  };

  // The bars as one outline per run of lossy seconds, filled once: bars narrower than a pixel
  // would otherwise overlap and stripe where their see-through colour doubles.
  QColor bars = lossColor_;
  bars.setAlpha(kLossAlpha);
  const double half = std::max(step, 1.0) / 2;
  QPainterPath lossArea;
  for (int i = 0; i < count; ++i) {
    const auto loss = history_.sample(i).loss;
    if (!loss || *loss <= 0) continue;
    const double left = xOf(i) - half;
    lossArea.moveTo(left, plot.bottom());
    for (; i < count; ++i) {
      const auto share = history_.sample(i).loss;
      if (!share || *share <= 0) break;
      const double y = plot.bottom() - std::clamp(double(*share), 0.0, 1.0) * plot.height();
      lossArea.lineTo(std::max(xOf(i) - half, left), y);
      lossArea.lineTo(xOf(i) + half, y);
    }
    lossArea.lineTo(xOf(i - 1) + half, plot.bottom());
    lossArea.closeSubpath();
  }
  painter.fillPath(lossArea, bars);

  // The line, broken at every second without a round trip; a lone answered second is a dot.
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  QList<QPointF> dots;
  for (int i = 0; i < count; ++i) {
    const auto rtt = history_.sample(i).rttMs;
    if (!rtt) continue;
    const QPointF point(xOf(i), yOf(*rtt));
    const bool joinsPrevious = i > 0 && history_.sample(i - 1).rttMs.has_value();
    const bool joinsNext = i + 1 < count && history_.sample(i + 1).rttMs.has_value();
    if (joinsPrevious)
      path.lineTo(point);
    else if (joinsNext)
      path.moveTo(point);
    else
      dots.append(point);
  }
  QPen pen(latencyColor_, kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  pen.setWidthF(kDotWidth);
  painter.setPen(pen);
  for (const QPointF& dot : dots) painter.drawPoint(dot);
}

void PathHistoryGraph::paintSilentStretch(QPainter& painter, const QRectF& plot,
                                          const QRect& labelRow, double step) const {
  const int seconds = unansweredSeconds(history_);
  if (seconds == 0) return;
  painter.setPen(silentColor_);
  const QString length =
      seconds < 60 ? tr("无响应 %1 秒").arg(seconds) : tr("无响应 %1 分钟").arg(seconds / 60);
  painter.drawText(labelRow, Qt::AlignRight | Qt::AlignBottom, length);
  // A faint wash over the stretch (its bars show through) and a dashed edge where it began.
  const double left = std::max(plot.left(), plot.right() - double(seconds - 1) * step - step / 2);
  QColor wash = silentColor_;
  wash.setAlpha(kSilentWashAlpha);
  painter.fillRect(QRectF(QPointF(left, plot.top()), plot.bottomRight()), wash);
  QPen edge(silentColor_, 1, Qt::DashLine);
  edge.setCosmetic(true);
  painter.setPen(edge);
  painter.drawLine(QPointF(left, plot.top()), QPointF(left, plot.bottom()));
}
