// A label for texts that change at run time (status, route, account, flow steps). Chinese has no
// spaces, so an ordinary word-wrapping label breaks lines in the middle of words. This one breaks
// only at explicit line breaks and between phrases (after " · ", a space or CJK punctuation), and
// elides a phrase that still does not fit; the whole text is then its tool tip.
#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>

// A QObject of its own kind, so that findChildren and qobject_cast tell it from a plain QLabel.
class PhraseLabel : public QLabel {
  Q_OBJECT

 public:
  explicit PhraseLabel(const QString& text = QString(), QWidget* parent = nullptr);

  // The lines `text` takes in `width` pixels of text space; `elided` tells whether any was cut.
  static QStringList fittedLines(const QString& text, const QFontMetrics& metrics, int width,
                                 bool* elided = nullptr);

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
};
