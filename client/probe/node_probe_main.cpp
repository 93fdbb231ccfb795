// node_probe HOST...: measures each host the way the client measures its nodes (IcmpNodeProber:
// three echoes, up to eight hosts at once, 1 s each) and prints one line per host as its result
// comes in, "HOST sent=N received=N median_us=N elapsed_ms=N" (elapsed since the round began), or
// "unavailable REASON" once when the system refuses echoes. Exit 0 once every host is measured,
// 3 when echoes are refused, 2 on a usage error. For the real-network checks (Linux namespaces,
// Wine).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <QTimer>
#include <cstdio>

#include "node_prober.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList hosts = app.arguments().mid(1);
  if (hosts.isEmpty()) {
    std::fputs("usage: node_probe HOST...\n", stderr);
    return 2;
  }
  QList<ProbeTarget> targets;
  for (qsizetype i = 0; i < hosts.size(); ++i) targets.append({QString::number(i), hosts[i]});

  IcmpNodeProber prober;
  QElapsedTimer clock;
  QObject::connect(&prober, &NodeProber::measured,
                   [&](const QString& id, const NodeMeasurement& m) {
                     std::printf("%s sent=%d received=%d median_us=%lld elapsed_ms=%lld\n",
                                 qPrintable(hosts[id.toInt()]), m.sent, m.received,
                                 static_cast<long long>(m.median.count()),
                                 static_cast<long long>(clock.elapsed()));
                     std::fflush(stdout);
                   });
  QObject::connect(&prober, &NodeProber::finished, &app, [] { QCoreApplication::exit(0); });
  QObject::connect(&prober, &NodeProber::unavailable, &app, [](const QString& reason) {
    std::printf("unavailable %s\n", qPrintable(reason));
    std::fflush(stdout);
    QCoreApplication::exit(3);
  });
  QTimer::singleShot(0, &app, [&] {
    clock.start();
    prober.probe(targets);
  });
  return app.exec();
}
