// The running tunnel's last minutes as a small graph the client paints itself: the in-tunnel
// round trip as a line (broken where a second went unanswered or unmeasured) over the probes'
// loss as bars from the foot, newest at the right, the window's full span always drawn so time
// reads the same from the first second on. Axes are kept to a scale line with its figure and the
// span. Colours come from the style sheet (qproperty-latencyColor and the like), its background
// and border too. While the node is silent (set by the route card from the client's verdict) the
// style sheet's [silent="true"] look takes over, as the card's does, and the trailing stretch
// without an answer is marked from where it began, with its length. Painting walks one
// PathHistory copy, so a repaint every second costs little.
#pragma once

#include <QColor>
#include <QWidget>

#include "path_history.h"

class PathHistoryGraph : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor latencyColor READ latencyColor WRITE setLatencyColor)
  Q_PROPERTY(QColor lossColor READ lossColor WRITE setLossColor)
  Q_PROPERTY(QColor gridColor READ gridColor WRITE setGridColor)
  Q_PROPERTY(QColor labelColor READ labelColor WRITE setLabelColor)
  Q_PROPERTY(QColor silentColor READ silentColor WRITE setSilentColor)
  Q_PROPERTY(bool silent READ isSilent WRITE setSilent)

 public:
  explicit PathHistoryGraph(QWidget* parent = nullptr);

  // The history to show from now on; repainted at the next paint event.
  void setHistory(const PathHistory& history);
  const PathHistory& history() const { return history_; }

  // The top of the latency scale for `highestMs`: the next of 10, 20, 50, 100, 200, 500 ms...
  // with room above the highest round trip.
  static double scaleTopMs(std::optional<float> highestMs);
  // The latest seconds of `history` without a round trip, counted back to its last answered one
  // (the whole history when none was answered).
  static int unansweredSeconds(const PathHistory& history);

  // The node is silent: the silent look and the unanswered stretch marked.
  bool isSilent() const { return silent_; }
  void setSilent(bool silent);

  QColor latencyColor() const { return latencyColor_; }
  void setLatencyColor(const QColor& color);
  QColor lossColor() const { return lossColor_; }
  void setLossColor(const QColor& color);
  QColor gridColor() const { return gridColor_; }
  void setGridColor(const QColor& color);
  QColor labelColor() const { return labelColor_; }
  void setLabelColor(const QColor& color);
  QColor silentColor() const { return silentColor_; }
  void setSilentColor(const QColor& color);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The silent stretch's edge and its length above the plot, right-aligned in `labelRow`.
  void paintSilentStretch(QPainter& painter, const QRectF& plot, const QRect& labelRow,
                          double step) const;

  PathHistory history_;
  bool silent_ = false;
  // Until the style sheet says otherwise: the palette's text colours.
  QColor latencyColor_;
  QColor lossColor_;
  QColor gridColor_;
  QColor labelColor_;
  QColor silentColor_;
};
