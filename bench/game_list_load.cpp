// The main window given a catalogue of N games: how long the GUI thread is held from the
// catalogue's arrival to the first frame with tiles, and the resident memory a second later.
// Started by scripts/bench with 10,000 games and with the 13 of the sample catalogue, side by side.
//
// Usage: game_list_load GAMES   (needs a display or QT_QPA_PLATFORM=offscreen; no back end)
// Prints "load_ms <milliseconds> rss_kb <kilobytes> search_ms <milliseconds>": the last is one
// search keystroke over the whole catalogue, to the next frame.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <cstdio>

#include "api_client.h"
#include "main_window.h"

namespace {

long residentKilobytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const int count = argc == 2 ? QByteArray(argv[1]).toInt() : 0;
  if (count <= 0) {
    std::fprintf(stderr, "usage: game_list_load GAMES\n");
    return 2;
  }
  QApplication::setApplicationName(QStringLiteral("VELMORANTE"));
  QApplication::setOrganizationName(QStringLiteral("VELMORANTE COM LLC"));

  QJsonArray games;
  for (int i = 0; i < count; ++i) {
    games.append(QJsonObject{{QStringLiteral("id"), QString::number(i)},
                             {QStringLiteral("slug"), QStringLiteral("game-%1").arg(i)},
                             {QStringLiteral("name"), QStringLiteral("测试游戏 %1").arg(i)}});
  }

  MainWindow window;
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  QTest::qWait(200);

  QElapsedTimer held;
  held.start();
  emit window.findChild<ApiClient*>()->GamesLoaded(games);
  window.findChild<QListWidget*>(QStringLiteral("gameList"))->repaint();
  const double loadMs = double(held.nsecsElapsed()) / 1e6;

  QTest::qWait(1000);
  const long rss = residentKilobytes();

  // One keystroke's worth of search over the whole catalogue, to the next frame.
  auto* list = window.findChild<QListWidget*>(QStringLiteral("gameList"));
  held.restart();
  window.findChild<QLineEdit*>(QStringLiteral("searchInput"))->setText(QStringLiteral("游戏 1"));
  list->repaint();
  const double searchMs = double(held.nsecsElapsed()) / 1e6;
  std::printf("load_ms %.1f rss_kb %ld search_ms %.1f\n", loadMs, rss, searchMs);
  return 0;
}
