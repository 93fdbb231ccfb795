#include "phrase_label.h"

#include <algorithm>

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace {

const QString kSeparator = QStringLiteral(" · ");
// Punctuation after which a line may end; it stays on the line it closes.
const QString kClosingPunctuation = QStringLiteral("，；：。、！？）");

// Han characters and the full-width punctuation that goes with them.
bool isChinese(QChar c) {
  const char16_t unit = c.unicode();
  return c.script() == QChar::Script_Han || (unit >= 0x3000 && unit <= 0x303F) ||
         (unit >= 0xFF00 && unit <= 0xFFEF);
}

struct Phrase {
  QString text;
  QString glue;  // what joins it to the next phrase on the same line; dropped at a line break
};

QList<Phrase> splitPhrases(const QString& line) {
  QList<Phrase> phrases{Phrase{}};
  for (qsizetype i = 0; i < line.size();) {
    if (line.mid(i, kSeparator.size()) == kSeparator) {
      phrases.last().glue = kSeparator;
      phrases.append(Phrase{});
      i += kSeparator.size();
      continue;
    }
    const QChar c = line.at(i++);
    // A space between words of one script is where a line may end; one between a Chinese word
    // and a number or a Latin word ("剩余 365 天", "加速 IP") holds them together.
    if (c == u' ' && i >= 2 && i < line.size() &&
        isChinese(line.at(i - 2)) == isChinese(line.at(i))) {
      phrases.last().glue = QStringLiteral(" ");
      phrases.append(Phrase{});
      continue;
    }
    phrases.last().text.append(c);
    if (kClosingPunctuation.contains(c) && i < line.size()) phrases.append(Phrase{});
  }
  return phrases;
}

}  // namespace

PhraseLabel::PhraseLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // Texts from the back end and the service are shown as they are, never as markup.
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

QStringList PhraseLabel::fittedLines(const QString& text, const QFontMetrics& metrics, int width,
                                     bool* elided) {
  QStringList lines;
  for (const QString& line : text.split(u'\n')) {
    if (metrics.horizontalAdvance(line) <= width) {
      lines.append(line);
      continue;
    }
    auto fits = [&](const QString& text) { return metrics.horizontalAdvance(text) <= width; };
    QString current;
    QString glue;
    for (const Phrase& phrase : splitPhrases(line)) {
      const QString joined = current.isEmpty() ? phrase.text : current + glue + phrase.text;
      if (current.isEmpty() && fits(phrase.text)) {
        current = joined;
      } else if (!current.isEmpty() && fits(joined)) {
        current = joined;
      } else if (!fits(phrase.text) &&
                 std::all_of(phrase.text.begin(), phrase.text.end(), isChinese)) {
        // A Chinese phrase no line can hold is broken between characters, from where the line
        // stands, rather than hidden behind an ellipsis (a next step must be read whole).
        if (!current.isEmpty()) current += glue;
        for (const QChar c : phrase.text) {
          if (!current.isEmpty() && !fits(current + c)) {
            lines.append(current);
            current.clear();
          }
          current += c;
        }
      } else if (current.isEmpty()) {
        current = phrase.text;  // elided below
      } else {
        lines.append(current);
        current = phrase.text;
      }
      glue = phrase.glue;
    }
    lines.append(current);
  }
  if (elided) *elided = false;
  for (QString& line : lines) {
    const QString shown = metrics.elidedText(line, Qt::ElideRight, qMax(width, 0));
    if (elided && shown != line) *elided = true;
    line = shown;
  }
  return lines;
}

void PhraseLabel::setLineSlots(const QList<int>& counts) {
  if (counts == slots_) return;
  slots_ = counts;
  updateGeometry();
  update();
}

QStringList PhraseLabel::shownLines(int width, bool* elided) const {
  const QFontMetrics metrics(font());
  if (slots_.isEmpty()) return fittedLines(text(), metrics, width, elided);
  if (elided) *elided = false;
  const QStringList given = text().split(u'\n');
  QStringList shown;
  for (qsizetype i = 0; i < qMax(given.size(), slots_.size()); ++i) {
    const int slot = i < slots_.size() ? slots_[i] : 0;
    if (i >= given.size()) {
      for (int n = 0; n < slot; ++n) shown.append(QString());
      continue;
    }
    bool cut = false;
    QStringList lines = fittedLines(given[i], metrics, width, &cut);
    if (slot > 0 && lines.size() > slot) {
      // The rest does not fit: the last slot ends in an ellipsis.
      lines.resize(slot);
      QString& last = lines.last();
      const QString ellipsis(QChar(0x2026));
      while (!last.isEmpty() && metrics.horizontalAdvance(last + ellipsis) > width) last.chop(1);
      last += ellipsis;
      cut = true;
    }
    while (lines.size() < slot) lines.append(QString());
    if (elided && cut) *elided = true;
    shown.append(lines);
  }
  return shown;
}

QSize PhraseLabel::chrome() const {
  return size() - contentsRect().size();
}

QSize PhraseLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  int widest = 0;
  for (const QString& line : text().split(u'\n'))
    widest = qMax(widest, metrics.horizontalAdvance(line));
  const int lines = int(shownLines(widest).size());
  return QSize(widest, lines * metrics.height()) + chrome();
}

QSize PhraseLabel::minimumSizeHint() const {
  // Narrow enough for any column: a few characters and the ellipsis.
  const QFontMetrics metrics(font());
  const int narrow = metrics.horizontalAdvance(QStringLiteral("游戏…"));
  const QSize full = sizeHint();
  return QSize(qMin(full.width(), narrow + chrome().width()), full.height());
}

int PhraseLabel::heightForWidth(int width) const {
  const QSize around = chrome();
  const QFontMetrics metrics(font());
  const auto lines = shownLines(width - around.width());
  return int(lines.size()) * metrics.height() + around.height();
}

bool PhraseLabel::isElided() const {
  bool elided = false;
  shownLines(textWidth(), &elided);
  return elided;
}

void PhraseLabel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);  // frame, border and background as the style sheet says
  QPainter painter(this);
  const QRect area = contentsRect();
  const QFontMetrics metrics(font());
  const QStringList lines = shownLines(area.width());
  const int blockHeight = int(lines.size()) * metrics.height();
  int top = area.top();
  if (alignment() & Qt::AlignVCenter) top += (area.height() - blockHeight) / 2;
  if (alignment() & Qt::AlignBottom) top += area.height() - blockHeight;
  const int horizontal = int(alignment() & Qt::AlignHorizontal_Mask);
  for (const QString& line : lines) {
    const QRect lineRect(area.left(), top, area.width(), metrics.height());
    style()->drawItemText(&painter, lineRect, horizontal | Qt::AlignVCenter, palette(), isEnabled(),
                          line, foregroundRole());
    top += metrics.height();
  }
}

bool PhraseLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (isElided())
      QToolTip::showText(help->globalPos(), text(), this);
    else
      QToolTip::hideText();
    return true;
  }
  return QLabel::event(event);
}
