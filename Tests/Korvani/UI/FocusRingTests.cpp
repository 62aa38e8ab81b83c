#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "Korvani/UI/FocusRing.h"

namespace korvani {
namespace {

// The ring of a control that draws no focus mark of its own shows when the keyboard brought
// the focus (Tab, Shift+Tab, a shortcut) and for nothing else: a click, the window coming
// back, a view moving the focus itself.
TEST(FocusRingTest, TheRingFollowsTheKeyboardOnly) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* before = new QPushButton("Before");
  auto* area = new QScrollArea;
  area->setFocusPolicy(Qt::StrongFocus);
  FocusRing::attach(area);
  layout->addWidget(before);
  layout->addWidget(area);
  window.resize(240, 240);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto* ring = area->findChild<QWidget*>("focus-ring");
  ASSERT_NE(ring, nullptr);

  const std::pair<Qt::FocusReason, bool> cases[] = {
      {Qt::TabFocusReason, true},         {Qt::BacktabFocusReason, true}, {Qt::ShortcutFocusReason, true},
      {Qt::MouseFocusReason, false},      {Qt::OtherFocusReason, false},  {Qt::ActiveWindowFocusReason, false},
      {Qt::PopupFocusReason, false},
  };
  for (const auto& [reason, shown] : cases) {
    before->setFocus(Qt::OtherFocusReason);
    ASSERT_FALSE(ring->isVisible()) << "the ring stayed after the focus left, reason " << reason;
    area->setFocus(reason);
    ASSERT_TRUE(area->hasFocus());
    EXPECT_EQ(ring->isVisible(), shown) << "focus reason " << reason;
  }
}

}  // namespace
}  // namespace korvani
