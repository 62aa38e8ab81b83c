#pragma once

// Walks a window's Tab stops from the keyboard, as a keyboard user does, and reports each one
// drawn the same with the keyboard focus as without: a control where nothing shows that Tab
// has arrived. The stops are those Tab reaches, once round. Each is judged where Tab left it:
// drawn with the focus, then once more after the focus went to the window itself, which
// scrolls nothing, so only the mark can differ.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QApplication>
#include <QImage>
#include <QTest>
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

}  // namespace korvani::testing::FocusMarks
