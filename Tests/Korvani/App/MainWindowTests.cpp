#include "Korvani/App/MainWindow.h"

#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QWidget>

#include <string>
#include <vector>

#include "Support/AppModelFixture.h"

namespace korvani {
namespace {

using testing::spinUntil;

// A content that notes when it is drawn.
class PaintedContent : public QWidget {
 public:
  explicit PaintedContent(std::vector<std::string>& events) : events_(events) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!painted_) events_.push_back("painted");
    painted_ = true;
  }

 private:
  std::vector<std::string>& events_;
  bool painted_ = false;
};

class MainWindowTest : public testing::AppModelFixture {};

TEST_F(MainWindowTest, TheStartTasksComeOnceTheFirstFrameIsDrawn) {
  std::vector<std::string> events;
  MainWindow window(*model);
  window.setContent(new PaintedContent(events));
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

}  // namespace
}  // namespace korvani
