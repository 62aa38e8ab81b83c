#pragma once

// Two-way bindings between controls and record fields, and the guard that stops every
// edit once the app has begun to quit: from then on the run coordinator is draining and
// saving the store, and a late edit would either be lost or race the final save.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <QObject>
#include <QPointer>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Views/Common/FieldEdit.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace korvani {

// Whether views may still write records and settings: the run coordinator's lifecycle is
// `running`. Read at the moment of each write.
bool isEditable(const AppModel& model);

// A value that a control reads and writes: a getter and a setter. Main thread only.
template <typename T>
class Binding {
 public:
  using Getter = std::function<T()>;
  using Setter = std::function<void(const T&)>;

  Binding(Getter get, Setter set) : get_(std::move(get)), set_(std::move(set)) {}

  T get() const { return get_(); }
  void set(const T& value) const { set_(value); }

  // The same binding, but a write passes through only while `model` is editable; after
  // quitting began it is dropped silently. Reading always passes through. The test is
  // made at every write, so a binding made earlier still drops a late write.
  Binding whileEditable(AppModel& model) const {
    QPointer<AppModel> guard(&model);
    Setter inner = set_;
    return Binding(get_, [guard, inner](const T& value) {
      if (guard && isEditable(*guard)) inner(value);
    });
  }

 private:
  Getter get_;
  Setter set_;
};

// A control tied to a record field (a `FieldEdit` over its widget); a child of the control,
// gone with it. The form calls `saved()` on every save of the store.
class BoundField : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual FieldEditState state() const = 0;
  // The value saved elsewhere while typing was kept over it, as the form says it ("“Data
  // roles”", "30"); empty while there is none.
  virtual QString savedMeanwhile() const = 0;

  // The record may hold another value: the field shows it, unless the user is typing in it.
  virtual void saved() = 0;
  // The user's answer where their typing and the saved value changed the same part.
  virtual void keepMine() = 0;
  virtual void useSaved() = 0;

 signals:
  // The state, or the value saved meanwhile, changed; or the field took a saved value.
  void changed();
};

// Ties a control to a binding: the control shows the bound value and every user edit goes
// through the binding's setter. When a write is dropped, the control goes back to the stored
// value so it never shows what was not kept. A save elsewhere is shown at once unless the
// user is typing in the control (text fields, and a stepper's typed number); a switch and a
// stepper's steps are complete edits, so they always show what is saved.
BoundField* bindControl(QLineEdit* field, const Binding<std::string>& binding);
BoundField* bindControl(QSpinBox* stepper, const Binding<std::int64_t>& binding);
BoundField* bindControl(QCheckBox* toggle, const Binding<bool>& binding);
// A text of lines, merged line by line; `agrees` says when the text shown stands for the
// saved one (the job titles as typed, blank lines and all). Typing the app no longer takes
// stays in the field.
BoundField* bindControl(QPlainTextEdit* field, const Binding<std::string>& binding,
                        std::function<bool(const std::string& shown, const std::string& saved)> agrees);

}  // namespace korvani
