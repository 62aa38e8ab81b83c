#include "Korvani/UI/FocusKeeping.h"

#include <QApplication>
#include <QByteArray>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace korvani::FocusKeeping {

namespace {

// What a holder holds the focus for: the control, while it is there, and its name. A child of
// the holder, so it goes with it.
class Record final : public QObject {
 public:
  explicit Record(QWidget* holder) : QObject(holder) {}

  QPointer<QWidget> control;
  // The named widgets from below the holder down to the control, outermost first.
  QStringList path;
  QByteArray rowKey;
};

Record* recordOf(const QWidget* holder) {
  for (QObject* child : holder->children()) {
    if (auto* record = dynamic_cast<Record*>(child)) return record;
  }
  return nullptr;
}

QString nameOf(const QWidget& widget, const QByteArray& rowKey) {
  QString name = widget.objectName();
  if (name.isEmpty() || rowKey.isEmpty()) return name;
  const QVariant key = widget.property(rowKey.constData());
  return key.isValid() ? name + '[' + key.toString() + ']' : name;
}

// The names of the named widgets from `widget` up to (not with) `top`, outermost first; none
// when `widget` itself has no name, since nothing could be found by it again.
QStringList pathOf(const QWidget& widget, const QWidget* top, const QByteArray& rowKey) {
  QStringList path;
  if (widget.objectName().isEmpty()) return path;
  for (const QWidget* at = &widget; at != nullptr && at != top; at = at->parentWidget()) {
    if (const QString name = nameOf(*at, rowKey); !name.isEmpty()) path.prepend(name);
    if (at->isWindow()) break;
  }
  return path;
}

// Whether `widget` or a widget around it below `top` was hidden (a row that goes is hidden
// while its deletion is pending); one made but not shown yet is not.
bool hiddenOnPurpose(const QWidget& widget, const QWidget* top) {
  for (const QWidget* at = &widget; at != nullptr && at != top; at = at->parentWidget()) {
    if (at->isHidden() && at->testAttribute(Qt::WA_WState_ExplicitShowHide)) return true;
  }
  return false;
}

}  // namespace

bool hold(QWidget* from, QWidget* holder, const char* rowKey) {
  QWidget* focused = QApplication::focusWidget();
  if (from == nullptr || holder == nullptr || focused == nullptr ||
      (focused != from && !from->isAncestorOf(focused))) {
    return false;
  }
  if (focused == holder) return true;
  Record* record = recordOf(holder);
  if (record == nullptr) record = new Record(holder);
  record->rowKey = rowKey != nullptr ? QByteArray(rowKey) : QByteArray();
  record->control = focused;
  record->path = pathOf(*focused, holder, record->rowKey);
  holder->setFocus(Qt::OtherFocusReason);
  return true;
}

QWidget* heldFor(const QWidget* holder) {
  if (holder == nullptr || !holder->hasFocus()) return nullptr;
  const Record* record = recordOf(holder);
  if (record == nullptr) return nullptr;
  if (record->path.isEmpty()) {
    QWidget* control = record->control;
    return control != nullptr && !hiddenOnPurpose(*control, holder) ? control : nullptr;
  }
  const QList<QWidget*> inside = holder->findChildren<QWidget*>();
  for (qsizetype length = record->path.size(); length > 0; --length) {
    const QStringList wanted = record->path.first(length);
    // The control made in the place of the one that goes (hidden while its deletion is
    // pending), else the control itself where it stays.
    QWidget* kept = nullptr;
    for (QWidget* widget : inside) {
      if (nameOf(*widget, record->rowKey).isEmpty() || hiddenOnPurpose(*widget, holder) ||
          pathOf(*widget, holder, record->rowKey) != wanted) {
        continue;
      }
      if (widget != record->control) return widget;
      kept = widget;
    }
    if (kept != nullptr) return kept;
  }
  return nullptr;
}

void handBack(QWidget* holder, QWidget* control) {
  if (holder == nullptr || control == nullptr || !holder->hasFocus()) return;
  control->setFocus(Qt::OtherFocusReason);
  if (Record* record = recordOf(holder); record != nullptr && !holder->hasFocus()) delete record;
}

void setEnabled(QWidget* control, bool enabled, QWidget* holder) {
  if (!enabled) hold(control, holder);
  control->setEnabled(enabled);
  if (enabled && heldFor(holder) == control) handBack(holder, control);
}

}  // namespace korvani::FocusKeeping
