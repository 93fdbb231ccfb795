// What a person sees of the window: its visible controls, the part of each that shows, and
// whether any two cover each other. Shared by the layout suites.
#pragma once

#include <QList>
#include <QRect>
#include <QString>

class QWidget;

// The controls a person sees and uses: labels, fields, buttons, boxes and the grid, without the
// parts they are made of (a line edit's clear button, a combo's own view).
QList<QWidget*> visibleControls(QWidget* root);
// The part of a widget that shows, in window coordinates: clipped by every ancestor.
QRect visibleRect(QWidget* widget);
// "class objectName "text"", for failure messages.
QString describeControl(const QWidget* widget);
// The first pair of visible controls of `window` that overlap where they are seen, described;
// empty when none do.
QString firstOverlap(QWidget* window);
