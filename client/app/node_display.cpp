#include "node_display.h"

#include <QJsonValue>
#include <array>
#include <utility>

#include "node_prober.h"
#include "path_figures_text.h"
#include "ui_texts.h"

namespace {

// The back end names nodes in English; each word becomes its translation, in this order: the
// two-word names come before the bare "Node".
constexpr std::array<std::pair<const char16_t*, QString (*)()>, 10> kNameWords{{
    {u"Hong Kong", &UiTexts::wordHongKong},
    {u"Tokyo", &UiTexts::wordTokyo},
    {u"Japan", &UiTexts::wordJapan},
    {u"Singapore", &UiTexts::wordSingapore},
    {u"Seoul", &UiTexts::wordSeoul},
    {u"Korea", &UiTexts::wordKorea},
    {u"Taiwan", &UiTexts::wordTaiwan},
    {u"Test Node", &UiTexts::wordTestNode},
    {u"Smart Node", &UiTexts::wordSmartNode},
    {u"Node", &UiTexts::wordNode},
}};

QString nameForLocation(const QString& code) {
  if (code == u"hk") return UiTexts::nodeHongKong();
  if (code == u"jp") return UiTexts::nodeTokyo();
  if (code == u"sg") return UiTexts::nodeSingapore();
  if (code == u"kr") return UiTexts::nodeSeoul();
  if (code == u"tw") return UiTexts::nodeTaiwan();
  return UiTexts::nodeSmart();
}

}  // namespace

QString nodeDisplayName(const QString& name, const QString& location) {
  QString translated = name;
  for (const auto& [english, translation] : kNameWords) {
    // Each pass works on the previous result and ignores case. "Test Node 3" is matched whole by
    // its two-word entry; had "Node" gone first, that entry would find nothing.
    translated.replace(QString::fromUtf16(english), translation(), Qt::CaseInsensitive);
  }
  const QString trimmed = translated.trimmed();
  // Falling through needs a blank result, as from an empty or all-space name; an untranslated name
  // is kept.
  if (!trimmed.isEmpty()) return trimmed;
  return nameForLocation(location.trimmed().toLower());
}

int nodeLatencyMs(const QJsonValue& score) {
  return qMax(1, score.toInt(100));
}

bool isBackEndFigure(const QJsonValue& score) {
  // toInt() gives the fallback for anything that is not a whole number.
  return score.toInt(0) >= 1;
}

NodeEntry nodeEntry(const QJsonObject& node, const NodeMeasurement* measured) {
  NodeEntry entry;
  entry.id = node.value(QLatin1String("id")).toString();
  entry.probeHost = node.value(QLatin1String("probe_host")).toString().trimmed();
  const QString name = node.value(QLatin1String("name")).toString();
  const QString location = node.value(QLatin1String("location")).toString();
  entry.latencyMs = nodeLatencyMs(node.value(QLatin1String("score")));
  entry.displayName = nodeDisplayName(name, location);
  if (!isBackEndFigure(node.value(QLatin1String("score")))) entry.source = LatencySource::None;
  entry.locationCode = location.toUpper();
  if (measured && measured->sent > 0) {
    entry.source = measured->answered() ? LatencySource::Measured : LatencySource::NoAnswer;
    entry.lossPercent = measured->lossPercent();
    if (measured->answered()) entry.latencyMs = measured->medianMs();
  }
  switch (entry.source) {
    case LatencySource::Measured:
      entry.latencyText = UiTexts::latencyMeasured().arg(entry.latencyMs);
      break;
    case LatencySource::NoAnswer:
      entry.latencyText = UiTexts::latencyTimeout();
      break;
    case LatencySource::BackEnd:
      entry.latencyText = UiTexts::latencyReference().arg(entry.latencyMs);
      break;
    case LatencySource::None:
      entry.latencyText = UiTexts::latencyUnmeasured();
      break;
  }
  // The list adds the loss after the figure, so a narrow box cuts the loss before the name.
  const QString figure = entry.source == LatencySource::Measured
                             ? measuredLatencyText(entry.latencyMs, entry.lossPercent)
                             : entry.latencyText;
  entry.text = UiTexts::nodeEntry().arg(entry.displayName, entry.locationCode, figure);
  return entry;
}
