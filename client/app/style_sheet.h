// The one dark style sheet of the main window, which reaches all its children.
#pragma once

#include <QString>
#include <QStringList>

QString mainWindowStyleSheet();

// The window's typefaces in order of preference: the one Chinese Windows ships, then the CJK
// faces of other systems, so that neither Latin nor Chinese text falls back to a serif face.
QStringList uiFontFamilies();
