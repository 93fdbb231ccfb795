// A label for texts that change at run time (status, route, account, flow steps). Chinese has no
// spaces, so an ordinary word-wrapping label breaks lines in the middle of words. This one breaks
// only at explicit line breaks and between phrases (after " · ", a space or CJK punctuation); a
// Chinese phrase wider than any line is broken between its characters, and any other phrase that
// still does not fit is elided; the whole text is then its tool tip. Lines that carry
// live figures can be given fixed slots, so that the label keeps its height while they change.
#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QList>
#include <QStringList>

// A QObject of its own kind, so that findChildren and qobject_cast tell it from a plain QLabel.
class PhraseLabel : public QLabel {
  Q_OBJECT

 public:
  explicit PhraseLabel(const QString& text = QString(), QWidget* parent = nullptr);

  // The lines `text` takes in `width` pixels of text space; `elided` tells whether any was cut.
  static QStringList fittedLines(const QString& text, const QFontMetrics& metrics, int width,
                                 bool* elided = nullptr);

  // Line i of the text (split at its line breaks) takes exactly counts[i] lines, wrapped between
  // phrases and elided in the last one, and reserves them while it is empty or absent; a line
  // without a slot (0, or beyond the list) takes what it needs.
  void setLineSlots(const QList<int>& counts);
  QList<int> lineSlots() const { return slots_; }
  // The lines shown in `width` pixels of text space, slots applied.
  QStringList shownLines(int width, bool* elided = nullptr) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Space taken by frame, border and padding around the text.
  QSize chrome() const;
  int textWidth() const { return contentsRect().width(); }
  bool isElided() const;

  QList<int> slots_;
};
