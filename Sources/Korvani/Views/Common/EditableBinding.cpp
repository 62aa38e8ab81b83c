/*
 * Ties Qt input widgets to saved values, so that typing and values saved elsewhere can be merged.
 * Each `bindControl` gives a `FieldEdit` a way to read and to fill its widget and a rule for
 * merging, wraps it in a `FieldBinding`, and then connects the widget's edit signal to `edited`.
 * The flag passed there tells typing in progress (true) from a complete edit (false). Filling a
 * widget happens with its signals blocked, so a value shown by the program is not taken for one
 * entered by the user.
 */
#include "Korvani/Views/Common/EditableBinding.h"

#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTextCursor>

#include "KorvaniKit/Rules/EditMerge.h"

namespace korvani {

bool isEditable(const AppModel& model) {
  return model.runCoordinator().lifecycle() == RunCoordinator::Lifecycle::running;
}

namespace {

// Where the caret goes in a field whose text is replaced while the user is in it: after the
// same text as before (typing at the end goes on at the end), else after the same text that
// led up to it, else at the end.
int caretAfter(const QString& before, int caret, const QString& after) {
  // With the caret after "big" in "big data", a new text "very big data" still ends in " data", so
  // the caret goes to 13 - 5 = 8, again after "big". For "big roles" the ending differs but the
  // start "big" holds, which gives 3.
  const QString following = before.mid(caret);
  if (after.endsWith(following)) return static_cast<int>(after.size() - following.size());
  const QString leading = before.left(caret);
  if (after.startsWith(leading)) return static_cast<int>(leading.size());
  return static_cast<int>(after.size());
}

// Puts the typed `FieldEdit` behind the untyped `BoundField`, so a note can follow a field without
// knowing its value type. Qt's meta-object compiler does not take templates, so the `changed`
// signal has to live in the base class.
template <typename T>
class FieldBinding final : public BoundField {
 public:
  using Edit = FieldEdit<T>;

  FieldBinding(QWidget* control, const Binding<T>& binding, typename Edit::Control shown, typename Edit::Rules rules,
               std::function<QString(const T&)> say)
      : BoundField(control),
        edit_({[binding] { return binding.get(); }, [binding](const T& value) { binding.set(value); }}, std::move(shown),
              std::move(rules)),
        say_(std::move(say)) {
    edit_.setOnChange([this] { emit changed(); });
    // Runs before `bindControl` connects the widget's edit signal, so the first fill cannot come
    // back as an edit.
    edit_.load();
    control->installEventFilter(this);
  }

  Edit& edit() { return edit_; }

  FieldEditState state() const override { return edit_.state(); }
  QString savedMeanwhile() const override {
    // Empty when no value was saved meanwhile; otherwise `say_` words it for the user.
    return edit_.savedMeanwhile() ? say_(*edit_.savedMeanwhile()) : QString();
  }
  void saved() override { edit_.saved(); }
  void keepMine() override { edit_.keepMine(); }
  void useSaved() override { edit_.useSaved(); }

  // Set while a key that types (rather than steps) is being handled by the control.
  bool typingKey = false;

 protected:
  // Sees each event before the control does, so `typingKey` is already right when the key makes
  // the control emit its change signal. It takes no event away itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // These four keys step a spin box; any other key counts as typing. A "5" sets the flag and
        // the change is reported as typing, Key_Up clears it and the change is complete.
        typingKey = key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_PageUp && key != Qt::Key_PageDown;
        break;
      }
      case QEvent::KeyRelease:
        // Cleared so that a turn of the wheel or a click on the step buttons after typing counts
        // as a step.
        typingKey = false;
        break;
      case QEvent::FocusOut: {
        // The release of a key held now would go to another widget, so the flag is cleared here
        // too.
        typingKey = false;
        // Another window taking the keyboard leaves the caret where it was: typing goes on
        // when the user comes back.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // The popup reason also covers the field's own context menu, from which the user returns
        // to the same text.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) edit_.left();
        break;
      }
      default:
        break;
    }
    return BoundField::eventFilter(watched, event);
  }

 private:
  Edit edit_;
  std::function<QString(const T&)> say_;
};

QString quoted(const std::string& text) {
  return QString::fromUtf8("\u201c") + QString::fromStdString(text) + QString::fromUtf8("\u201d");
}

}  // namespace

