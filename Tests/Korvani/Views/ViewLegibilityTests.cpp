// What the views draw beyond their texts: the settings window's size per tab, the run
// history's dates, the progress tiles counting up, the match rows' lines, and symbols kept
// through appearance switches.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QToolButton>

#include <chrono>
#include <memory>
#include <vector>

#include "Korvani/App/App.h"
#include "Korvani/App/ContentView.h"
#include "Korvani/Concurrency/Async.h"
#include "Korvani/Services/Updates/UpdateChecker.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Matches/MatchDetail.h"
#include "Korvani/Views/Matches/MatchList.h"
#include "Korvani/Views/Matches/MatchViewParts.h"
#include "Korvani/Views/Matches/ScrapeProgressView.h"
#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/Views/Profile/ProfileEditor.h"
#include "Korvani/Views/Profile/ProfileView.h"
#include "Korvani/Views/Settings/SettingsView.h"
#include "Korvani/Views/Setup/SetupView.h"
#include "Support/AppModelFixture.h"
#include "Support/LayoutRest.h"
#include "Support/Legibility.h"
#include "Support/MCPSettingsFixture.h"
#include "Support/MatchViewsFixture.h"

namespace korvani {
namespace {

using testing::spinUntil;
using testing::waitForLayoutRest;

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
    waitForLayoutRest();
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
      waitForLayoutRest();
    }
    EXPECT_NEAR(window->height(), direct[last], 2) << "tab " << rawValue(tabs[last]);
  }
}

TEST(RunHistoryDates, UseTheLocalesShortStylesWithoutSeconds) {
  // 14:05:37 UTC: the seconds would show as ":37".
  const Instant instant = Instant(std::chrono::seconds(1781445937));
  const std::string text = abbreviatedDateTime(instant);
  EXPECT_EQ(text, DateTexts::abbreviatedDateTime(instant));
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
      waitForLayoutRest();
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
  waitForLayoutRest();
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
  waitForLayoutRest();
  model->setSetupStep(SetupStep::cv);
  waitForLayoutRest();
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
  waitForLayoutRest();
  for (const char* word : {"dark", "light", "dark"}) {
    Snapshot::setAppearance(word);
    waitForLayoutRest();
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
    waitForLayoutRest();
    ASSERT_TRUE(page.shownContent().dropZone);
    const std::string problems = problemsInBothAppearances(page);
    EXPECT_TRUE(problems.empty()) << "at " << width << " px:\n" << problems;
  }
}

// The match rows paint their lines themselves, out of reach of the window check: each line
// is found by drawing the list again with the line's text taken from the store, on the
// selected row and a plain one, in both appearances.
class MatchRowsDrawn : public testing::MatchViewsFixture {
 protected:
  void TearDown() override {
    Snapshot::setAppearance("light");
    MatchViewsFixture::TearDown();
  }

  bool reloaded(MatchesList& list) {
    return spinUntil([&] {
      auto idle = std::make_shared<bool>(false);
      list.refresh()->waitUntilIdle([idle] { *idle = true; });
      return *idle;
    });
  }

  // The list drawn once `change`, saved to every posting, shows in the first row
  // (`shows`); the change is then undone.
  QImage drawnWith(MatchesList& list, const std::function<void(Job&)>& change, const std::function<void(Job&)>& undo,
                   const std::function<bool(const MatchRowLook&)>& shows) {
    for (auto& job : jobs) change(*job);
    model->mainContext().save();
    EXPECT_TRUE(spinUntil([&] { return shows(list.rows()->rowLook(0)); }));
    waitForLayoutRest();
    QImage picture = list.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (auto& job : jobs) undo(*job);
    model->mainContext().save();
    EXPECT_TRUE(spinUntil([&] { return !shows(list.rows()->rowLook(0)); }));
    waitForLayoutRest();
    return picture;
  }

  std::vector<std::shared_ptr<Job>> jobs;
};

TEST_F(MatchRowsDrawn, TheCompanyLineAndTheChipsReadOnEveryRow) {
  jobs.push_back(seed("Senior Data Scientist", 86, [](testing::Seed& s) { s.company = "Nordvind Energy"; }));
  jobs.push_back(seed("Machine Learning Engineer", 73, [](testing::Seed& s) { s.company = "Kestrel Analytics"; }));
  MatchesList list(*model);
  list.resize(480, 400);
  list.show();
  ASSERT_TRUE(spinUntil([&] { return list.rows()->count() == 2; }));
  ASSERT_TRUE(reloaded(list));
  ASSERT_TRUE(model->selection()) << "the first row is selected";
  for (const char* word : {"dark", "light", "dark"}) {
    Snapshot::setAppearance(word);
    waitForLayoutRest();
    const QImage drawn = list.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage noCompany = drawnWith(
        list, [](Job& job) { job.setCompany(""), job.setLocation(""); },
        [](Job& job) { job.setCompany(job.title() == "Senior Data Scientist" ? "Nordvind Energy" : "Kestrel Analytics"),
                       job.setLocation("Copenhagen"); },
        [](const MatchRowLook& look) { return look.companyLine.isEmpty(); });
    const QImage noBandText = drawnWith(
        list, [](Job& job) { job.score()->setBand(""); },
        [](Job& job) { job.score()->setBand(bandName(job.score()->overall())); },
        [](const MatchRowLook& look) { return !look.chips.empty() && look.chips.front().text.empty(); });
    for (int row = 0; row < 2; ++row) {
      const QRect rect = list.rows()->visualRect(list.rows()->model()->index(row, 0));
      const QRect area(list.rows()->viewport()->mapTo(&list, rect.topLeft()), rect.size());
      const std::string where = std::string(word) + ", row " + std::to_string(row) + (row == 0 ? " (selected)" : "");
      const auto company = testing::Legibility::compare(drawn, noCompany, area);
      EXPECT_GT(company.pixels, 0) << where;
      EXPECT_GE(company.contrast, 4.5) << where << ": company line " << testing::Legibility::hex(company.ink).toStdString()
                                       << " on " << testing::Legibility::hex(company.behind).toStdString();
      // The band chip keeps a capsule without its text: the text is judged on the capsule,
      // the commonest colour where the two pictures differ.
      QRect changed;
      for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
          if (drawn.pixel(x, y) != noBandText.pixel(x, y)) changed |= QRect(x, y, 1, 1);
        }
      }
      const auto band = testing::Legibility::compareOnOwnFill(drawn, noBandText, changed);
      EXPECT_GT(band.pixels, 0) << where;
      EXPECT_GE(band.contrast, 4.5) << where << ": band chip " << testing::Legibility::hex(band.ink).toStdString()
                                    << " on " << testing::Legibility::hex(band.behind).toStdString();
    }
  }
}

