#pragma once

// Two-way bindings between controls and record fields, and the guard that stops every
// edit once the app has begun to quit: from then on the run coordinator is draining and
// saving the store, and a late edit would either be lost or race the final save.

#include <functional>
#include <utility>

#include <QPointer>

#include "Korvani/AppState/AppModel.h"

class QCheckBox;
class QLineEdit;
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

// Ties a control to a binding: the control shows the bound value and every user edit
// goes through the binding's setter. When a write is dropped, the control goes back to
// the stored value so it never shows what was not kept.
void bindControl(QLineEdit* field, const Binding<std::string>& binding);
void bindControl(QSpinBox* stepper, const Binding<std::int64_t>& binding);
void bindControl(QCheckBox* toggle, const Binding<bool>& binding);

}  // namespace korvani
