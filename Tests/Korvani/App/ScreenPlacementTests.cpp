// Windows and sheets on a laptop's screen (1440 by 900): a first run that failed everywhere
// fits its sheet on the screen, centred on the main window, and the settings window opens
// and grows inside the screen.

#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTest>

#include "Korvani/App/App.h"
#include "Korvani/App/ContentView.h"
#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/Services/Updates/UpdateChecker.h"
#include "Korvani/Views/Matches/ScrapeProgressView.h"
#include "Korvani/Views/Settings/SettingsView.h"
#include "Korvani/Views/Setup/SetupView.h"
#include "Support/Legibility.h"
#include "Support/MCPSettingsFixture.h"
#include "Support/MatchViewsFixture.h"
#include "Support/PaintedText.h"

namespace {

// Runs before main makes the application: this program's one screen is a laptop's.
const bool laptopScreen = [] {
  // Qt reads this variable while the application object is being built, so setting it from SetUp
  // would come too late. The value is joined from string literals when the code is compiled, so
  // KORVANI_FIXTURES_DIR has to be a quoted literal itself.
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" KORVANI_FIXTURES_DIR "/screens/laptop-1440x900.json");
  return true;
}();

}  // namespace

namespace korvani::testing {
namespace {

// Asked afresh on each call, and requires the application to exist. The available area leaves out
// what a desktop reserves for panels, so the size check in SetUp holds only while nothing is
// reserved.
QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Position first, then size: a rectangle at 200, 60 that is 1180 wide and 760 high reads "200,60
// 1180x760".
std::string describe(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

class ScreenPlacement : public MatchViewsFixture {
 protected:
  void SetUp() override {
    MatchViewsFixture::SetUp();
    ASSERT_TRUE(laptopScreen);
    // On a larger screen the "inside the screen" checks could pass without proving anything, so
    // another size ends the test before its body runs.
    ASSERT_EQ(screenArea().size(), QSize(1440, 900)) << "the test's screen was not set to 1440 by 900";
  }
  // The appearance is set through a static call, not on the fixture, so light is put back here
  // even when an assertion ends a test halfway through the dark pass.
  void TearDown() override {
    Snapshot::setAppearance("light");
    MatchViewsFixture::TearDown();
  }
};

// No network: 3 titles in 4 places on 2 portals meet the same failure 24 times.
TEST_F(ScreenPlacement, AFirstRunThatReachedNoBoardFitsItsSheetOnTheScreen) {
  // Starts from the fixture's clients and replaces only portal discovery and search; the other
  // clients stay as the fixture made them.
  model->setClientsFactory([this] {
    auto clients = outside.clients();
    clients.environment.discover = [] {
      std::vector<Portal> portals;
      for (const char* name : {"arbeitnow-search", "remotive-search"}) {
        Portal portal;
        portal.name = name;
        portal.folder = std::string("/nonexistent/") + name;
        portals.push_back(portal);
      }
      return portals;
    };
    clients.search = [](const Portal&, const std::string&, const std::string&, std::int64_t, Instant, std::int64_t,
                        std::int64_t, std::stop_token) -> std::vector<PortalResult> {
      throw PortalError("could not reach the board.", "NETWORK_ERROR");
    };
    return clients;
  });
  prepareSetup(false);
  {
    // front() needs at least one stored search, so this has to come after prepareSetup. The
    // changes are saved before the view is built and the run started.
    auto search = model->mainContext().fetch<SearchQuery>().front();
    search->setTerms({"data scientist", "data engineer", "analyst"});
    std::vector<SearchPlace> places;
    for (const char* name : {"Copenhagen", "Aarhus", "Odense", "Aalborg"}) {
      SearchPlace place;
      place.name = name;
      places.push_back(place);
    }
    search->setPlaces(places);
    model->mainContext().save();
  }

  StartupTask::Hooks inert;
  inert.storeOverridden = true;
  inert.setupComplete = [] { return false; };
  ContentView::Options options;
  options.hooks = inert;
  ContentView content(*model, options);
  content.resize(1180, 760);
  // Deliberately off the middle: on a screen that starts at 0, 0 the window's centre lies about 70
  // to the right of the screen's and 10 above it. A sheet centred on the screen instead would miss
  // by about 80, far over the 4 allowed below.
  content.move(200, 60);
  content.show();
  // The step is chosen before the sheet is shown. The sheet is then looked up at once, without
  // spinning events, so showing it must create the SetupView straight away.
  model->setSetupStep(SetupStep::search);
  model->setShowingSetup(true);
  auto* setup = content.findChild<SetupView*>();
  ASSERT_NE(setup, nullptr) << "the setup sheet did not open";
  ASSERT_TRUE(spinUntil([&] { return setup->startButton()->isVisible() && setup->startButton()->isEnabled(); }))
      << "Start Searching cannot be pressed";
  QTest::mouseClick(setup->startButton(), Qt::LeftButton);
  // run() is tested first because it can still be null just after the click. Both ends are
  // awaited: the run's state finished and the model no longer busy.
  ASSERT_TRUE(spinUntil([&] { return model->run() && model->run()->state().isFinished && !model->isBusy(); }))
      << "the first run did not end";

  auto* view = qobject_cast<ScrapeProgressView*>(content.progressContent());
  ASSERT_NE(view, nullptr) << "the first run showed no progress sheet";
  // window() gives the nearest top-level ancestor, so a view merely embedded in the main window
  // would give content itself and fail the next check.
  QWidget* sheet = view->window();
  ASSERT_NE(sheet, &content) << "the progress sheet is no window of its own";

  // Inside the screen, centred on the main window.
  const QPoint windowCentre = content.frameGeometry().center();
  // Both conditions must hold at the same moment, as placement may settle only after some events.
  // The distance is the horizontal plus the vertical offset; 4 leaves room for whole-pixel
  // rounding.
  ASSERT_TRUE(spinUntil([&] {
    return screenArea().contains(sheet->frameGeometry()) &&
           (sheet->frameGeometry().center() - windowCentre).manhattanLength() <= 4;
  })) << "the sheet's frame " << describe(sheet->frameGeometry()) << " is not centred on the window "
      << describe(content.frameGeometry()) << " inside the screen " << describe(screenArea());

  // Each failure once, with how many searches met it.
  const QString status = view->statusText();
  // Twelve is 3 terms times 4 places on one portal. The error's own full stop moves behind the
  // count.
  EXPECT_EQ(status.toStdString(),
            "Arbeitnow: could not reach the board (12 searches).\nRemotive: could not reach the board (12 searches).");
  EXPECT_TRUE(paints(*view, "Arbeitnow: could not reach the board (12 searches).")) << paintedText(*view).toStdString();

  // The run reached no posting: nothing is ticked as done, and nothing waits to be scored.
  ASSERT_FALSE(view->phaseRows().empty());
  // An empty list would pass this loop unchecked, hence the assertion before it.
  for (auto* row : view->phaseRows()) {
    EXPECT_NE(row->phase().state, ScrapeProgressState::PhaseState::done) << row->title().toStdString();
  }
  // isHidden() looks at the button's own flag, so the answer does not depend on whether its
  // parents are showing.
  EXPECT_TRUE(view->scoreRestButton()->isHidden()) << "Score the Rest is offered with nothing stored";
  EXPECT_FALSE(view->seeMatchesButton()->isHidden());

  for (const char* word : {"dark", "light"}) {
    Snapshot::setAppearance(word);
    const auto problems = Legibility::check(*sheet);
    EXPECT_TRUE(problems.empty()) << word << ":\n" << Legibility::report(problems);
  }
}

// Every line of a long stop reason is kept, in a sheet that still fits the screen.
TEST_F(ScreenPlacement, ALongStopReasonScrollsInsideASheetThatFits) {
  std::vector<std::string> lines;
  // Each line names a different portal, so no two are alike and merging cannot shorten the text by
  // counting repeats.
  for (int i = 0; i < 60; ++i) lines.push_back("Portal " + std::to_string(i) + ": could not reach the board.");
  auto progress = std::make_shared<ScrapeProgress>(std::make_shared<RunCancellation>());
  ScrapeProgressState state;
  state.fail("search", ScrapeProgressState::mergedLines(lines));
  state.finishAll();
  progress->setState(state);
  QWidget window;
  window.resize(1180, 760);
  window.show();
  // Declared after its parent window, so it is destroyed first; the other way round the parent
  // would delete an object on the stack.
  QDialog sheet(&window, Qt::Sheet);
  auto* layout = new QVBoxLayout(&sheet);
  // Holds the dialog at the size its layout asks for, so the height measured below is the view's
  // own demand.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  auto* view = new ScrapeProgressView(*model, progress, [] {}, &sheet);
  layout->addWidget(view);
  sheet.show();
  ASSERT_TRUE(spinUntil([&] { return sheet.isVisible(); }));
  EXPECT_LE(sheet.frameGeometry().height(), screenArea().height()) << describe(sheet.frameGeometry());
  // Numbering starts at 0, so 59 is the last line: finding it shows the end was not cut off.
  EXPECT_TRUE(view->statusText().contains("Portal 59:"));
  EXPECT_TRUE(view->statusArea()->verticalScrollBar()->maximum() > 0) << "the reason neither fits nor scrolls";
}

class SettingsOnScreen : public AppModelFixture {
 protected:
  // Shutdown reports its end through a callback, so events are spun for it before the listener is
  // released. The listener is null when a test ends before making one.
  void TearDown() override {
    if (listener) {
      bool done = false;
      listener->shutdown([&] { done = true; });
      spinUntil([&] { return done; });
      listener.reset();
    }
    AppModelFixture::TearDown();
  }

  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::unique_ptr<MCPListener> listener;
  UpdateChecker updates{AppVersion{"1.4.2", 27}};
};

// Opened low on the screen, on its shortest tab, and then switched to its tallest: the
// window's frame stays inside the screen.
TEST_F(SettingsOnScreen, TheWindowOpensAndGrowsInsideTheScreen) {
  listener = makeTestListener(keychain);
  // Set before the view is built, so the window opens on this tab.
  model->setSettingsTab(SettingsTab::updates);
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
  services.agent.isFound = [](AgentEngine) { return true; };
  // Never calls back, so an agent test started by the page gets no result.
  services.agent.test = [](AgentEngine, std::string, std::function<void(AgentStatus)>) {};
  services.mcp.targets = [] { return std::vector<MCPConnectTarget>{}; };
  SettingsWindow window(*model);
  window.setContent(new SettingsView(*model, *listener, updates, services));
  // With its top at 700 on a screen 900 high, only 200 remain below, so a taller window has to be
  // moved up to fit.
  window.move(300, 700);
  window.show();
  ASSERT_TRUE(spinUntil([&] { return screenArea().contains(window.frameGeometry()); }))
      << "the window opened at " << describe(window.frameGeometry()) << " on " << describe(screenArea());

  int tallest = 0;
  // The same window goes through all tabs, so each one starts from wherever the previous one left
  // it.
  for (SettingsTab tab : SettingsTabs::allCases()) {
    model->setSettingsTab(tab);
    // The window takes the page's size on its layout's request, then is placed.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    tallest = std::max(tallest, window.height());
    EXPECT_TRUE(spinUntil([&] { return screenArea().contains(window.frameGeometry()); }))
        << rawValue(tab) << ": the window's frame " << describe(window.frameGeometry()) << " leaves the screen "
        << describe(screenArea());
  }
  // Without a tab taller than those 200, the window could have stayed put and the loop above would
  // have shown nothing about growing.
  EXPECT_GT(tallest, 900 - 700) << "no tab was taller than the room below where the window opened";
}

}  // namespace
}  // namespace korvani::testing
