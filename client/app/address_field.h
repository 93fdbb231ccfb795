// The account field: an e-mail address too wide for the sidebar is shown elided in the middle
// while the field is not being edited, so that its start and its domain both show, and whole in
// the tool tip; with the focus it is an ordinary line edit.
#pragma once

#include <QLineEdit>

class AddressField : public QLineEdit {
 public:
  explicit AddressField(QWidget* parent = nullptr);

  // What the field shows while it is not being edited.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Where the text is drawn: the contents less the text margins and the trailing clear button.
  QRect textArea() const;
  void updateToolTip();
};
