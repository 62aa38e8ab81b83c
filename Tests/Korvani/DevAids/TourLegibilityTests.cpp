// Every page of the screenshot tour, drawn by the app's own windows on the sample store,
// in the light and the dark appearance, is checked as drawn: readable text and symbols,
// nothing cut off, no horizontal scroll bar at the default window size.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Korvani/App/App.h"
#include "Korvani/App/ContentView.h"
#include "Korvani/App/MainWindow.h"
#include "Korvani/DevAids/SeedData.h"
#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/Services/Updates/UpdateChecker.h"
#include "Korvani/UI/AppStyle.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Settings/SettingsView.h"
#include "Support/AppModelFixture.h"
#include "Support/LayoutRest.h"
#include "Support/Legibility.h"
#include "Support/MCPSettingsFixture.h"

namespace korvani {
namespace {

using testing::spinUntil;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class TourLegibility : public testing::AppModelFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    AppModelFixture::SetUp();
    // Drawn in the app's own style, as the user sees it.
    AppStyle::install();
    SeedData::insert(*model);
    // The windows are made in the dark appearance, and the tour then takes every page in
    // light and in dark: each page is seen after a dark → light → dark switch.
    Snapshot::setAppearance("dark");
    listener = testing::makeTestListener(keychain);
    StartupTask::Hooks hooks;
    hooks.storeOverridden = true;
    ContentViewOptions options;
    options.hooks = hooks;
    window = std::make_unique<MainWindow>(*model);
    window->setContent(new ContentView(*model, std::move(options)));
    Theme::themed(window.get());
    window->resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
    window->show();
    model->setSidebar(SidebarItem::profile);
    testing::waitForLayoutRest();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void TearDown() override {
    Snapshot::setAppearance("light");
    delete settings.data();
    window.reset();
    if (listener) {
      bool done = false;
      listener->shutdown([&] { done = true; });
      spinUntil([&] { return done; });
      listener.reset();
    }
    AppModelFixture::TearDown();
  }

  void openSettings() {
    if (!settings) {
      SettingsView::Services services;
      services.portals.installed = [] {
        Portal portal;
        portal.name = "city-jobs-search";
        portal.isEnabled = true;
        return std::vector<Portal>{portal};
      };
      services.portals.hasBun = [] { return true; };
      services.portals.install = [](const Portal&, std::function<void(std::exception_ptr)> done) { done(nullptr); };
      services.agent.isFound = [](AgentEngine) { return true; };
      services.agent.test = [](AgentEngine, std::string, std::function<void(AgentStatus)>) {};
      services.mcp.targets = [] { return std::vector<MCPConnectTarget>{}; };
      settings = new SettingsWindow(*model, window.get());
      settings->setContent(new SettingsView(*model, *listener, updates, services));
      Theme::themed(settings);
    }
    settings->show();
  }

  // Runs the tour over `page` and gives each picture's problems, picture by picture.
  std::string tourProblems(const std::string& page) {
    std::vector<std::vector<std::string>> found;
    Snapshot::Tour t;
    t.folder = (shots.path() / "out").string();
    t.pages = Snapshot::pageSet(page);
    t.model = model.get();
    t.openSettings = [this] { openSettings(); };
    // Each step of the tour waits for the views to come to rest, whatever span it asks for:
    // a picture judged mid-layout shows text cut off that the user never sees.
    t.environment.wait = [](std::chrono::milliseconds) {
      testing::waitForLayoutRest();
      return WindowCapture::sleep(std::chrono::milliseconds(0));
    };
    t.environment.out = &out;
    t.environment.requestQuit = [this] { ++quitRequests; };
    t.environment.screenGrab = [&found](QWidget& captured) {
      found.push_back(testing::Legibility::check(captured));
      return captured.grab();
    };
    auto task = Snapshot::run(std::move(t));
    EXPECT_TRUE(spinUntil([&] { return quitRequests > 0; }, std::chrono::seconds(90)));
    std::vector<std::string> pictures;
    for (const auto& line : linesOf(out.str())) {
      if (line.rfind("SNAPSHOT /", 0) == 0) pictures.push_back(line.substr(line.rfind('/') + 1));
    }
    EXPECT_EQ(pictures.size(), found.size()) << out.str();
    EXPECT_FALSE(found.empty()) << "the tour took no picture of page " << page;
    std::string problems;
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (found[i].empty()) continue;
      problems += (i < pictures.size() ? pictures[i] : "picture " + std::to_string(i)) + ":\n" +
                  testing::Legibility::report(found[i]);
    }
    return problems;
  }

  testing::TemporaryFolder shots;
  std::shared_ptr<testing::MemoryKeychain> keychain = std::make_shared<testing::MemoryKeychain>();
  std::unique_ptr<MCPListener> listener;
  UpdateChecker updates{AppVersion{"1.4.2", 27}};
  std::unique_ptr<MainWindow> window;
  QPointer<SettingsWindow> settings;
  std::ostringstream out;
  int quitRequests = 0;
};

TEST_P(TourLegibility, EveryTextAndSymbolIsReadableAndWhole) {
  const std::string problems = tourProblems(GetParam());
  EXPECT_TRUE(problems.empty()) << problems;
}

INSTANTIATE_TEST_SUITE_P(Pages, TourLegibility, ::testing::ValuesIn(Snapshot::pageKeys()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace korvani
