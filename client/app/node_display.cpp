#include "node_display.h"

#include <QJsonValue>
#include <array>
#include <utility>

namespace {

// Applied in this order: the two-word names come before the bare "Node".
constexpr std::array<std::pair<const char16_t*, const char16_t*>, 10> kNameWords{{
    {u"Hong Kong", u"香港"},
    {u"Tokyo", u"东京"},
    {u"Japan", u"日本"},
    {u"Singapore", u"新加坡"},
    {u"Seoul", u"首尔"},
    {u"Korea", u"韩国"},
    {u"Taiwan", u"中国台湾"},
    {u"Test Node", u"测试节点"},
    {u"Smart Node", u"智能节点"},
    {u"Node", u"节点"},
}};

QString nameForLocation(const QString& code) {
  if (code == u"hk") return QStringLiteral("香港节点");
  if (code == u"jp") return QStringLiteral("日本东京节点");
  if (code == u"sg") return QStringLiteral("新加坡节点");
  if (code == u"kr") return QStringLiteral("韩国首尔节点");
  if (code == u"tw") return QStringLiteral("中国台湾节点");
  return QStringLiteral("智能加速节点");
}

}  // namespace

QString nodeDisplayName(const QString& name, const QString& location) {
  QString translated = name;
  for (const auto& [english, chinese] : kNameWords) {
    translated.replace(QString::fromUtf16(english), QString::fromUtf16(chinese),
                       Qt::CaseInsensitive);
  }
  const QString trimmed = translated.trimmed();
  if (!trimmed.isEmpty()) return trimmed;
  return nameForLocation(location.trimmed().toLower());
}

int nodeLatencyMs(const QJsonValue& score) {
  return qMax(1, score.toInt(100));
}

NodeEntry nodeEntry(const QJsonObject& node) {
  NodeEntry entry;
  entry.id = node.value(QLatin1String("id")).toString();
  const QString name = node.value(QLatin1String("name")).toString();
  const QString location = node.value(QLatin1String("location")).toString();
  entry.latencyMs = nodeLatencyMs(node.value(QLatin1String("score")));
  entry.displayName = nodeDisplayName(name, location);
  entry.locationCode = location.toUpper();
  entry.text = QStringLiteral("%1 · %2 · %3 ms")
                   .arg(entry.displayName, entry.locationCode, QString::number(entry.latencyMs));
  return entry;
}
