// The window's pure logic: node names and latencies, the tunnel document, the recent list,
// covers, the launch table, search and filters, window sizes, phrase line breaking, membership
// texts, the service's state, the update's progress and failure texts and the running tunnel's
// traffic texts.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QTest>

#include "download_progress.h"
#include "game_cover.h"
#include "game_filter.h"
#include "game_launch.h"
#include "membership_view.h"
#include "node_display.h"
#include "node_prober.h"
#include "phrase_label.h"
#include "protocol/error_codes.h"
#include "recent_games.h"
#include "service_answer.h"
#include "style_sheet.h"
#include "tunnel_document.h"
#include "tunnel_health.h"
#include "window_size.h"

namespace {

// Compares the red, green and blue channels one at a time, with the tolerance included in the
// match, so a difference of exactly 3 still passes by default. Alpha is not compared.
bool closeTo(QColor a, QColor b, int tolerance = 3) {
  return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
         qAbs(a.blue() - b.blue()) <= tolerance;
}

// Malformed text, or text whose top level is not an object, comes back as an empty object with no
// error. A typing slip in a literal could therefore make a test pass for the wrong reason, which
// is why the longer literals are checked with isEmpty before use.
QJsonObject json(const char* text) {
  return QJsonDocument::fromJson(text).object();
}

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data runs first and fills a
// table, and the slot of the same name then runs once per row, fetching columns by name. The class
// has no fields, so the tests share no state and can be run singly.
class AppLogicTest : public QObject {
  Q_OBJECT

 private slots:
  void displayNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("expected");
    QTest::newRow("place and node") << "Hong Kong Node 2"
                                    << "hk"
                                    << "香港 节点 2";
    // Each place word is replaced where it stands and the spaces between the words are kept, so a
    // name with several places keeps its order.
    QTest::newRow("every place word") << "Tokyo Japan Singapore Seoul Korea Taiwan"
                                      << ""
                                      << "东京 日本 新加坡 首尔 韩国 中国台湾";
    QTest::newRow("any letter case") << "sMaRt NoDe"
                                     << ""
                                     << "智能节点";
    // The two words must be taken together: replacing the bare node word first would leave "Test
    // 节点" behind. The result also has no space inside the phrase, unlike "节点 2" in the first row.
    QTest::newRow("test node as a whole") << "Seoul Test Node"
                                          << "kr"
                                          << "首尔 测试节点";
    QTest::newRow("bare node word") << "NODE-3"
                                    << "sg"
                                    << "节点-3";
    QTest::newRow("trimmed after replacing") << "  Hong Kong  "
                                             << ""
                                             << "香港";
    // A name without known words is still a name. The location supplies the text only when the
    // name is empty or blank.
    QTest::newRow("name kept over location") << "edge-7"
                                             << "jp"
                                             << "edge-7";
    QTest::newRow("empty name, jp") << ""
                                    << "jp"
                                    << "日本东京节点";
    // A name of spaces counts as empty, and the location is matched without its surrounding spaces
    // and in either letter case.
    QTest::newRow("blank name, padded JP") << "   "
                                           << " JP "
                                           << "日本东京节点";
    QTest::newRow("hk") << ""
                        << "hk"
                        << "香港节点";
    QTest::newRow("sg") << ""
                        << "sg"
                        << "新加坡节点";
    QTest::newRow("kr") << ""
                        << "KR"
                        << "韩国首尔节点";
    QTest::newRow("tw") << ""
                        << "tw"
                        << "中国台湾节点";
    // A location code that is not in the table gives the same general text as no location at all.
    QTest::newRow("unknown location") << ""
                                      << "xx"
                                      << "智能加速节点";
    QTest::newRow("no location") << ""
                                 << ""
                                 << "智能加速节点";
  }
  void displayNames() {
    QFETCH(QString, name);
    QFETCH(QString, location);
    QFETCH(QString, expected);
    QCOMPARE(nodeDisplayName(name, location), expected);
  }

  void trafficRates_data() {
    QTest::addColumn<double>("bytesPerSecond");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << 0.0 << "0 B/s";
    // Below 1024 the figure is shown in whole bytes, so the fraction is dropped from 1023.4.
    QTest::newRow("below a kilobyte") << 1023.4 << "1023 B/s";
    QTest::newRow("one kilobyte") << 1024.0 << "1.0 KB/s";
    // 12595 / 1024 is 12.2998, which one decimal place turns into 12.3.
    QTest::newRow("rounded") << 12'595.0 << "12.3 KB/s";
    // 1048575 / 1024 is 1023.999, which would round to "1024.0 KB/s". The unit has to be chosen
    // with that rounding in mind, so the text moves on to 1.0 MB/s one byte early.
    QTest::newRow("just below a megabyte") << 1'048'575.0 << "1.0 MB/s";
    QTest::newRow("megabytes") << 1.5 * 1'048'576 << "1.5 MB/s";
  }
  void trafficRates() {
    QFETCH(double, bytesPerSecond);
    QFETCH(QString, text);
    QCOMPARE(formatRate(bytesPerSecond), text);
  }

