#include "Korvani/Views/Common/EditableBinding.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>

namespace korvani {

bool isEditable(const AppModel& model) {
  return model.runCoordinator().lifecycle() == RunCoordinator::Lifecycle::running;
}

void bindControl(QLineEdit* field, const Binding<std::string>& binding) {
  field->setText(QString::fromStdString(binding.get()));
  QObject::connect(field, &QLineEdit::textEdited, field, [field, binding](const QString& text) {
    binding.set(text.toStdString());
    const QString stored = QString::fromStdString(binding.get());
    if (stored != field->text()) {
      QSignalBlocker block(field);
      field->setText(stored);
    }
  });
}

void bindControl(QSpinBox* stepper, const Binding<std::int64_t>& binding) {
  {
    QSignalBlocker block(stepper);
    stepper->setValue(static_cast<int>(binding.get()));
  }
  QObject::connect(stepper, &QSpinBox::valueChanged, stepper, [stepper, binding](int value) {
    binding.set(value);
    const auto stored = static_cast<int>(binding.get());
    if (stored != stepper->value()) {
      QSignalBlocker block(stepper);
      stepper->setValue(stored);
    }
  });
}

void bindControl(QCheckBox* toggle, const Binding<bool>& binding) {
  {
    QSignalBlocker block(toggle);
    toggle->setChecked(binding.get());
  }
  QObject::connect(toggle, &QCheckBox::toggled, toggle, [toggle, binding](bool value) {
    binding.set(value);
    const bool stored = binding.get();
    if (stored != toggle->isChecked()) {
      QSignalBlocker block(toggle);
      toggle->setChecked(stored);
    }
  });
}

}  // namespace korvani
