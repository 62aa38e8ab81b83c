#include "Korvani/UI/FirstFrame.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWindow>

#include <chrono>
#include <string>
#include <vector>

#include "Support/FirstPaintLog.h"

namespace korvani {
namespace {

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// A window that notes its first paint and asks for `then` from its first show event.
class Window : public testing::FirstPaintLog {
 public:
  explicit Window(std::vector<std::string>& events) : FirstPaintLog(events) { resize(400, 300); }

 protected:
  void showEvent(QShowEvent*) override {
    FirstFrame::after(this, [this] { events_.push_back("after"); });
  }
};

TEST(FirstFrameTest, RunsRightAfterTheWindowsFirstFrameAndAtOnceForAnExposedWindow) {
  std::vector<std::string> events;
  Window window(events);
  window.show();
  EXPECT_TRUE(events.empty()) << "ran before the event loop drew anything";
  ASSERT_TRUE(spinUntil([&] { return events.size() >= 2; })) << "the window was never drawn or `then` never ran";
  EXPECT_EQ(events, (std::vector<std::string>{"painted", "after"}));

  // A child of a window already on screen: posted, so it runs on the next turn of the loop.
  auto* child = new QWidget(&window);
  bool ran = false;
  FirstFrame::after(child, [&] { ran = true; });
  EXPECT_FALSE(ran);
  ASSERT_TRUE(spinUntil([&] { return ran; }));
}

// A window that asks for `then` right before its first frame, from its first show event.
class WindowBefore : public testing::FirstPaintLog {
 public:
  explicit WindowBefore(std::vector<std::string>& events) : FirstPaintLog(events) { resize(400, 300); }

 protected:
  void showEvent(QShowEvent*) override {
    FirstFrame::before(this, [this] { events_.push_back("before"); });
  }
};

TEST(FirstFrameTest, RunsRightBeforeTheWindowsFirstFrameAndNeverForAnExposedOne) {
  std::vector<std::string> events;
  WindowBefore window(events);
  window.show();
  EXPECT_TRUE(events.empty()) << "ran before the event loop turned";
  ASSERT_TRUE(spinUntil([&] { return events.size() >= 2; })) << "the window was never drawn or `then` never ran";
  EXPECT_EQ(events, (std::vector<std::string>{"before", "painted"}));

  // Asked for while the window is on screen: nothing runs, also not when it is exposed again.
  bool ran = false;
  FirstFrame::before(&window, [&] { ran = true; });
  window.hide();
  ASSERT_TRUE(spinUntil([&] { return !window.windowHandle()->isExposed(); }));
  window.show();
  ASSERT_TRUE(spinUntil([&] { return window.windowHandle()->isExposed(); }));
  EXPECT_FALSE(ran);
}

TEST(FirstFrameTest, AWindowThatIsNeverExposedStillGetsItAfterTheGraceAndAGoneWidgetNever) {
  QWidget hidden;
  hidden.setAttribute(Qt::WA_DontShowOnScreen);  // shown, but never exposed
  hidden.show();
  bool ran = false;
  FirstFrame::after(&hidden, [&] { ran = true; });
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(spinUntil([&] { return ran; }, FirstFrame::grace * 5)) << "never ran";
  EXPECT_GE(clock.elapsed(), FirstFrame::grace.count() / 2);

  bool ranForGone = false;
  {
    QWidget gone;
    gone.show();
    FirstFrame::after(&gone, [&] { ranForGone = true; });
  }
  spinUntil([] { return false; }, FirstFrame::grace + std::chrono::milliseconds(300));
  EXPECT_FALSE(ranForGone);
}

}  // namespace
}  // namespace korvani