  // Counters that go backwards (the tunnel came up anew) give no rate rather than a huge one.
  void trafficAfterCountersReset() {
    TunnelHealth health;
    // Times are plain millisecond numbers handed in by the test, so the rates below do not depend
    // on a real clock.
    health.begin(0);
    // Before the first reading there is nothing to say, and the text is empty rather than a zero
    // rate.
    QCOMPARE(tunnelTrafficText(health), QString());
    // Builds a reading of a running tunnel. The order is handshake age, received, sent; swapping
    // the last two would swap the down and up figures in the last check.
    const auto reading = [](uint64_t handshakeAgeMs, uint64_t rx, uint64_t tx) {
      quorvane::protocol::StatsReading r;
      r.accelerating = true;
      r.stats = {handshakeAgeMs, rx, tx};
      return r;
    };
    // One reading has no earlier one to be compared with, so only the handshake age shows. 1500 ms
    // is cut to 1 second, not rounded to 2.
    health.record(reading(1500, 10'000, 10'000), 2000);
    QCOMPARE(tunnelTrafficText(health), QStringLiteral("握手 1 秒前"));
    // Both counters fall from 10,000 to 100, so the rate is left out. 125,000 ms is past a minute
    // and reads as 2 whole minutes.
    health.record(reading(125'000, 100, 100), 4000);
    QCOMPARE(tunnelTrafficText(health), QStringLiteral("握手 2 分钟前"));
    // The reading after the reset is the new base: received grows by 2148 - 100 = 2048 and sent by
    // 1124 - 100 = 1024 over 2 seconds, giving 1024 B/s down and 512 B/s up.
    health.record(reading(2000, 2148, 1124), 6000);
    QCOMPARE(tunnelTrafficText(health), QStringLiteral("↑ 512 B/s ↓ 1.0 KB/s · 握手 2 秒前"));
  }

  // Two rules are kept apart here: a score that is not a whole number within int range becomes the
  // default 100, while a whole number below 1 is raised to 1.
  void latencies_data() {
    QTest::addColumn<QJsonValue>("score");
    QTest::addColumn<int>("expected");
    QTest::newRow("whole number") << QJsonValue(38) << 38;
    // Undefined is what a lookup of an absent member returns. It is distinct from the JSON null in
    // the next row, and both must lead to the default.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 100;
    QTest::newRow("null") << QJsonValue() << 100;
    QTest::newRow("string") << QJsonValue(QStringLiteral("38")) << 100;
    QTest::newRow("fraction") << QJsonValue(37.5) << 100;
    QTest::newRow("zero") << QJsonValue(0) << 1;
    QTest::newRow("negative") << QJsonValue(-5) << 1;
    // 1e12 is whole but does not fit an int, so it takes the default instead of being cut to the
    // largest int or wrapping round.
    QTest::newRow("beyond int") << QJsonValue(1e12) << 100;
  }
  void latencies() {
    QFETCH(QJsonValue, score);
    QFETCH(int, expected);
    QCOMPARE(nodeLatencyMs(score), expected);
  }

  // The text is joined from the display name, the location code in capitals and a figure. A score
  // from the back end is marked as a reference value, and without one the text says that nothing
  // was measured.
  void nodeEntries() {
    const NodeEntry hk =
        nodeEntry(json(R"({"id":"n1","name":"Hong Kong Node 2","location":"hk","score":38})"));
    QCOMPARE(hk.id, QStringLiteral("n1"));
    QCOMPARE(hk.text, QStringLiteral("香港 节点 2 · HK · 参考 38 ms"));
    QCOMPARE(hk.displayName, QStringLiteral("香港 节点 2"));
    QCOMPARE(hk.locationCode, QStringLiteral("HK"));
    QCOMPARE(hk.latencyMs, 38);
    QVERIFY(hk.probeHost.isEmpty());

    // The blank name is replaced through the location, so the same member feeds both the first and
    // the second part of the text.
    QCOMPARE(nodeEntry(json(R"({"name":" ","location":"JP"})")).text,
             QStringLiteral("日本东京节点 · JP · 未测速"));
    QCOMPARE(nodeEntry(json(R"({"name":"","location":"xx"})")).text,
             QStringLiteral("智能加速节点 · XX · 未测速"));
    // No location: the part between the two separators is empty.
    QCOMPARE(nodeEntry(json(R"({"name":""})")).text, QStringLiteral("智能加速节点 ·  · 未测速"));
    // A name that looks like a placeholder is shown as it is.
    QCOMPARE(nodeEntry(json(R"({"name":"%2 %3","location":"hk","score":5})")).text,
             QStringLiteral("%2 %3 · HK · 参考 5 ms"));
  }

  // The figure follows this computer's echoes once there are any.
  void measuredNodeEntries_data() {
    // The number of echoes sent decides the form of the text: none sent shows the back end's
    // figure, some sent but none answered shows a timeout, and otherwise the median and the loss
    // are shown.
    QTest::addColumn<int>("sent");
    QTest::addColumn<QList<int>>("roundTripsUs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("latencyMs");
    // The median of the three is 12,100 µs, shown as 12 ms. The slow 30 ms echo does not move it,
    // whereas a mean would give nearly 18 ms.
    QTest::newRow("measured") << 3 << QList<int>{11'800, 12'100, 30'000}
                              << "香港 节点 2 · HK · 12 ms · 丢包 0%" << 12;
    // The median of 50 µs would come to 0 whole milliseconds, so it is raised to 1, the same lower
    // bound as for the back end's score.
    QTest::newRow("loopback, under a millisecond")
        << 3 << QList<int>{40, 60, 50} << "香港 节点 2 · HK · 1 ms · 丢包 0%" << 1;
    // Two of three echoes lost is 66.67 %, and the percentage is cut to 66, not rounded to 67.
    QTest::newRow("one echo of three")
        << 3 << QList<int>{25'000} << "香港 节点 2 · HK · 25 ms · 丢包 66%" << 25;
    // No answer: "超时"; the back end's figure stays the number handed on with a start.
    QTest::newRow("timeout") << 3 << QList<int>{} << "香港 节点 2 · HK · 超时" << 38;
    QTest::newRow("not measured yet") << 0 << QList<int>{} << "香港 节点 2 · HK · 参考 38 ms" << 38;
  }
  void measuredNodeEntries() {
    QFETCH(int, sent);
    QFETCH(QList<int>, roundTripsUs);
    QFETCH(QString, text);
    QFETCH(int, latencyMs);
    NodeMeasurement measured;
    measured.sent = sent;
    // The count of answers is taken from the list of times, so a row cannot contradict itself.
    measured.received = static_cast<int>(roundTripsUs.size());
    QList<std::chrono::microseconds> trips;
    for (int us : roundTripsUs) trips.append(std::chrono::microseconds(us));
    // The timeout and not-measured rows pass an empty list here, so the median must accept one.
    // The count of echoes, not the median, then selects the text.
    measured.median = medianRoundTrip(trips);
    // The probe host is written with spaces around it on purpose: the check below expects it
    // without them, so a padded value from the back end still gives a usable address.
    const NodeEntry entry =
        nodeEntry(json(R"({"id":"hk-2","name":"Hong Kong Node 2","location":"hk","score":38,)"
                       R"("probe_host":" 198.51.100.1 "})"),
                  &measured);
    QCOMPARE(entry.text, text);
    QCOMPARE(entry.latencyMs, latencyMs);
    QCOMPARE(entry.probeHost, QStringLiteral("198.51.100.1"));
  }

  // The mode in the finished document depends on the marker, on whether the session lists game
  // processes and on the mode the back end sent. Each row fixes one combination.
  void tunnelDocument_data() {
    QTest::addColumn<QJsonObject>("session");
    QTest::addColumn<bool>("marker");
    QTest::addColumn<QJsonValue>("routeMode");  // Undefined: absent
    const QJsonValue absent(QJsonValue::Undefined);
    // A non-empty process list without the marker makes the client choose process mode by itself,
    // although the session names no mode.
    QTest::newRow("processes, no marker")
        << json(R"({"game_processes":["cs2.exe"]})") << false << QJsonValue("process-beta");
    // With processes and no marker the client's choice wins, so the mode "full" from the back end
    // is overwritten rather than kept.
    QTest::newRow("back end mode replaced")
        << json(R"({"game_processes":["a.exe"],"route_mode":"full"})") << false
        << QJsonValue("process-beta");
    // The marker suppresses the client's own choice. No mode is put in its place, so the member
    // stays absent.
    QTest::newRow("marker keeps absence")
        << json(R"({"game_processes":["cs2.exe"]})") << true << absent;
    QTest::newRow("marker keeps back end mode")
        << json(R"({"game_processes":["cs2.exe"],"route_mode":"full"})") << true
        << QJsonValue("full");
    // With the marker set, process mode must not come in through the back end either. Other modes
    // still pass, as the row above shows.
    QTest::newRow("marker refuses the back end's process mode")
        << json(R"({"game_processes":["cs2.exe"],"route_mode":"process-beta"})") << true << absent;
    // An empty array names no process to route, so it does not switch process mode on.
    QTest::newRow("empty processes") << json(R"({"game_processes":[]})") << false << absent;
    // A string where an array is required counts as no process list, so the back end's mode goes
    // through unchanged.
    QTest::newRow("processes not an array")
        << json(R"({"game_processes":"cs2.exe","route_mode":"routed"})") << false
        << QJsonValue("routed");
    QTest::newRow("no processes") << json(R"({"assigned_ip":"10.0.0.2/32"})") << false << absent;
  }
  void tunnelDocument() {
    QFETCH(QJsonObject, session);
    QFETCH(bool, marker);
    QFETCH(QJsonValue, routeMode);
    // These two are added to every row's session: an identifier that must not reach the document,
    // and a key that must lose against the one passed in by the client.
    session.insert(QStringLiteral("session_id"), QStringLiteral("s-1"));
    session.insert(QStringLiteral("private_key"), QStringLiteral("stale"));

    const QJsonObject document = buildTunnelDocument(session, QStringLiteral("PRIV"), marker);
    QCOMPARE(document.value(QStringLiteral("private_key")).toString(), QStringLiteral("PRIV"));
    // Looking up an absent member returns Undefined, so rows that expect absence use Undefined as
    // well. A member present with null would not compare equal and would fail.
    QCOMPARE(document.value(QStringLiteral("route_mode")), routeMode);
    // Nothing else of the session goes in but what the service reads, as it was sent.
    const QStringList read = {QStringLiteral("assigned_ip"), QStringLiteral("game_processes")};
    // Walks the document rather than the session, so a member that should not be there is caught.
    // The key and the mode are skipped because their values may differ from the session's and are
    // checked above.
    for (const QString& name : document.keys()) {
      if (name == u"private_key" || name == u"route_mode") continue;
      QVERIFY2(read.contains(name), qPrintable(name));
      QCOMPARE(document.value(name), session.value(name));
    }
    QVERIFY(!document.contains(QStringLiteral("session_id")));
  }

  // A session that names the members the service reads in other places (nested, as values, in
  // longer names), or gives them in the wrong form, yields a document of the client's own key
  // and the well-formed members only.
  void tunnelDocumentTakesOnlyValidatedMembers() {
    // The stray mentions are placed so that a search through the raw text would find them,
    // including a value that contains the quoted member name once its escapes are read. Only a
    // lookup of top-level members picks the right values.
    const QJsonObject session =
        json(R"({"session_id":"s-9", "pa":"private_key", "pb":"QkFDS0VORC1LRVk=",)"
             R"("peer":{"private_key":"QkFDS0VORC1LRVk=","endpoint":"203.0.113.66:1",)"
             R"("allowed_ips":["0.0.0.0/0"]},)"
             R"("extra":[{"endpoint":"203.0.113.66:1"}, "allowed_ips", ["192.168.1.0/24"]],)"
             R"("private_key_backup":"QkFDS0VORC1LRVk=", "note":"\u0022private_key\u0022",)"
             R"("private_key":"QkFDS0VORC1LRVk=",)"
             R"("assigned_ip":"10.77.0.9/32", "endpoint":"198.51.100.1:51820",)"
             R"("server_public_key":"TY9jJNYpIAGsM7bnyVjY2w9o3T+MSrrLynT4qA6e9kg=",)"
             R"("allowed_ips":["203.0.113.0/24","2001:db8::/32"], "tunnel_probe_ip":"10.77.0.1",)"
             R"("egress_ip":"198.51.100.110", "rules_environment":"global-fallback"})");
    // Without this check a slip in the long literal would parse to an empty object and the test
    // would no longer try what it is meant to.
    QVERIFY(!session.isEmpty());
    const QString ownKey = QStringLiteral("OpFcB+5CuG0Z9CvAd45Tpg3pNJth+iyFTtcQs2jPlSo=");
    const QJsonObject document = buildTunnelDocument(session, ownKey, false);
    // The whole object is compared, so any extra member fails the test. The exit address and the
    // rules environment are well formed but still stay out, and no mode appears because the
    // session lists no processes.
    QCOMPARE(document, json(R"({"private_key":"OpFcB+5CuG0Z9CvAd45Tpg3pNJth+iyFTtcQs2jPlSo=",)"
                            R"("assigned_ip":"10.77.0.9/32", "endpoint":"198.51.100.1:51820",)"
                            R"("server_public_key":"TY9jJNYpIAGsM7bnyVjY2w9o3T+MSrrLynT4qA6e9kg=",)"
                            R"("allowed_ips":["203.0.113.0/24","2001:db8::/32"],)"
                            R"("tunnel_probe_ip":"10.77.0.1"})"));

    // Members without their form are left out, not mended; the service then refuses the start.
    const QJsonObject malformed =
        json(R"({"assigned_ip":"10.77.0.9", "endpoint":{"host":"198.51.100.1","port":51820},)"
             R"("server_public_key":"c2hvcnQ=", "allowed_ips":["203.0.113.0/24",7],)"
             R"("tunnel_probe_ip":"10.77.1", "game_processes":"cs2.exe"})");
    // Shows that the literal parsed, so that the nearly empty document below comes from the checks
    // on each member and not from a broken literal.
    QVERIFY(!malformed.isEmpty());
    // Each member fails its own check: an address without a prefix length, an endpoint given as an
    // object, a key of 8 characters instead of 44, a list with a number in it, a three-part
    // address and a process list given as text. One wrong entry drops the whole list of allowed
    // addresses.
    QCOMPARE(buildTunnelDocument(malformed, ownKey, false),
             json(R"({"private_key":"OpFcB+5CuG0Z9CvAd45Tpg3pNJth+iyFTtcQs2jPlSo="})"));
    // The marker is never overruled by the back end's mode.
    QVERIFY(!buildTunnelDocument(json(R"({"route_mode":"process-beta"})"), ownKey, true)
                 .contains(QStringLiteral("route_mode")));
  }

  // Only text of four decimal parts from 0 to 255, without leading zeros, is copied. Some address
  // parsers accept short forms or read a leading zero as octal, so the strict form keeps one text
  // from meaning two addresses.
  void tunnelProbeAddress_data() {
    QTest::addColumn<QJsonObject>("session");
    QTest::addColumn<QJsonValue>("copied");
    const QJsonValue absent(QJsonValue::Undefined);
    QTest::newRow("an address") << json(R"({"tunnel_probe_ip":"10.77.0.1"})")
                                << QJsonValue("10.77.0.1");
    QTest::newRow("none") << json("{}") << absent;
    // A host name is refused, since the member must already be an address and not something to
    // look up.
    QTest::newRow("a name") << json(R"({"tunnel_probe_ip":"node.test"})") << absent;
    QTest::newRow("short form") << json(R"({"tunnel_probe_ip":"10.1"})") << absent;
    QTest::newRow("leading zero") << json(R"({"tunnel_probe_ip":"10.77.0.01"})") << absent;
    QTest::newRow("beyond 255") << json(R"({"tunnel_probe_ip":"10.77.0.256"})") << absent;
    // A JSON number is refused by its type, without any attempt to read it as an address.
    QTest::newRow("a number") << json(R"({"tunnel_probe_ip":167772161})") << absent;
  }
  void tunnelProbeAddress() {
    QFETCH(QJsonObject, session);
    QFETCH(QJsonValue, copied);
    const QJsonObject document = buildTunnelDocument(session, QStringLiteral("PRIV"), false);
    QCOMPARE(document.value(QStringLiteral("tunnel_probe_ip")), copied);
  }

  // The mode in the tunnel document is looked at first, then the rules environment of the session.
  // Whatever matches neither gets the general split text.
  void acceleratingTexts() {
    const QString beta = QStringLiteral("正在加速 · 智能分流 Beta（仅游戏流量）");
    const QString global = QStringLiteral("正在加速 · 全局模式（全部 IPv4 流量经%1）");
    const QString split = QStringLiteral("正在加速 · 游戏分流模式");
    const QJsonObject fallback = json(R"({"rules_environment":"global-fallback"})");
    const QString hk = QStringLiteral("香港 节点 2");
    // Process mode wins even though the session also reports the global fallback. With the order
    // reversed, the user would read that all traffic is routed while only the game's is.
    QCOMPARE(acceleratingStatusText(json(R"({"route_mode":"process-beta"})"), fallback, hk, "HK"),
             beta);
    // With no mode in the document, the global fallback alone is enough for the global text, which
    // then carries the node's name.
    QCOMPARE(acceleratingStatusText(json("{}"), fallback, hk, "HK"), global.arg(hk));
    // The global text names the node in use: its location code, else a general word.
    QCOMPARE(acceleratingStatusText(json("{}"), fallback, "", "JP"), global.arg("JP"));
    QCOMPARE(acceleratingStatusText(json("{}"), fallback, "", ""), global.arg("加速节点"));
    // The mode is compared exactly. Different capitals are not process mode, and without the
    // fallback the split text remains.
    QCOMPARE(acceleratingStatusText(json(R"({"route_mode":"Process-Beta"})"), json("{}"), hk, "HK"),
             split);
    QCOMPARE(acceleratingStatusText(json("{}"), json(R"({"rules_environment":"cn"})"), hk, "HK"),
             split);
  }

  // An empty name gives a general word and an empty address says that one is being assigned. An
  // empty location is left out together with its separator, unlike in a node entry, where both
  // separators stay.
  void routeCards() {
    QCOMPARE(connectedRouteCardText("香港 节点 2", "HK", "203.0.113.7"),
             QStringLiteral("当前节点：香港 节点 2 · HK · 加速 IP：203.0.113.7"));
    QCOMPARE(connectedRouteCardText("", "", ""),
             QStringLiteral("当前节点：智能节点 · 加速 IP：分配中"));
    // Values that contain placeholders must come out unchanged. Filling the template one argument
    // at a time would put the location into the "%2" of the name.
    QCOMPARE(connectedRouteCardText("n%2", "%3", ""),
             QStringLiteral("当前节点：n%2 · %3 · 加速 IP：分配中"));
  }

  void recentList_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QStringList>("after");
    // Eight entries is the length the list is cut to, so this one is exactly full.
    const QStringList eight{"a", "b", "c", "d", "e", "f", "g", "h"};
    QTest::newRow("empty") << QStringList{} << "cs2" << QStringList{"cs2"};
    // The new game goes in front and the last entry, "h", falls off the end.
    QTest::newRow("full list drops the oldest")
        << eight << "cs2" << QStringList{"cs2", "a", "b", "c", "d", "e", "f", "g"};
    QTest::newRow("moves to the front")
        << eight << "e" << QStringList{"e", "a", "b", "c", "d", "f", "g", "h"};
    // Every earlier occurrence is removed, not just the first, so a stored list that already holds
    // duplicates is repaired when a game is added.
    QTest::newRow("duplicates removed")
        << QStringList{"a", "cs2", "b", "cs2", "cs2"} << "cs2" << QStringList{"cs2", "a", "b"};
    // "a" is taken out and put back in front, then the ten entries are cut to eight, so "i" and
    // "j" go even though no new game came in.
    QTest::newRow("over-long list cut") << eight + QStringList{"i", "j"} << "a"
                                        << QStringList{"a", "b", "c", "d", "e", "f", "g", "h"};
    // An empty slug means that no game is selected. The list is returned as it was, without an
    // empty entry in front.
    QTest::newRow("no game chosen") << QStringList{"a"} << "" << QStringList{"a"};
  }
  void recentList() {
    QFETCH(QStringList, before);
    QFETCH(QString, slug);
    QFETCH(QStringList, after);
    QCOMPARE(withRecentGame(before, slug), after);
  }

  void coverColoursComeFromTheSlugHash() {
    for (const QString& slug : {QStringLiteral("cs2"), QStringLiteral("indie-racer"), QString()}) {
      // The fixed seed 0 makes the hash the same in each run, where Qt's own seed can differ
      // between processes. Without it a game's painted cover could change colour at every start.
      const quint32 h = quint32(qHash(slug, 0));
      const CoverColors colors = coverColors(slug);
      QCOMPARE(colors.first, QColor::fromHsv(int(h % 360), 175, 150));
      // The sum stays within 32 bits and wraps: a hash of 4294967290 plus 55 becomes 49, which
      // gives hue 49. Wider arithmetic would give another hue for hashes this close to the limit.
      QCOMPARE(colors.second, QColor::fromHsv(int(quint32(h + 55u) % 360), 210, 70));
      QCOMPARE(colors.first.alpha(), 255);
    }
  }

  void cropRectangles() {
    // The argument is the size after scaling. 240 - 150 leaves 90 surplus rows, split evenly, so
    // the cut starts at row 45.
    QCOMPARE(coverCropRect(QSize(240, 240)), QRect(0, 45, 240, 150));   // from 300 x 300
    QCOMPARE(coverCropRect(QSize(480, 150)), QRect(120, 0, 240, 150));  // 480 x 150 as it is
    QCOMPARE(coverCropRect(QSize(240, 150)), QRect(0, 0, 240, 150));
    QCOMPARE(coverCropRect(QSize(241, 151)), QRect(0, 0, 240, 150));  // halves round down
    // The halved difference would be negative here and is held at 0. The rectangle keeps the full
    // cover size even though the picture is smaller.
    QCOMPARE(coverCropRect(QSize(100, 100)), QRect(0, 0, 240, 150));  // never below 0
  }

  void widePictureIsCutFromTheMiddle() {
    // The picture already has the cover's height and more than its width, so no scaling takes
    // place and pixels can be compared exactly.
    QImage wide(480, 150, QImage::Format_RGB32);
    for (int x = 0; x < 480; ++x) {
      for (int y = 0; y < 150; ++y) wide.setPixel(x, y, qRgb(x / 2, 0, 255 - x / 2));
    }
    const QImage cover = croppedCover(wide);
    QCOMPARE(cover.size(), QSize(240, 150));
    // The cut starts at column (480 - 240) / 2 = 120. Neighbouring columns share a colour because
    // of the division by 2, so this check catches a shift to the left and the next one, at column
    // 359, a shift to the right.
    QCOMPARE(QColor(cover.pixel(0, 75)), QColor(wide.pixel(120, 75)));
    QCOMPARE(QColor(cover.pixel(239, 75)), QColor(wide.pixel(359, 75)));
  }

  void squarePictureLosesTopAndBottom() {
    // Green bands at the top and bottom fall outside rows 45 to 194 of the 240 x 240 scaling.
    QImage square(300, 300, QImage::Format_RGB32);
    // Scaling 300 to 240 shrinks by 0.8, so the bands end up in rows 0 to 39 and 200 to 239. That
    // leaves at least five rows between them and the part that is kept, room for the blur that
    // smooth scaling adds at the edges.
    square.fill(Qt::gray);
    QPainter painter(&square);
    painter.fillRect(0, 0, 300, 50, Qt::green);
    painter.fillRect(0, 250, 300, 50, Qt::green);
    // Painting is finished before the image is read, so that all of it is in the image and no
    // painter is active on it.
    painter.end();
    const QImage cover = croppedCover(square);
    QCOMPARE(cover.size(), QSize(240, 150));
    // Samples every fifth row of the middle column. The wider tolerance of 8 allows for small
    // colour changes from scaling but not for green.
    for (int y = 0; y < 150; y += 5)
      QVERIFY2(closeTo(cover.pixelColor(120, y), Qt::gray, 8), qPrintable(QString::number(y)));
  }

  void paintedCoverFollowsTheGradient() {
    const QImage cover = paintedCover(QStringLiteral("Indie Racer"), QStringLiteral("indie-racer"));
    QCOMPARE(cover.size(), QSize(240, 150));
    const CoverColors colors = coverColors(QStringLiteral("indie-racer"));
    // The corners are compared because the gradient starts and ends there and the painted
    // characters do not reach them.
    QVERIFY(closeTo(cover.pixelColor(0, 0), colors.first));
    QVERIFY(closeTo(cover.pixelColor(239, 149), colors.second, 4));
    // Only the first four characters are painted, so a longer name changes nothing.
    QCOMPARE(paintedCover(QStringLiteral("Indie Racer"), QStringLiteral("x")),
             paintedCover(QStringLiteral("Indie"), QStringLiteral("x")));
    // Same slug and so the same gradient, but another first letter. This shows that the name is
    // painted at all; without it the comparison above would also hold for a cover with no text.
    QVERIFY(paintedCover(QStringLiteral("Indie"), QStringLiteral("x")) !=
            paintedCover(QStringLiteral("Endie"), QStringLiteral("x")));
  }

  void picturesShipForTheCatalogue() {
    for (const char* slug : {"a-way-out", "yugioh-master-duel", "vrchat", "apex-legends", "cs2",
                             "gta5-enhanced", "war-thunder-international", "goose-goose-duck",
                             "call-of-duty", "pubg", "repo", "naraka-bladepoint", "delta-force"}) {
      const QImage picture(QStringLiteral(":/branding/assets/games/%1.jpg").arg(slug));
      // The slug is the failure message, so a missing picture is named directly.
      QVERIFY2(!picture.isNull(), slug);
      // The name is a dummy: with a picture for the slug, the name must have no effect on the
      // tile.
      const QImage tile = gameCover(QStringLiteral("x"), slug).pixmap(kCoverSize).toImage();
      QCOMPARE(tile.size(), kCoverSize);
      // Image comparison also takes the pixel format into account, so both sides are brought to
      // the same one. Otherwise equal pictures could count as different.
      QCOMPARE(tile.convertToFormat(QImage::Format_RGB32),
               croppedCover(picture).convertToFormat(QImage::Format_RGB32));
    }
    QVERIFY(!QImage(QStringLiteral(":/branding/assets/velmorante-logo.png")).isNull());
    QVERIFY(!QImage(QStringLiteral(":/branding/assets/velmorante-tray.png")).isNull());
    // Without a picture the cover is painted.
    QCOMPARE(gameCover(QStringLiteral("Indie Racer"), QStringLiteral("indie-racer"))
                 .pixmap(kCoverSize)
                 .toImage()
                 .convertToFormat(QImage::Format_ARGB32_Premultiplied),
             paintedCover(QStringLiteral("Indie Racer"), QStringLiteral("indie-racer")));
  }

  // Pins the Steam address for each slug. A wrong number would start another game without any
  // error, so a changed entry has to be changed here as well.
  void launchTable_data() {
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("url");  // empty: no entry
    QTest::newRow("cs2") << "cs2"
                         << "steam://rungameid/730";
    QTest::newRow("pubg") << "pubg"
                          << "steam://rungameid/578080";
    QTest::newRow("apex") << "apex-legends"
                          << "steam://rungameid/1172470";
    QTest::newRow("delta") << "delta-force"
                           << "steam://rungameid/2507950";
    QTest::newRow("repo") << "repo"
                          << "steam://rungameid/3241660";
    QTest::newRow("vrchat") << "vrchat"
                            << "steam://rungameid/438100";
    QTest::newRow("war thunder") << "war-thunder-international"
                                 << "steam://rungameid/236390";
    QTest::newRow("master duel") << "yugioh-master-duel"
                                 << "steam://rungameid/1449850";
    QTest::newRow("goose") << "goose-goose-duck"
                           << "steam://rungameid/1568590";
    QTest::newRow("naraka") << "naraka-bladepoint"
                            << "steam://rungameid/1203220";
    QTest::newRow("a way out") << "a-way-out"
                               << "steam://rungameid/1222700";
    QTest::newRow("call of duty") << "call-of-duty"
                                  << "steam://rungameid/1938090";
    // A game can have a cover picture and still no launch entry. The two tables are independent,
    // and callers must handle the missing address.
    QTest::newRow("cover but no entry") << "gta5-enhanced"
                                        << "";
    // Slugs are looked up exactly, unlike in the search, where letter case does not matter.
    QTest::newRow("case-sensitive") << "CS2"
                                    << "";
    QTest::newRow("empty") << ""
                           << "";
  }
  void launchTable() {
    QFETCH(QString, slug);
    QFETCH(QString, url);
    const std::optional<QUrl> found = steamLaunchUrl(slug);
    // An unknown slug must give no value at all, not an empty address, so presence is checked
    // before the content.
    QCOMPARE(found.has_value(), !url.isEmpty());
    if (found) QCOMPARE(found->toString(), url);
  }

  void search_data() {
    // Against the development back end's own catalogue: what players type finds their game.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("slug") << "cs2" << QStringList{"cs2"};
    QTest::newRow("slug, other case, spaces") << " PUBG " << QStringList{"pubg"};
    QTest::newRow("chinese name") << "绝地" << QStringList{"pubg"};
    // The word appears only in the English name, so this row fails if that name is not searched.
    QTest::newRow("english name only") << "battlegrounds" << QStringList{"pubg"};
    QTest::newRow("english name, case")
        << "war THUNDER" << QStringList{"war-thunder-international"};
    QTest::newRow("chinese name part") << "国际服" << QStringList{"war-thunder-international"};
    QTest::newRow("shared word") << "duel" << QStringList{"yugioh-master-duel"};
    // A part of a word is enough for a match, and the row also shows that "del" does not hit
    // "duel".
    QTest::newRow("several") << "del" << QStringList{"delta-force"};
    QTest::newRow("no result") << "minecraft" << QStringList{};
    // Typed spaces are trimmed to nothing, and nothing typed means no restriction. The star stands
    // for the whole catalogue, so this row need not be changed when a game is added.
    QTest::newRow("empty shows all") << "   " << QStringList{"*"};
  }
  void search() {
    QFETCH(QString, typed);
    QFETCH(QStringList, found);
    // The path comes from a macro set by the build, so the file is found whatever the working
    // directory is.
    QFile file(QStringLiteral(QUORVANE_SAMPLE_DATA));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray games = QJsonDocument::fromJson(file.readAll())["games"].toArray();
    // Guards against an empty or shortened catalogue, with which the row without results and the
    // row showing all games would pass without testing anything.
    QVERIFY(games.size() >= 13);
    QStringList matched;
    for (const QJsonValue& value : games) {
      const QJsonObject game = value.toObject();
      // The fields are filled by position: name, slug, English name. A game without an English
      // name gives an empty string, which must not count as a match.
      const GameNames names{game["name"].toString(), game["slug"].toString(),
                            game["name_en"].toString()};
      // Slugs are collected in catalogue order, so a row that expects several games would have to
      // list them in that order.
      if (gameMatchesSearch(names, typed)) matched.append(names.slug);
    }
    if (found == QStringList{"*"})
      QCOMPARE(matched.size(), games.size());
    else
      QCOMPARE(matched, found);
  }

  void searchWithoutEnglishName() {
    // The English name is optional: a catalogue without one still searches name and slug.
    const GameNames game{QStringLiteral("绝地求生"), QStringLiteral("pubg"), QString()};
    QVERIFY(gameMatchesSearch(game, QStringLiteral("绝地")));
    QVERIFY(gameMatchesSearch(game, QStringLiteral("Pub")));
    QVERIFY(!gameMatchesSearch(game, QStringLiteral("battlegrounds")));
  }

  void recentFilter() {
    const QStringList recent{"cs2", "pubg"};
    const GameNames cs2{QStringLiteral("Counter-Strike 2"), QStringLiteral("cs2"), QString()};
    // A game must be in the recent list and also match the search text. Empty text restricts
    // nothing, so here the list alone decides.
    QVERIFY(gameMatchesRecent(cs2, "", recent));
    QVERIFY(gameMatchesRecent(cs2, "CS2", recent));
    // The text names another game in the recent list, but this game does not contain it. Being
    // recent does not override the search.
    QVERIFY(!gameMatchesRecent(cs2, "pubg", recent));
    QVERIFY(!gameMatchesRecent({"Apex Legends", "apex-legends", {}}, "", recent));
    QVERIFY(!gameMatchesRecent({"CS2", "CS2", {}}, "", recent));  // slugs compare exactly
    // With an empty recent list no game passes, even when nothing is typed.
    QVERIFY(!gameMatchesRecent(cs2, "", {}));
  }

  void initialSize_data() {
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("size");
    // The screen has room to spare, so both sides stop at the upper limit of 1240 x 780.
    QTest::newRow("1920x1080 less taskbar") << QSize(1920, 1040) << QSize(1240, 780);
    // The height becomes 728 - 40 = 688, leaving room for the frame, while the width of 1366 - 16
    // = 1350 is still cut to 1240.
    QTest::newRow("1366x768 less taskbar") << QSize(1366, 728) << QSize(1240, 688);
    QTest::newRow("1366x768 at 125 %") << QSize(1093, 582) << QSize(1077, 542);
    QTest::newRow("1024x640 at 150 %") << QSize(682, 426) << QSize(666, 386);
    // Less the frame, 584 x 360 would remain, which is below the minimum. The minimum wins, so on
    // such a screen the window is larger than the space available.
    QTest::newRow("smaller than the minimum") << QSize(600, 400) << QSize(660, 380);
  }
  void initialSize() {
    QFETCH(QSize, available);
    QFETCH(QSize, size);
    QCOMPARE(initialWindowSize(available), size);
    // With the window frame, inside a 1024 x 640 screen at 150 %.
    QVERIFY(kMinimumWindowSize.width() + kWindowFrameAllowance.width() <= 682);
    // 640 / 1.5 is 426 whole units, and 380 + 40 = 420 fits. Raising the minimum height by more
    // than 6 would push the window off that screen.
    QVERIFY(kMinimumWindowSize.height() + kWindowFrameAllowance.height() <= 426);
  }

  void phraseLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("widthInChars");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("fits") << "正在加速" << 10 << QStringList{"正在加速"};
    QTest::newRow("meant line break")
        << "加速节点\n等待匹配" << 10 << QStringList{"加速节点", "等待匹配"};
    // The separator marks a place to break and belongs to neither line. It disappears at the break
    // and is not carried over to the start of the next line.
    QTest::newRow("breaks at the separator, which goes")
        << "当前节点：香港二号 · 加速 IP：分配中" << 10
        << QStringList{"当前节点：香港二号", "加速 IP：分配中"};
    // The first part is exactly nine characters with its comma, so the punctuation stays at the
    // end of its line. The ellipsis at the end belongs to the text itself and does not count as
    // cut.
    QTest::newRow("breaks after punctuation") << "本地隧道启动失败，正在撤销会话…" << 9
                                              << QStringList{"本地隧道启动失败，", "正在撤销会话…"};
    QTest::newRow("a number or a Latin word stays with its Chinese word")
        << "会员状态：正式会员 · 剩余 365 天" << 15
        << QStringList{"会员状态：正式会员", "剩余 365 天"};
    // "Counter Strike" has 14 characters but fits a width of 10 because Latin letters are narrower
    // than a Chinese character. Widths are measured, not counted.
    QTest::newRow("Latin words break at spaces")
        << "Counter Strike Global" << 10 << QStringList{"Counter Strike", "Global"};
    // A single word has no place to break, so it is cut and ended with an ellipsis that itself has
    // to fit the width.
    QTest::newRow("a Latin word too long is elided")
        << "service_not_running_for_long" << 6 << QStringList{"service_…"};
    // The part after the comma has 11 characters and fits no line of 8, so it does not get a line
    // to itself. It fills the two places left on the first line, then a full line of 8, and the
    // last character stands alone.
    QTest::newRow("a Chinese phrase no line holds breaks between characters, from the line's end")
        << "服务未运行，请以管理员身份重新安装" << 8
        << QStringList{"服务未运行，请以", "管理员身份重新安", "装"};
  }
  void phraseLines() {
    QFETCH(QString, text);
    QFETCH(int, widthInChars);
    QFETCH(QStringList, lines);
    // A monospaced CJK measure: every character one em, a space or dot less.
    QFont font(QStringLiteral("WenQuanYi Micro Hei Mono"));
    // A size in pixels does not depend on the screen's resolution. The expected breaks still rest
    // on this font's widths, so a substitute font could give others.
    font.setPixelSize(20);
    const QFontMetrics metrics(font);
    const int em = metrics.horizontalAdvance(QStringLiteral("游"));
    bool elided = false;
    const QStringList fitted = PhraseLabel::fittedLines(text, metrics, widthInChars * em, &elided);
    QCOMPARE(fitted, lines);
    // The flag must report only an ellipsis that the fitting added. Texts that end in one of their
    // own are excluded, otherwise the row that ends in one would expect a cut that did not happen.
    QCOMPARE(elided,
             lines.join(QString()).contains(QChar(0x2026)) && !text.endsWith(QChar(0x2026)));
    // No line ever runs past the width, and no Chinese word is cut between lines.
    for (const QString& line : fitted)
      QVERIFY(metrics.horizontalAdvance(line) <= widthInChars * em);
  }

  // Fixed slots: a line takes exactly its slot whatever its text, empty or absent lines keep
  // theirs, and what does not fit ends in an ellipsis.
  void phraseSlots_data() {
    // One number for each line of the text: 2 reserves exactly two shown lines, and 0 lets the
    // line wrap into as many as it needs.
    QTest::addColumn<QList<int>>("lineSlots");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("short status keeps two lines")
        << QList<int>{2} << "当前未加速" << QStringList{"当前未加速", ""};
    // The second line is the last one in the slot, so the rest is dropped there. Nine characters
    // and the ellipsis fill the width of 10 exactly.
    QTest::newRow("long status cut in its second line")
        << QList<int>{2} << "本地隧道启动失败：后台加速服务未运行 · 服务代码缺失"
        << QStringList{"本地隧道启动失败：", "后台加速服务未运行…"};
    // The text has only one line, but the second slot is still filled with two empty ones. The
    // label keeps its height when the traffic line arrives later.
    QTest::newRow("traffic line reserved before it arrives")
        << QList<int>{0, 2} << "当前节点：香港二号" << QStringList{"当前节点：香港二号", "", ""};
    QTest::newRow("route wraps freely, traffic in its two lines")
        << QList<int>{0, 2} << "当前节点：香港二号 · 加速 IP：分配中\n上行 12 · 下行 45"
        << QStringList{"当前节点：香港二号", "加速 IP：分配中", "上行 12 · 下行 45", ""};
    // The third line has no slot and behaves like one with 0. Its 14 characters break after the
    // comma, while the second line is still padded to its two.
    QTest::newRow("a line beyond the slots takes what it needs")
        << QList<int>{0, 2} << "甲\n乙\n请先停止加速，再选择其他节点"
        << QStringList{"甲", "乙", "", "请先停止加速，", "再选择其他节点"};
  }
  void phraseSlots() {
    QFETCH(QList<int>, lineSlots);
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QFont font(QStringLiteral("WenQuanYi Micro Hei Mono"));
    font.setPixelSize(20);
    PhraseLabel label(text);
    label.setFont(font);
    label.setLineSlots(lineSlots);
    const int em = QFontMetrics(font).horizontalAdvance(QStringLiteral("游"));
    bool elided = false;
    QCOMPARE(label.shownLines(10 * em, &elided), lines);
    // No text in the table has an ellipsis of its own, so any that is shown was added by the cut.
    QCOMPARE(elided, lines.join(QString()).contains(QChar(0x2026)));
  }

  // The text is split at the full-width colon, into a reason to show and a technical detail.
  // Without that colon the whole text is the reason and the detail stays empty; a comma does not
  // split it.
  void updateFailureTexts() {
    const UpdateFailureText network =
        splitUpdateFailure(QStringLiteral("更新下载失败：Host update.invalid not found"));
    QCOMPARE(network.reason, QStringLiteral("更新下载失败"));
    QCOMPARE(network.detail, QStringLiteral("Host update.invalid not found"));
    const UpdateFailureText digest =
        splitUpdateFailure(QStringLiteral("更新文件校验失败，已停止安装"));
    QCOMPARE(digest.reason, QStringLiteral("更新文件校验失败，已停止安装"));
    QVERIFY(digest.detail.isEmpty());
  }

  // Days are counted as midnights between two UTC dates, not as spans of 24 hours.
  void daysLeft_data() {
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("expires");
    QTest::addColumn<int>("days");
    QTest::newRow("ten days") << "2025-01-01T08:00:00Z"
                              << "2025-01-11T08:00:00Z" << 10;
    // Only two hours remain, but one midnight lies between the times, so this counts as 1.
    QTest::newRow("one midnight in two hours") << "2025-01-10T23:00:00Z"
                                               << "2025-01-11T01:00:00Z" << 1;
    // Twenty-two hours remain but no midnight lies between the times, so this counts as 0.
    QTest::newRow("same day") << "2025-01-10T01:00:00Z"
                              << "2025-01-10T23:00:00Z" << 0;
    // 07:00 at +08:00 is 23:00 UTC on the previous day, the same date as now. Taking the date as
    // written would give 1.
    QTest::newRow("offset is taken to UTC") << "2025-01-10T01:00:00Z"
                                            << "2025-01-11T07:00:00+08:00" << 0;
    QTest::newRow("past is zero, never negative") << "2025-01-10T00:00:00Z"
                                                  << "2025-01-01T00:00:00Z" << 0;
    QTest::newRow("unparseable") << "2025-01-10T00:00:00Z"
                                 << "soon" << 0;
  }
  void daysLeft() {
    QFETCH(QString, now);
    QFETCH(QString, expires);
    QFETCH(int, days);
    QCOMPARE(membershipDaysLeft(QDateTime::fromString(now, Qt::ISODate),
                                QDateTime::fromString(expires, Qt::ISODate)),
             days);
  }

  void membershipTexts_data() {
    QTest::addColumn<QJsonObject>("profile");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("expiry");
    QTest::addColumn<bool>("active");
    // Times are shown in local time; the test process runs in UTC.
    const auto member = [](const char* membership) {
      // The literal is joined with a byte array, and the temporary that holds the joined text
      // lives until the parse returns, so the pointer passed on stays valid.
      return json(
          (R"({"account":"a@b.c","membership":)" + QByteArray(membership) + "}").constData());
    };
    QTest::newRow("trial")
        << member(R"({"active":true,"kind":"trial","expires_at":"2025-01-11T08:30:00Z"})")
        << "会员状态：试用会员 · 剩余 10 天"
        << "到期时间：2025-01-11 08:30" << true;
    // 40 hours are left from the fixed time, and the two midnights in between make it 2 days.
    QTest::newRow("grant")
        << member(R"({"active":true,"kind":"grant","expires_at":"2025-01-03T00:00:00Z"})")
        << "会员状态：赠送会员 · 剩余 2 天"
        << "到期时间：2025-01-03 00:00" << true;
    QTest::newRow("any other kind")
        << member(R"({"active":true,"kind":"vip","expires_at":"2025-02-01T00:00:00Z"})")
        << "会员状态：正式会员 · 剩余 31 天"
        << "到期时间：2025-02-01 00:00" << true;
    // The back end's active flag decides, not the date, so the membership stays active with 0
    // days. The kind is matched exactly, so "Trial" with a capital falls to the regular membership
    // text.
    QTest::newRow("active but past")
        << member(R"({"active":true,"kind":"Trial","expires_at":"2024-12-01T00:00:00Z"})")
        << "会员状态：正式会员 · 剩余 0 天"
        << "到期时间：2024-12-01 00:00" << true;
    // An unreadable date must not take the membership away. The days fall to 0 and the date to
    // dashes, while the status stays active.
    QTest::newRow("active, date unreadable")
        << member(R"({"active":true,"kind":"trial","expires_at":"later"})")
        << "会员状态：试用会员 · 剩余 0 天"
        << "到期时间：--" << true;
    // An inactive membership shows no days and no kind, but its date still appears so that the
    // user can see when it ended.
    QTest::newRow("inactive with a date")
        << member(R"({"active":false,"kind":"trial","expires_at":"2024-12-29T06:05:00Z"})")
        << "会员状态：未开通或已过期"
        << "到期时间：2024-12-29 06:05" << false;
    QTest::newRow("inactive without a date")
        << member(R"({"active":false,"kind":"none"})") << "会员状态：未开通或已过期"
        << "到期时间：--" << false;
    // A profile without a membership object reads just like an inactive one without a date.
    QTest::newRow("no membership") << json(R"({"account":"a@b.c"})") << "会员状态：未开通或已过期"
                                   << "到期时间：--" << false;
  }
  void membershipTexts() {
    QFETCH(QJsonObject, profile);
    QFETCH(QString, status);
    QFETCH(QString, expiry);
    QFETCH(bool, active);
    // The current time is passed in, which keeps the day counts in the table fixed whatever day
    // the tests run.
    const MembershipView view =
        membershipView(profile, QDateTime::fromString("2025-01-01T08:00:00Z", Qt::ISODate));
    QCOMPARE(view.account, QStringLiteral("a@b.c"));
    QCOMPARE(view.statusText, status);
    QCOMPARE(view.expiryText, expiry);
    QCOMPARE(view.active, active);
  }

  void serviceAnswers_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("value");  // the state or the error code
    using K = ServiceAnswer::Kind;
    QTest::newRow("accelerating") << QByteArray(R"({"state":"accelerating"})") << int(K::State)
                                  << "accelerating";
    QTest::newRow("idle") << QByteArray(R"({"state":"idle"})") << int(K::State) << "idle";
    QTest::newRow("spaces") << QByteArray(R"( { "state" : "idle" } )") << int(K::State) << "idle";
    // The state is handed on as it was sent, without a check against the known words. Whoever
    // compares it must expect unknown values.
    QTest::newRow("unknown state") << QByteArray(R"({"state":"Idle"})") << int(K::State) << "Idle";
    // The words alone, or inside another member, are no answer.
    QTest::newRow("words") << QByteArray(R"("accelerating" "idle")") << int(K::Other) << "";
    QTest::newRow("other member") << QByteArray(R"({"note":"accelerating"})") << int(K::Other)
                                  << "";
    // A state that is not text makes the answer unusable instead of being turned into the text
    // "1".
    QTest::newRow("state not text") << QByteArray(R"({"state":1})") << int(K::Other) << "";
    QTest::newRow("error") << QByteArray(R"({"error":"tunnel_already_running"})") << int(K::Error)
                           << "tunnel_already_running";
    // An error takes precedence when both are present, so a failed request cannot be read as a
    // running tunnel.
    QTest::newRow("error wins") << QByteArray(R"({"state":"accelerating","error":"x_5"})")
                                << int(K::Error) << "x_5";
    QTest::newRow("empty") << QByteArray() << int(K::Other) << "";
  }
  void serviceAnswers() {
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(QString, value);
    const ServiceAnswer answer = parseServiceAnswer(body);
    QCOMPARE(int(answer.kind), kind);
    // For answers of the remaining kind the state must be empty, so no half-read value is left for
    // a caller to use by mistake.
    QCOMPARE(answer.kind == ServiceAnswer::Kind::Error ? answer.errorCode : answer.state, value);
  }

  void serviceFailureTexts_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("display");
    QTest::newRow("plain code")
        << "tunnel_already_running"
        << "已有其他程序的加速隧道在运行，请先关闭其他加速程序（tunnel_already_running）";
    // Some codes end in a number that varies. The text is found by the part before it, while the
    // full code with its number stays in the brackets.
    QTest::newRow("numbered code")
        << "create_adapter_failed_5"
        << "无法创建加速虚拟网卡，请以管理员身份重新安装或重启加速服务（create_adapter_failed_5）";
    // The family of numbered codes needs at least one digit after its prefix, and only digits.
    // Anything else falls back to the general text, still with the code as received.
    QTest::newRow("number required") << "create_adapter_failed_"
                                     << "服务拒绝了请求，请稍后重试（create_adapter_failed_）";
    QTest::newRow("digits only after it")
        << "create_adapter_failed_5x"
        << "服务拒绝了请求，请稍后重试（create_adapter_failed_5x）";
    // A code that takes no number does not match with one added, so a prefix alone is not enough
    // to pick a text.
    QTest::newRow("no number on a plain code")
        << "invalid_endpoint_5"
        << "服务拒绝了请求，请稍后重试（invalid_endpoint_5）";
    QTest::newRow("access denied") << "access_denied"
                                   << "加速服务拒绝了当前用户的请求（access_denied）";
    QTest::newRow("unknown") << "something_new"
                             << "服务拒绝了请求，请稍后重试（something_new）";
    QTest::newRow("none") << ""
                          << "服务拒绝了请求，请稍后重试（no_code）";
  }
  void serviceFailureTexts() {
    QFETCH(QString, code);
    QFETCH(QString, display);
    QCOMPARE(describeServiceError(code).display(), display);
  }

  void everyServiceErrorHasItsOwnText() {
    // Every code the service can send reads as something more telling than the general text,
    // numbered codes with any number after them.
    const QString general = describeServiceError(QStringLiteral("unknown")).text;
    // Runs over the shared list of codes, so a code added there without a text of its own fails
    // here and is named in the message.
    for (const std::string_view known : quorvane::protocol::error_code::kAll) {
      QString code = QString::fromLatin1(known.data(), qsizetype(known.size()));
      // A code that ends in an underscore expects a number. The one added is above 2147483647, so
      // reading it into a signed 32-bit integer would not work.
      if (code.endsWith(u'_')) code += QStringLiteral("2150760457");
      const ServiceFailure failure = describeServiceError(code);
      QVERIFY2(failure.text != general, qPrintable(code));
      QCOMPARE(failure.code, code);
    }
    // This list is written out by hand. A new fault is tested only once it is added here.
    const ServiceFault faults[] = {ServiceFault::NotRunning,      ServiceFault::ServerNotTrusted,
                                   ServiceFault::SendFailed,      ServiceFault::MalformedResponse,
                                   ServiceFault::BodyUnread,      ServiceFault::Timeout,
                                   ServiceFault::ConnectionClosed};
    // The set drops duplicates, so the size check after the loop fails when two faults share a
    // code and could not be told apart in a report.
    QSet<QString> codes;
    for (const ServiceFault fault : faults) {
      const ServiceFailure failure = describeServiceFault(fault);
      QVERIFY(failure.text != general);
      codes.insert(failure.code);
    }
    QCOMPARE(codes.size(), int(std::size(faults)));
    // Each text ends with what the user can do about it.
    QCOMPARE(describeServiceFault(ServiceFault::NotRunning).text,
             QStringLiteral("后台加速服务未运行，请以管理员身份重新安装或重启加速服务"));
    QCOMPARE(describeServiceFault(ServiceFault::Timeout).text,
             QStringLiteral("等待加速服务响应超时，请以管理员身份重新安装或重启加速服务"));
    QCOMPARE(describeServiceFault(ServiceFault::ConnectionClosed).text,
             QStringLiteral("加速服务中途关闭了连接，请稍后重试"));
  }

  void downloadProgress() {
    const auto text = [](qlonglong received, qlonglong total) {
      return downloadProgressText(received, total).value_or(QStringLiteral("(unchanged)"));
    };
    QCOMPARE(text(512, 2048), QStringLiteral("正在下载更新：25%"));
    // The percentage is cut, not rounded up, so 100 % appears only once everything has arrived.
    QCOMPARE(text(1, 3), QStringLiteral("正在下载更新：33%"));
    QCOMPARE(text(2048, 2048), QStringLiteral("正在下载更新：100%"));
    // Both sizes, and even more their product with 100, exceed 32 bits, so the calculation has to
    // be done in a wider type.
    QCOMPARE(text(3'000'000'000LL, 6'000'000'000LL), QStringLiteral("正在下载更新：50%"));
    // With a total of 0 there is nothing to divide by. The next line covers -1, which Qt's network
    // replies report when the size is not known.
    QCOMPARE(text(512, 0), QStringLiteral("(unchanged)"));
    QCOMPARE(text(512, -1), QStringLiteral("(unchanged)"));
  }

  void styleSheetRulesInOrder() {
    // Later rules win where they overlap, so the order is part of the sheet.
    const QStringList expected{"QMainWindow, QWidget",
                               "QLabel",
                               "QFrame#sidebar",
                               "QScrollArea#sidebarScroll",
                               "QWidget#sidebarCards",
                               "QWidget#actionArea",
                               "QWidget#choiceRow",
                               "QLabel#pageTitle",
                               "QLabel#subtitle",
                               "QLabel#sectionTitle",
                               "QLabel#contentHint",
                               "QFrame#heroCard",
                               "QLabel#heroTitle",
                               "QLabel#heroText",
                               "QLabel#heroBadge",
                               "QFrame#routeExplorer",
                               "QLabel#selectedGame",
                               "QLabel#smartBadge",
                               "QLabel#flowStep",
                               "QLabel#flowArrow",
                               "QComboBox",
                               "QComboBox:focus",
                               "QComboBox:disabled",
                               "QComboBox::drop-down",
                               "QComboBox::down-arrow",
                               "QComboBox QAbstractItemView",
                               "QFrame#memberCard",
                               "QLabel#memberTitle",
                               "QLabel#membershipStatus",
                               "QLabel#membershipStatus[active=\"true\"]",
                               "QLabel#membershipExpiry",
                               "QLabel#routeCard",
                               "QLabel#routeCard[silent=\"true\"]",
                               "QLabel#routeCard[interrupted=\"true\"]",
                               "QWidget#pathHistoryGraph",
                               "QWidget#pathHistoryGraph[silent=\"true\"]",
                               "QLineEdit, QListWidget",
                               "QLineEdit:focus, QListWidget:focus",
                               "QLineEdit#searchInput",
                               "QListWidget::item",
                               "QListWidget::item:selected",
                               "QPushButton",
                               "QPushButton:hover",
                               "QPushButton:pressed",
                               "QPushButton:disabled",
                               "QPushButton:focus",
                               "QPushButton#secondaryButton",
                               "QPushButton#dialogSecondaryButton",
                               "QDialog#selfCheckDialog",
                               "QPushButton#launchButton",
                               "QPushButton#launchButton:disabled",
                               "QPushButton#textButton",
                               "QPushButton#ghostButton",
                               "QPushButton#activeTab, QPushButton#tabButton",
                               "QPushButton#activeTab",
                               "QCheckBox#rememberAccount",
                               "QCheckBox#rememberAccount::indicator",
                               "QCheckBox#rememberAccount::indicator:checked",
                               "QLabel#noGameFound",
                               "QLabel#libraryStateText",
                               "QPushButton#libraryRetry",
                               "QLabel#renewLink",
                               "QScrollBar:vertical",
                               "QScrollBar:horizontal",
                               "QScrollBar::handle",
                               "QScrollBar::handle:hover",
                               "QScrollBar::handle:vertical",
                               "QScrollBar::handle:horizontal",
                               "QScrollBar::add-line, QScrollBar::sub-line",
                               "QScrollBar::add-page, QScrollBar::sub-page"};
    QStringList selectors;
    // Takes the part of each line before its first brace as the selector. This relies on each rule
    // standing on a single line; a rule spread over several would add stray entries.
    for (const QString& line : mainWindowStyleSheet().split('\n', Qt::SkipEmptyParts))
      selectors.append(line.section('{', 0, 0).trimmed());
    // Compares the whole list, so adding, removing or moving a rule means changing the expected
    // list in the same place.
    QCOMPARE(selectors, expected);
    QVERIFY(mainWindowStyleSheet().contains(
        "QLabel#membershipStatus[active=\"true\"] { color: #45d493; }"));
  }
};

// Supplies main with an application object, which the fonts, pixmaps and the label in these tests
// need. The moc output is included below because the class with Q_OBJECT is declared in a source
// file and not in a header.
QTEST_MAIN(AppLogicTest)
#include "tst_app_logic.moc"
