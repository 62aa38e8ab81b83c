#pragma once

class QWidget;

// Keeps the keyboard focus where the user left it while the control that has it cannot hold
// it: disabled while its work runs, hidden, or deleted and made anew when a view draws its rows
// again. Qt would move the focus on to the next control of the window, where the next Space
// or arrow key acts on something the user never chose.
//
// A holder (a row, a box, the view itself: a widget no Tab or click reaches) takes the focus
// meanwhile, and remembers the control it holds it for by name: the object names from the
// holder down to the control, each with the value of the row key property where a row has one.
// A control made anew under the same name is found again by it.
namespace korvani::FocusKeeping {

// Moves the keyboard focus to `holder` when `from`, or a control inside it, has it: call it
// before the control is disabled, hidden or deleted. `rowKey` names the property that tells
// rows of one name apart ("target": "client-row[shell]"). A holder that has the focus already
// keeps holding it for the control it held it for. Returns whether `holder` has the focus now.
bool hold(QWidget* from, QWidget* holder, const char* rowKey = nullptr);

// The control the focus `holder` has is held for, as it is shown now: the one made anew under
// its name (the control itself where it stays), else, when no shown control bears its name,
// the nearest of the named widgets around it that is shown (its row). Nothing when the holder
// no longer has the focus (the user moved on) or holds it for nothing shown.
QWidget* heldFor(const QWidget* holder);

// Gives the focus `holder` holds to `control`; nothing when the holder no longer has it or
// `control` is none.
void handBack(QWidget* holder, QWidget* control);

// Enables or disables `control`. Disabled while it has the focus, it leaves it with `holder`,
// and takes it back once enabled again, when the holder still has it.
void setEnabled(QWidget* control, bool enabled, QWidget* holder);

}  // namespace korvani::FocusKeeping
