#include "Korvani/UI/WindowBehavior.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "Support/LayoutRest.h"

namespace korvani {
namespace {

using testing::waitForLayoutRest;

TEST(FitsContentRules, TheStoredHeightMovesOnlyByWholePoints) {
  struct Case {
    std::optional<double> stored;
    double measured;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 300.2, 301},   // rounded up
      {301, 300.9, 301},            // still 301
      {301, 301.1, 302},
      {301, 300.0, 300},            // one point away is enough
      {301, 300.5, 301},
      {301, 299.5, 300},
      {std::nullopt, 0, std::nullopt},  // nothing measured yet: natural height
      {std::nullopt, 0.5, 1},
      {std::nullopt, 900, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.measured);
    EXPECT_EQ(FitsContent::accept(c.stored, c.measured), c.expected);
  }
  EXPECT_EQ(FitsContent::frameHeight(301.0, 640), 301.0);
  EXPECT_EQ(FitsContent::frameHeight(900.0, 640), 640.0);
  EXPECT_EQ(FitsContent::frameHeight(std::nullopt, 640), std::nullopt);
}

TEST(FitsContentBehaviour, AScrollAreaTakesItsContentsHeightUpToTheCap) {
  QScrollArea area;
  area.setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  content->setFixedHeight(300);
  area.setWidget(content);
  FitsContent* fits = FitsContent::apply(&area, 640);
  area.resize(560, 100);
  area.show();
  waitForLayoutRest();
  EXPECT_EQ(fits->height(), 300.0);
  EXPECT_EQ(area.height(), 300);

  content->setFixedHeight(900);
  waitForLayoutRest();
  EXPECT_EQ(fits->height(), 900.0);
  EXPECT_EQ(area.height(), 640);
}

// The area's children still send events while the area is destroyed; the sizer must stop
// watching instead of reaching into the half-destroyed area (the sanitized build reports
// any such read).
TEST(FitsContentBehaviour, AnAreaDestroyedWhileShownEndsQuietly) {
  auto* area = new QScrollArea;
  auto* content = new QWidget;
  content->setFixedHeight(300);
  area->setWidget(content);
  QPointer<FitsContent> fits = FitsContent::apply(area, 640);
  area->show();
  waitForLayoutRest();
  delete area;
  EXPECT_TRUE(fits.isNull());
  waitForLayoutRest();
}

TEST(WindowHookBehaviour, NoFieldHoldsTheFocusWhenTheWindowArrivesOrReturns) {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* field = new QLineEdit(&dialog);
  layout->addWidget(field);
  WindowHook* hook = WindowHook::attach(field);

  dialog.show();
  dialog.activateWindow();
  field->setFocus();  // what showing a window does on its own
  // The window system's activation arrives a moment later, and the hook clears a turn after.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog)) << "the dialog was never activated";
  waitForLayoutRest();
  EXPECT_FALSE(field->hasFocus());

  field->setFocus();
  EXPECT_TRUE(field->hasFocus() || dialog.focusWidget() == field);
  dialog.close();
  EXPECT_TRUE(hook->reopened());
  dialog.show();
  dialog.activateWindow();
  field->setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog)) << "the dialog was never activated again";
  waitForLayoutRest();
  EXPECT_FALSE(hook->reopened());
  EXPECT_FALSE(field->hasFocus());
}

TEST(WindowHookBehaviour, AWindowShownAgainWithoutClosingKeepsTheUsersFocus) {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* field = new QLineEdit(&dialog);
  layout->addWidget(field);
  WindowHook::attach(field);
  dialog.show();
  // The window system's own activation first, so the one sent below is a second one.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog)) << "the dialog was never activated";
  waitForLayoutRest();
  field->setFocus();
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&dialog, &activate);
  waitForLayoutRest();
  EXPECT_EQ(dialog.focusWidget(), field);
}

}  // namespace
}  // namespace korvani