// Symbols set on buttons as icons are drawn once, in the colour of the moment: each must be
// drawn again when the appearance changes under it, or it stays white on light.
class SymbolsAcrossSwitches : public testing::MatchViewsFixture {
 protected:
  void TearDown() override {
    Snapshot::setAppearance("light");
    MatchViewsFixture::TearDown();
  }
};

TEST_F(SymbolsAcrossSwitches, TheDetailCommandsAndTheSidebarPlayButtonFollowTheAppearance) {
  Snapshot::setAppearance("dark");
  prepareSetup();
  auto waiting = addWaitingJob("Waiting");  // unscored: it can be scored, and the foot offers it
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* foot = new SidebarStatus(*model);
  foot->setFixedWidth(220);
  auto* detail = new MatchDetail(*model);
  detail->setOpenURL([](const QUrl&) {});
  row->addWidget(foot, 0, Qt::AlignBottom);
  row->addWidget(detail, 1);
  model->setSelection(waiting->persistentModelID());
  window.resize(900, 640);
  window.show();
  ASSERT_TRUE(spinUntil([&] { return detail->current() && !detail->current()->showsPlaceholder(); }));
  foot->refresh();
  ASSERT_TRUE(spinUntil([&] { return foot->row() == SidebarStatusRules::Row::waiting; }));  // once counted
  waitForLayoutRest();
  ASSERT_NE(foot->button(), nullptr);
  ASSERT_TRUE(detail->current()->openButton()->isEnabled());
  QPushButton* score = nullptr;
  for (QPushButton* button : detail->current()->findChildren<QPushButton*>()) {
    if (button->text() == "Score") score = button;
  }
  ASSERT_NE(score, nullptr);
  ASSERT_TRUE(score->isEnabled()) << "the symbol of a disabled button is not judged";
  for (const char* word : {"light", "dark", "light"}) {
    Snapshot::setAppearance(word);
    waitForLayoutRest();
    const auto problems = testing::Legibility::check(window);
    EXPECT_TRUE(problems.empty()) << "after switching to " << word << ":\n" << testing::Legibility::report(problems);
  }
}

// The engines' logo tiles carry a glyph ("C", ">_") painted on the tile: the Codex tile is
// light in the dark appearance, so a white glyph would vanish on it.
QCoro::Task<std::vector<AgentInstall>> noInstalls(AgentEngine) { co_return std::vector<AgentInstall>{}; }
QCoro::Task<AgentStatus> noAnswer(AgentEngine, std::string) { co_return AgentStatus::failed("no answer"); }

TEST_F(DropZonePages, TheEngineLogosGlyphsReadOnTheirTiles) {
  AgentChecks checks;
  checks.discover = noInstalls;
  checks.test = noAnswer;
  checks.resolves = [](AgentEngine) { return false; };
  checks.runInTerminal = [](const std::string&) { return false; };
  checks.openURL = [](const std::string&) {};
  checks.copy = [](const std::string&) {};
  ConnectAgentStep step(*model, checks);
  step.resize(700, 900);
  step.show();
  waitForLayoutRest();
  for (const char* word : {"dark", "light", "dark"}) {
    Snapshot::setAppearance(word);
    waitForLayoutRest();
    for (AgentEngine engine : AgentEngine::allCases()) {
      ProviderRow* row = step.row(engine);
      ASSERT_NE(row, nullptr);
      // The tile: the row's one 32-point square that holds no widgets.
      QWidget* tile = nullptr;
      for (QWidget* child : row->findChildren<QWidget*>()) {
        if (child->size() == QSize(32, 32) && child->findChildren<QWidget*>().isEmpty() &&
            QString::fromLatin1(child->metaObject()->className()) == QLatin1String("QWidget")) {
          tile = child;
        }
      }
      ASSERT_NE(tile, nullptr) << engine.rawValue();
      const QImage drawn = tile->grab().toImage().convertToFormat(QImage::Format_RGB32);
      QImage blank(drawn.size(), QImage::Format_RGB32);
      blank.fill(Qt::magenta);
      // Inside the rounded corners: only the tile's fill and its glyph.
      const auto glyph = testing::Legibility::compareOnOwnFill(drawn, blank, drawn.rect().adjusted(6, 6, -6, -6));
      EXPECT_GE(glyph.contrast, 4.5) << word << ", " << engine.rawValue() << ": glyph "
                                     << testing::Legibility::hex(glyph.ink).toStdString() << " on "
                                     << testing::Legibility::hex(glyph.behind).toStdString();
    }
  }
}

}  // namespace
}  // namespace korvani
