#include "Korvani/UI/ReturnKeys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace korvani {

ReturnKeys* ReturnKeys::attach(QDialog* dialog) { return new ReturnKeys(dialog); }

ReturnKeys::ReturnKeys(QDialog* dialog) : QObject(dialog), dialog_(dialog) {
  // The key reaches the focused control before anything else sees it; the application's
  // filter is the one place that sees it first for every control of the sheet, also for the
  // ones made after this.
  qApp->installEventFilter(this);
}

bool ReturnKeys::takesReturn(const QWidget* widget) {
  return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
         qobject_cast<const QAbstractItemView*>(widget) != nullptr ||
         qobject_cast<const QComboBox*>(widget) != nullptr || qobject_cast<const QLineEdit*>(widget) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
         qobject_cast<const QTextEdit*>(widget) != nullptr || qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

bool ReturnKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !dialog_) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (!isReturn || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Only where the key arrives first: at the focused control of this sheet.
  if (widget == nullptr || widget != QApplication::focusWidget() || widget == dialog_ ||
      !dialog_->isAncestorOf(widget) || !takesReturn(widget)) {
    return false;
  }
  // The control's own handling, and nothing after it: Qt would hand a key it leaves to the
  // sheet, whose default button would then be pressed too.
  QPointer<QWidget> control(widget);
  key->accept();
  static_cast<QObject*>(widget)->event(event);
  if (control && !key->isAccepted()) {
    if (auto* button = qobject_cast<QAbstractButton*>(control.data()); button && button->isEnabled()) button->click();
  }
  key->accept();
  return true;
}

}  // namespace korvani
