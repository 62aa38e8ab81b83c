#pragma once

// Whether a scrolling page keeps to its width: every widget shown on it ends at or before
// the right edge of the scroll area's viewport, so nothing is cut there.

#include <QAbstractScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractButton>
#include <QWidget>

#include <string>

namespace korvani::testing {

// One line per shown widget under `area`'s viewport whose right edge lies beyond it.
inline std::string beyondViewport(QAbstractScrollArea& area) {
  QWidget* viewport = area.viewport();
  std::string found;
  for (QWidget* widget : viewport->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(viewport)) continue;
    const int right = widget->mapTo(viewport, QPoint(widget->width(), 0)).x();
    if (right <= viewport->width()) continue;
    QString name = widget->accessibleName();
    if (auto* label = qobject_cast<QLabel*>(widget)) name = label->text();
    if (auto* field = qobject_cast<QLineEdit*>(widget)) name = field->text().isEmpty() ? field->placeholderText() : field->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && name.isEmpty()) name = button->text();
    found += std::string(widget->metaObject()->className()) + " \"" + name.left(40).toStdString() + "\" ends at " +
             std::to_string(right) + " in a viewport " + std::to_string(viewport->width()) + " wide\n";
  }
  return found;
}

// The nearest scroll area `widget` lies in.
inline QAbstractScrollArea* scrollAreaOf(QWidget* widget) {
  for (QWidget* at = widget; at; at = at->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(at)) return area;
  }
  return nullptr;
}

}  // namespace korvani::testing
