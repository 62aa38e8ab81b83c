// What the views draw beyond their texts: the settings window's size per tab, the run
// history's dates, and the progress tiles counting up.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTabWidget>

#include <chrono>
#include <memory>
#include <vector>

#include "Korvani/App/App.h"
#include "Korvani/Services/Updates/UpdateChecker.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Matches/MatchViewParts.h"
#include "Korvani/Views/Matches/ScrapeProgressView.h"
#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/Views/Profile/ProfileEditor.h"
#include "Korvani/Views/Profile/ProfileView.h"
#include "Korvani/Views/Settings/SettingsView.h"
#include "Korvani/Views/Setup/SetupView.h"
#include "Support/AppModelFixture.h"
#include "Support/Legibility.h"
#include "Support/MCPSettingsFixture.h"

namespace korvani {
namespace {

using testing::spinUntil;

void settle(std::chrono::milliseconds time = std::chrono::milliseconds(150)) {
  spinUntil([] { return false; }, time);
}

class SettingsWindowSize : public testing::AppModelFixture {
 protected:
  void TearDown() override {
    if (listener) {
      bool done = false;
      listener->shutdown([&] { done = true; });
      spinUntil([&] { return done; });
      listener.reset();
    }
    AppModelFixture::TearDown();
  }

  std::unique_ptr<SettingsWindow> open(SettingsTab tab) {
    if (!listener) listener = testing::makeTestListener(keychain);
    model->setSettingsTab(tab);
    SettingsView::Services services;
    services.portals.installed = [] {
      std::vector<Portal> portals;
      for (const char* name : {"city-jobs-search", "workbay-search", "north-careers-search", "datahire-search"}) {
        Portal portal;
        portal.name = name;
        portal.isEnabled = true;
        portals.push_back(portal);
      }
      return portals;
    };
    services.portals.hasBun = [] { return true; };
    services.portals.install = [](const Portal&, std::function<void(std::exception_ptr)> done) { done(nullptr); };
    services.agent.isFound = [](AgentEngine) { return true; };
    services.agent.test = [](AgentEngine, std::string, std::function<void(AgentStatus)>) {};
    services.mcp.targets = [] { return std::vector<MCPConnectTarget>{}; };
    auto window = std::make_unique<SettingsWindow>(*model);
    window->setContent(new SettingsView(*model, *listener, updates, services));
    window->show();
    settle();
    return window;
  }

  std::shared_ptr<testing::MemoryKeychain> keychain = std::make_shared<testing::MemoryKeychain>();
  std::unique_ptr<MCPListener> listener;
  UpdateChecker updates{AppVersion{"1.4.2", 27}};
};

// Each tab, reached after every other tab was shown, gets the height it gets when the
// window opens on it: a short tab after a tall one leaves no empty area.
TEST_F(SettingsWindowSize, TheWindowFitsTheTabShownWhateverWasShownBefore) {
  const std::vector<SettingsTab> tabs{SettingsTab::general, SettingsTab::agent, SettingsTab::mcp,
                                      SettingsTab::updates};
  std::vector<int> direct;
  for (SettingsTab tab : tabs) direct.push_back(open(tab)->height());
  ASSERT_NE(*std::min_element(direct.begin(), direct.end()), *std::max_element(direct.begin(), direct.end()))
      << "the tabs must differ in height for this test to show anything";
  for (std::size_t last = 0; last < tabs.size(); ++last) {
    auto window = open(tabs[(last + 1) % tabs.size()]);
    for (std::size_t step = 2; step <= tabs.size(); ++step) {
      model->setSettingsTab(tabs[(last + step) % tabs.size()]);
      settle();
    }
    EXPECT_NEAR(window->height(), direct[last], 2) << "tab " << rawValue(tabs[last]);
  }
}

TEST(RunHistoryDates, UseTheLocalesShortStylesWithoutSeconds) {
  // 14:05:37 UTC: the seconds would show as ":37".
  const Instant instant = Instant(std::chrono::seconds(1781445937));
  const std::string text = abbreviatedDateTime(instant);
  EXPECT_EQ(text, MatchDates::abbreviatedDateTime(instant));
  EXPECT_EQ(text.find(":37"), std::string::npos) << text;
}

TEST(ProgressTiles, ALargerValueCountsUpAndAnyOtherChangeShowsAtOnce) {
  StatTile tile(3, "found");
  tile.show();
  tile.setValue(40);
  EXPECT_EQ(tile.valueText(), "40");
  EXPECT_NE(tile.shownText(), "40") << "the new value counts up instead of jumping";
  EXPECT_TRUE(spinUntil([&] { return tile.shownText() == "40"; }, std::chrono::seconds(3)));
  tile.setValue(12);
  EXPECT_EQ(tile.shownText(), "12");
  tile.setValue(std::nullopt);
  EXPECT_EQ(tile.shownText(), QString::fromUtf8("\u2014"));
  tile.setValue(5);
  EXPECT_EQ(tile.shownText(), "5") << "from no value the tile shows the value at once";
}

// The first screens a new user sees: the drop zone in setup and on the Profile page, at
// the widths they get, in both appearances.
class DropZonePages : public testing::AppModelFixture {
 protected:
  void TearDown() override {
    Snapshot::setAppearance("light");
    AppModelFixture::TearDown();
  }

