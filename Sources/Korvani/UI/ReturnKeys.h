#pragma once

#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

namespace korvani {

// Return and Enter in a sheet belong to the control that has the keyboard focus, when it is
// one that takes them: a text field does what it does on Return, a list or table activates
// its current row, a choice box keeps the key, and a check box, a radio button or a button is
// pressed, as Space would press it. The sheet's default button answers only when the focus is
// on no such control. Without this, Qt lets a list, a check box or a button that is not the
// default pass Return on to the default button: a city picked from a list with Return would
// also press "Start Searching".
class ReturnKeys : public QObject {
  Q_OBJECT
 public:
  // Keeps Return and Enter to the focused control inside `dialog`; owned by the dialog.
  static ReturnKeys* attach(QDialog* dialog);
  // Whether Return pressed on `widget` is that widget's own.
  static bool takesReturn(const QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit ReturnKeys(QDialog* dialog);

  QPointer<QDialog> dialog_;
};

}  // namespace korvani
