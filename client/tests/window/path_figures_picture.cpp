// path_figures_picture OUTPUT.png [STATE]: the measured path's texts and history graph as the
// route card will carry them, in the window's style, saved as a picture (at QT_SCALE_FACTOR).
// STATE: "live" (the default: a steady tunnel with a lossy spell, game mode's comparison),
// "young" (a minute old), "silent" (every probe lost for the last half minute), "empty".
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <cstdio>

#include "path_figures_text.h"
#include "path_history.h"
#include "path_history_graph.h"
#include "style_sheet.h"

namespace {

// A tunnel around 20 ms with a little jitter, a lossy spell two minutes ago and, for "silent",
// nothing answered in the last 30 s.
PathHistory historyFor(const QString& state) {
  PathHistory history;
  const int seconds = state == u"young" ? 60 : state == u"empty" ? 0 : PathHistory::kSeconds;
  for (int i = 0; i < seconds; ++i) {
    const bool spell = i >= 150 && i < 170;
    const bool dead = state == u"silent" && i >= seconds - 30;
    const float rtt = 20.0f + 3.0f * float(std::sin(i / 7.0)) + float((i * 37) % 5);
    PathSample sample;
    sample.loss = dead ? 1.0f : spell ? 0.3f : 0.0f;
    if (!dead && !(spell && i % 3 == 0)) sample.rttMs = spell ? rtt + 25 : rtt;
    history.record(qint64(i) * 1000, sample);
  }
  return history;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 2) {
    std::fputs("usage: path_figures_picture OUTPUT.png [live|young|silent|empty]\n", stderr);
    return 2;
  }
  const QString state = args.size() > 2 ? args[2] : QStringLiteral("live");
  app.setFont(QFont(uiFontFamilies()));

  QWidget card;
  card.setObjectName(QStringLiteral("sidebar"));
  card.setStyleSheet(mainWindowStyleSheet());
  auto* layout = new QVBoxLayout(&card);
  const bool silent = state == u"silent";
  auto* figures = new QLabel(silent ? liveFiguresText(std::nullopt, std::nullopt, 1.0)
                                    : liveFiguresText(20.4, 1.2, 0.0));
  figures->setObjectName(QStringLiteral("routeCard"));
  figures->setProperty("silent", silent);
  figures->setText(figures->text() + QLatin1Char('\n') + sessionTimeText(754'000));
  if (state == u"live")
    figures->setText(figures->text() + QLatin1Char('\n') +
                     pathComparisonText({148.2, 0.05}, {61.0, 0.0}));
  layout->addWidget(figures);
  auto* graph = new PathHistoryGraph;
  graph->setHistory(historyFor(state));
  graph->setSilent(silent);
  layout->addWidget(graph);
  layout->addWidget(
      new QLabel(QStringLiteral("香港 节点 2 · HK · %1").arg(measuredLatencyText(12, 0))));
  card.resize(300, card.sizeHint().height());
  card.show();
  QApplication::processEvents();
  const QPixmap picture = card.grab();
  if (!picture.save(args[1])) {
    std::fprintf(stderr, "cannot save %s\n", qPrintable(args[1]));
    return 1;
  }
  return 0;
}
