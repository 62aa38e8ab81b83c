#include "Korvani/App/MainWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/AppModelFixture.h"
#include "Support/BackingStorePages.h"
#include "Support/FirstPaintLog.h"

namespace korvani {
namespace {

using testing::spinUntil;

class MainWindowTest : public testing::AppModelFixture {};

TEST_F(MainWindowTest, TheStartTasksComeOnceTheFirstFrameIsDrawn) {
  std::vector<std::string> events;
  MainWindow window(*model);
  window.setContent(new testing::FirstPaintLog(events));
  QObject::connect(&window, &MainWindow::contentAppeared, [&] { events.push_back("appeared"); });
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(spinUntil([&] { return events.size() >= 2; })) << "the window was never drawn or never appeared";
  // Drawn first: the start tasks (the listener, the updater, libcurl) never hold up the
  // first frame.
  EXPECT_EQ(events, (std::vector<std::string>{"painted", "appeared"}));
  // Once only, also when shown again.
  window.hide();
  window.show();
  spinUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(std::count(events.begin(), events.end(), "appeared"), 1);
}

TEST_F(MainWindowTest, ItsFirstFrameFindsThePixelsBackedWhenItIsShown) {
  MainWindow window(*model);
  window.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
  window.show();
  // Before the event loop draws the first frame: the store has the window's size and its
  // pixels need no page faults.
  const QImage* pixels = testing::backingStoreImage(window);
  ASSERT_NE(pixels, nullptr) << "the backing store was not sized when the window was shown";
  EXPECT_EQ(window.backingStore()->size(), window.size());
  EXPECT_EQ(testing::pagesLeftToFault(*pixels), std::size_t{0});
}

}  // namespace
}  // namespace korvani