BoundField* bindControl(QLineEdit* field, const Binding<std::string>& binding) {
  FieldEdit<std::string>::Control control{
      [field] { return field->text().toStdString(); },
      [field](const std::string& value) {
        const QString before = field->text();
        const QString after = QString::fromStdString(value);
        // Read before `setText`, which moves the caret to the end.
        const int caret = field->cursorPosition();
        QSignalBlocker block(field);
        field->setText(after);
        if (field->hasFocus()) field->setCursorPosition(caretAfter(before, caret, after));
      }};
  FieldEdit<std::string>::Rules rules;
  rules.merge = [](const std::string& base, const std::string& mine, const std::string& theirs) {
    return EditMerge::text(base, mine, theirs);
  };
  auto* bound = new FieldBinding<std::string>(field, binding, std::move(control), std::move(rules), quoted);
  // `textEdited` fires for the user's changes and not for `setText`. With `bound` as context, the
  // connection ends when `bound` is destroyed.
  QObject::connect(field, &QLineEdit::textEdited, bound, [bound] { bound->edit().edited(true); });
  return bound;
}

BoundField* bindControl(QSpinBox* stepper, const Binding<std::int64_t>& binding) {
  FieldEdit<std::int64_t>::Control control{[stepper] { return static_cast<std::int64_t>(stepper->value()); },
                                           [stepper](const std::int64_t& value) {
                                             // `valueChanged` also fires for `setValue`, so
                                             // without the blocker a value just loaded would be
                                             // reported as an edit.
                                             QSignalBlocker block(stepper);
                                             stepper->setValue(static_cast<int>(value));
                                           }};
  FieldEdit<std::int64_t>::Rules rules;
  rules.merge = [](const std::int64_t& base, const std::int64_t& mine, const std::int64_t& theirs) {
    return EditMerge::value(base, mine, theirs);
  };
  auto* bound = new FieldBinding<std::int64_t>(stepper, binding, std::move(control), std::move(rules),
                                               [](const std::int64_t& value) { return QString::number(value); });
  // A number being typed is typing in progress; a step (arrow keys, the buttons, the wheel)
  // is a complete edit.
  QObject::connect(stepper, &QSpinBox::valueChanged, bound, [bound] { bound->edit().edited(bound->typingKey); });
  return bound;
}

BoundField* bindControl(QCheckBox* toggle, const Binding<bool>& binding) {
  FieldEdit<bool>::Control control{[toggle] { return toggle->isChecked(); },
                                   [toggle](const bool& value) {
                                     QSignalBlocker block(toggle);
                                     toggle->setChecked(value);
                                   }};
  FieldEdit<bool>::Rules rules;
  rules.merge = [](const bool& base, const bool& mine, const bool& theirs) {
    return EditMerge::value(base, mine, theirs);
  };
  auto* bound = new FieldBinding<bool>(toggle, binding, std::move(control), std::move(rules),
                                       [](const bool& on) { return QString(on ? "on" : "off"); });
  // A flip has no half-typed stage, so it is reported as complete at once.
  QObject::connect(toggle, &QCheckBox::toggled, bound, [bound] { bound->edit().edited(false); });
  return bound;
}

BoundField* bindControl(QPlainTextEdit* field, const Binding<std::string>& binding,
                        std::function<bool(const std::string& shown, const std::string& saved)> agrees) {
  FieldEdit<std::string>::Control control{
      [field] { return field->toPlainText().toStdString(); },
      [field](const std::string& value) {
        const QString before = field->toPlainText();
        const QString after = QString::fromStdString(value);
        const int caret = field->textCursor().position();
        {
          // `textChanged` fires for `setPlainText` too, unlike a line edit's `textEdited`, so the
          // blocker is essential here. It ends with this block, so that the caret move below is
          // signalled as usual.
          QSignalBlocker block(field);
          field->setPlainText(after);
        }
        // Listeners did not hear of the new text, so a layout that follows the field's size is
        // told here.
        field->updateGeometry();
        if (!field->hasFocus()) return;
        QTextCursor cursor = field->textCursor();
        cursor.setPosition(caretAfter(before, caret, after));
        field->setTextCursor(cursor);
      }};
  FieldEdit<std::string>::Rules rules;
  rules.merge = [](const std::string& base, const std::string& mine, const std::string& theirs) {
    return EditMerge::lines(base, mine, theirs);
  };
  rules.agrees = std::move(agrees);
  rules.showsDroppedWrites = false;
  auto* bound = new FieldBinding<std::string>(field, binding, std::move(control), std::move(rules),
                                              [](const std::string& text) {
                                                QString lines = QString::fromStdString(text);
                                                // Puts the lines into one sentence: "a" and "b" on
                                                // two lines read as “a, b”.
                                                lines.replace('\n', ", ");
                                                return QString::fromUtf8("\u201c") + lines + QString::fromUtf8("\u201d");
                                              });
  QObject::connect(field, &QPlainTextEdit::textChanged, bound, [bound] { bound->edit().edited(true); });
  return bound;
}

}  // namespace korvani
