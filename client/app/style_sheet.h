// The one dark style sheet of the main window, which reaches all its children.
#pragma once

#include <QString>

QString mainWindowStyleSheet();
