/*
 * Builds parentless labels and buttons, whose object names let a style sheet select them, and adds
 * behaviour to existing widgets; the caller must give each new widget a parent or a layout.
 */
#include "widget_parts.h"

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "phrase_label.h"
#include "ui_texts.h"

QLabel* makeLabel(const QString& text, const QString& objectName) {
  auto* label = new QLabel(text);
  if (!objectName.isEmpty()) label->setObjectName(objectName);
  return label;
}

PhraseLabel* makePhraseLabel(const QString& text, const QString& objectName) {
  auto* label = new PhraseLabel(text);
  label->setObjectName(objectName);
  return label;
}

QPushButton* makeButton(const QString& text, const QString& objectName) {
  auto* button = new QPushButton(text);
  button->setObjectName(objectName);
  return button;
}

// Expects an empty field: the cross starts hidden and only a later text change shows it.
void addClearButton(QLineEdit* input) {
  QAction* clear = input->addAction(QIcon(QStringLiteral(":/branding/assets/clear-mark.png")),
                                    QLineEdit::TrailingPosition);
  clear->setObjectName(QStringLiteral("clearAction"));
  clear->setText(UiTexts::clearInput());
  clear->setVisible(false);
  // textChanged also fires for setText(), so text filled in by code shows the cross too.
  QObject::connect(input, &QLineEdit::textChanged, clear,
                   [clear](const QString& text) { clear->setVisible(!text.isEmpty()); });
  QObject::connect(clear, &QAction::triggered, input, [input] {
    input->clear();
    emit input->textEdited(QString());  // as Qt's own clear button: it was the user's edit
  });
}

// Call after setting the property; Qt does not re-evaluate property selectors by itself.
void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}