  static std::string problemsInBothAppearances(QWidget& window) {
    std::string problems;
    for (const char* word : {"dark", "light", "dark"}) {
      Snapshot::setAppearance(word);
      settle();
      const auto found = testing::Legibility::check(window);
      if (!found.empty()) problems += std::string(word) + ":\n" + testing::Legibility::report(found);
    }
    return problems;
  }
};

TEST_F(DropZonePages, TheSetupStepShowsTheWholeDropZone) {
  model->setAgentReadyOverride(true);
  model->setSetupStep(SetupStep::cv);
  SetupView::StepFactory steps = [](SetupStep step, AppModel& m, QWidget* parent) -> QWidget* {
    if (step == SetupStep::cv) return new ImportCVStep(m, parent);
    return new QWidget(parent);
  };
  SetupView sheet(*model, steps);
  sheet.show();
  settle();
  ASSERT_EQ(sheet.shownStep(), SetupStep::cv);
  ASSERT_NE(sheet.findChild<DropZone*>(), nullptr) << "a new user's profile step shows the drop zone";
  const std::string problems = problemsInBothAppearances(sheet);
  EXPECT_TRUE(problems.empty()) << problems;
}

// The rail's current step stays readable when it is a step that cannot be entered (the
// agent is not ready yet).
TEST_F(DropZonePages, TheCurrentStepOfADisabledRailIsReadable) {
  SetupView::StepFactory steps = [](SetupStep, AppModel&, QWidget* parent) -> QWidget* { return new QWidget(parent); };
  SetupView sheet(*model, steps);
  sheet.show();
  settle();
  model->setSetupStep(SetupStep::cv);
  settle();
  auto buttons = sheet.findChildren<SetupStepButton*>();
  SetupStepButton* current = nullptr;
  for (auto* button : buttons) {
    if (button->isCurrent()) current = button;
  }
  ASSERT_NE(current, nullptr);
  EXPECT_FALSE(SetupSheet::railEnabled(SetupStep::cv, SetupSheet::facts(*model), model->isBusy()))
      << "the current step must be one that cannot be entered for this test to show anything";
  const std::string problems = problemsInBothAppearances(sheet);
  EXPECT_TRUE(problems.empty()) << problems;
}

// The editor's page colour shows in its margins, in both appearances.
TEST_F(DropZonePages, TheEditorPageIsDrawnInItsOwnColour) {
  ProfileDetail editor(*model);
  editor.resize(700, 500);
  editor.show();
  settle();
  for (const char* word : {"dark", "light", "dark"}) {
    Snapshot::setAppearance(word);
    settle();
    const Appearance look = std::string(word) == "dark" ? Appearance::dark : Appearance::light;
    const QImage picture = editor.grab().toImage();
    EXPECT_EQ(picture.pixelColor(6, 250).rgb() & 0xFFFFFFu, Brand::editorPage.rgb(look)) << word;
  }
}

TEST_F(DropZonePages, TheProfilePageShowsTheWholeDropZoneAtEveryWidth) {
  model->setAgentReadyOverride(true);
  for (int width : {420, 640, 960}) {
    ProfilePage page(*model, false);
    page.resize(width, 560);
    page.show();
    settle();
    ASSERT_TRUE(page.shownContent().dropZone);
    const std::string problems = problemsInBothAppearances(page);
    EXPECT_TRUE(problems.empty()) << "at " << width << " px:\n" << problems;
  }
}

}  // namespace
}  // namespace korvani
