/*
 * Finds the controls that show in a window and tests each pair for overlap, working on rectangles
 * in window coordinates. firstOverlap() takes its list from visibleControls(), clips each entry
 * with visibleRect() and words the first hit with describeControl().
 */
#include "layout_checks.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QWidget>

namespace {

bool isControl(const QWidget* widget) {
  return qobject_cast<const QLabel*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
         qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QListWidget*>(widget);
}

}  // namespace

QList<QWidget*> visibleControls(QWidget* root) {
  QList<QWidget*> controls;
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (!widget->isVisible() || !isControl(widget) || !widget->window()->isAncestorOf(widget))
      continue;
    bool insideControl = false;
    // The walk ends below root, so a root that is itself a control does not hide its children.
    for (QWidget* up = widget->parentWidget(); up && up != root; up = up->parentWidget())
      insideControl = insideControl || isControl(up);
    if (!insideControl) controls.append(widget);
  }
  return controls;
}

QRect visibleRect(QWidget* widget) {
  QRect rect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
  for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
    // A widget 50 wide at x 180 in a parent 200 wide keeps 180 to 199, so 20 show. One clipped
    // away entirely ends as a null rectangle, which intersects nothing.
    rect &= QRect(up->mapTo(up->window(), QPoint(0, 0)), up->size());
    if (up->isWindow()) break;
  }
  return rect;
}

QString describeControl(const QWidget* widget) {
  const auto* label = qobject_cast<const QLabel*>(widget);
  const auto* button = qobject_cast<const QAbstractButton*>(widget);
  const QString text = label ? label->text() : button ? button->text() : QString();
  return QStringLiteral("%1 %2 \"%3\"")
      .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(), text);
}

QString firstOverlap(QWidget* window) {
  const QList<QWidget*> controls = visibleControls(window);
  for (qsizetype i = 0; i < controls.size(); ++i) {
    const QRect a = visibleRect(controls[i]);
    for (qsizetype j = i + 1; j < controls.size(); ++j) {
      // Controls that only touch do not count: 0 to 99 and 100 to 199 share no pixel.
      if (a.intersects(visibleRect(controls[j])))
        return describeControl(controls[i]) + QStringLiteral(" overlaps ") +
               describeControl(controls[j]);
    }
  }
  return {};
}
