// How the window's panels make their labels, buttons and fields, so that they all look and behave
// alike.
#pragma once

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class PhraseLabel;
class QWidget;

QLabel* makeLabel(const QString& text, const QString& objectName = QString());

// For labels whose text changes at run time, some of it from the back end or the service: plain
// text only, lines broken between phrases, never inside a Chinese word.
PhraseLabel* makePhraseLabel(const QString& text, const QString& objectName);

QPushButton* makeButton(const QString& text, const QString& objectName);

// A line edit's clear button. Qt's own looks its picture up in the desktop's icon theme, a search
// that took a tenth of the client's start on Linux; this one is the theme's muted cross (drawn by
// scripts/make-artwork), shown only while there is text to clear.
void addClearButton(QLineEdit* input);

// Re-applies the style sheet to a widget whose dynamic property the sheet selects on.
void repolish(QWidget* widget);
