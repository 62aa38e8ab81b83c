#pragma once

// Walks a window's Tab stops from the keyboard, as a keyboard user does, and reports each one
// drawn the same with the keyboard focus as without: a control where nothing shows that Tab
// has arrived. The stops are those Tab reaches, once round. Each is judged where Tab left it:
// drawn with the focus, then once more after the focus went to the window itself, which
// scrolls nothing, so only the mark can differ. The other way round, a stop a click gives the
// focus shows no mark: a ring under the pointer says nothing the click did not.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QWidget>

#include <set>
#include <string>
#include <vector>

namespace korvani::testing::FocusMarks {

inline std::string describe(const QWidget& widget) {
  std::string text = widget.metaObject()->className();
  if (!widget.objectName().isEmpty()) text += " " + widget.objectName().toStdString();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget); button && !button->text().isEmpty()) {
    text += " \"" + button->text().toStdString() + "\"";
  }
  return text;
}

// The widget that has the keyboard focus, named for a failure message.
inline std::string focusedName() {
  QWidget* focused = QApplication::focusWidget();
  return focused ? describe(*focused) : "nothing";
}

struct Walk {
  std::vector<std::string> reached;   // every Tab stop, in Tab order
  std::vector<std::string> unmarked;  // those drawn the same with the focus as without
  std::vector<std::string> missed;    // controls that take Tab focus that Tab never reached
  std::string left;                   // where Tab went outside the window, if it did
};

// Whether Tab should land on `widget`: shown, enabled, taking Tab focus itself (not through a
// proxy), and not an unchecked button of an exclusive group, which the arrow keys reach.
inline bool isTabStop(const QWidget& widget) {
  if (!widget.isVisible() || !widget.isEnabled() || !(widget.focusPolicy() & Qt::TabFocus)) return false;
  if (widget.focusProxy() != nullptr) return false;
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget); button && !button->isChecked()) {
    const bool exclusive = button->group() ? button->group()->exclusive() : button->autoExclusive();
    if (exclusive) return false;
  }
  return true;
}

// `window` is shown and active.
inline Walk tabThrough(QWidget& window) {
  constexpr int most = 200;
  Walk walk;
  std::set<QWidget*> seen;
  window.setFocus(Qt::OtherFocusReason);
  for (int i = 0; i < most; ++i) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr || focused == &window || !window.isAncestorOf(focused)) {
      walk.left = focused ? describe(*focused) : "nothing";
      break;
    }
    if (!seen.insert(focused).second) break;  // round once
    walk.reached.push_back(describe(*focused));
    const QImage with = focused->grab().toImage();
    window.setFocus(Qt::OtherFocusReason);
    const QImage without = focused->grab().toImage();
    if (with == without) walk.unmarked.push_back(describe(*focused));
    // Back where Tab left it, for the next Tab.
    focused->setFocus(Qt::TabFocusReason);
  }
  for (QWidget* next = window.nextInFocusChain(); next != &window; next = next->nextInFocusChain()) {
    if (window.isAncestorOf(next) && isTabStop(*next) && !seen.count(next)) walk.missed.push_back(describe(*next));
  }
  return walk;
}

// Tabs once round `window`, shown and active, and fails, going on, for Tab leaving the window,
// for each stop it never reached and for each stop drawn the same with the focus as without.
inline void expectEveryStopMarked(QWidget& window) {
  const auto walk = tabThrough(window);
  EXPECT_TRUE(walk.left.empty()) << "Tab went to " << walk.left;
  for (const auto& stop : walk.missed) ADD_FAILURE() << "Tab never reached " << stop;
  for (const auto& stop : walk.unmarked) ADD_FAILURE() << stop << " looks the same with the focus as without";
}

// Whether typing goes into `widget`: a text field shows that it has the focus however it got
// it, so the caret's place is seen.
inline bool takesTyping(const QWidget& widget) {
  if (const auto* box = qobject_cast<const QComboBox*>(&widget)) return box->isEditable();
  return qobject_cast<const QLineEdit*>(&widget) != nullptr || qobject_cast<const QAbstractSpinBox*>(&widget) != nullptr ||
         qobject_cast<const QTextEdit*>(&widget) != nullptr || qobject_cast<const QPlainTextEdit*>(&widget) != nullptr;
}

// Gives each Tab stop of `window` that a click can focus the focus as a click does, and fails,
// going on, for each one then drawn otherwise than without the focus, text fields aside.
// `window` is shown and active, and Tab has not been pressed in it: once it has, the
// platform's style shows the focus however it moves.
inline void expectNoMarkAfterAClick(QWidget& window) {
  std::vector<QWidget*> stops;
  for (QWidget* next = window.nextInFocusChain(); next != &window; next = next->nextInFocusChain()) {
    if (window.isAncestorOf(next) && isTabStop(*next) && (next->focusPolicy() & Qt::ClickFocus) && !takesTyping(*next)) {
      stops.push_back(next);
    }
  }
  ASSERT_FALSE(stops.empty()) << "the window has no control a click focuses";
  for (QWidget* stop : stops) {
    window.setFocus(Qt::OtherFocusReason);
    const QImage without = stop->grab().toImage();
    // What a click on it does to the focus (QApplication gives it by the focus policy).
    stop->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(stop->hasFocus()) << describe(*stop) << " took no focus";
    const QImage with = stop->grab().toImage();
    EXPECT_TRUE(with == without) << describe(*stop) << " shows a focus mark after a click";
  }
  window.setFocus(Qt::OtherFocusReason);
}

}  // namespace korvani::testing::FocusMarks
