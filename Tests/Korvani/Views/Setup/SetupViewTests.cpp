#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <map>
#include <set>

#include "Support/AppModelFixture.h"
#include "Support/ManualMainExecutor.h"
#include "Support/InsideViewport.h"
#include "Support/FocusMarks.h"
#include "Support/Legibility.h"
#include "Support/MCPToolCall.h"
#include "Support/UnreadableTable.h"
#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/Services/MCP/MCPAppSource.h"
#include "Korvani/UI/AppStyle.h"
#include "Korvani/UI/Theme.h"
#include "Korvani/Views/Common/Chips.h"
#include "Korvani/Views/Profile/ProfileView.h"
#include "Korvani/Views/Profile/ProfileViewParts.h"
#include "Korvani/Views/Setup/SetupView.h"
#include "Korvani/Views/Common/VersionPicker.h"
#include "KorvaniKit/Portals/PortalLocation.h"

namespace korvani::testing {
namespace {

namespace fs = std::filesystem;
using Facts = SetupProgress::Facts;
using Strings = std::vector<std::string>;

// ---- the sheet's rules ----

TEST(SetupSheetRules, RequirementTestsOnlyTheCurrentStepsFact) {
  const Facts none{false, false, false};
  const Facts all{true, true, true};
  EXPECT_EQ(SetupSheet::requirement(SetupStep::ai, all), "AI connected.");
  EXPECT_EQ(SetupSheet::requirement(SetupStep::ai, none), "Choose an AI and pass its connection test to continue.");
  EXPECT_EQ(SetupSheet::requirement(SetupStep::cv, Facts{false, true, false}), "Profile ready for matching.");
  EXPECT_EQ(SetupSheet::requirement(SetupStep::cv, none),
            "Upload a CV or cover letter and build your profile to continue.");
  EXPECT_EQ(SetupSheet::requirement(SetupStep::search, Facts{false, false, true}), "Ready to find and score matches.");
  EXPECT_EQ(SetupSheet::requirement(SetupStep::search, none), "Add at least one job title to start.");
}

TEST(SetupSheetRules, StepOrderAndFooterFollowTheFacts) {
  struct Case {
    SetupStep step;
    Facts facts;
    SetupStep enforced;
    bool canContinue;
  };
  const Case cases[] = {
      {SetupStep::search, {false, false, true}, SetupStep::ai, false},
      {SetupStep::search, {true, false, true}, SetupStep::cv, false},
      {SetupStep::search, {true, true, false}, SetupStep::search, false},
      {SetupStep::cv, {false, true, false}, SetupStep::ai, false},
      {SetupStep::cv, {true, true, false}, SetupStep::cv, true},
      {SetupStep::ai, {false, false, false}, SetupStep::ai, false},
      {SetupStep::ai, {true, false, false}, SetupStep::ai, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetupSheet::enforcedStep(c.step, c.facts), c.enforced) << static_cast<int>(c.step);
    EXPECT_EQ(SetupSheet::canContinue(c.step, c.facts, false), c.canContinue) << static_cast<int>(c.step);
    EXPECT_FALSE(SetupSheet::canContinue(c.step, c.facts, true)) << "never while busy";
  }
  EXPECT_TRUE(SetupSheet::canStartSearching({true, true, true}, false));
  EXPECT_FALSE(SetupSheet::canStartSearching({true, true, true}, true));
  EXPECT_FALSE(SetupSheet::canStartSearching({true, false, true}, false));
  EXPECT_EQ(SetupSheet::backTarget(SetupStep::search), SetupStep::cv);
  EXPECT_EQ(SetupSheet::backTarget(SetupStep::cv), SetupStep::ai);
  EXPECT_FALSE(SetupSheet::backTarget(SetupStep::ai));
  EXPECT_EQ(SetupSheet::railTitle(SetupStep::cv), "Your profile");
  EXPECT_EQ(SetupSheet::number(SetupStep::search), 3);
}

// ---- provider rows ----

TEST(ProviderRowRulesTest, ControlsFollowInstallsStatusAndUse) {
  using C = ProviderRowRules::Control;
  const auto ready = AgentStatus::ready(1.2, "2.1.0");
  const auto failed = AgentStatus::failed("boom");
  struct Case {
    bool installs;
    AgentStatus status;
    bool inUse;
    std::vector<C> expected;
  };
  const Case cases[] = {
      {false, failed, false, {C::setUp}},
      {false, failed, true, {C::setUp, C::inUse}},
      {false, ready, false, {C::test, C::setUp}},
      {false, ready, true, {C::test, C::setUp, C::inUse}},
      {true, failed, false, {C::test, C::setUp, C::useThis}},
      {true, AgentStatus::unknown(), true, {C::test, C::setUp, C::inUse}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProviderRowRules::controls(c.installs, c.status, c.inUse, false), c.expected) << c.status.summary();
  }
  EXPECT_EQ(ProviderRowRules::controls(false, failed, false, true), (std::vector<C>{C::hideSteps}));
}

TEST(ProviderRowRulesTest, StepsShowCommandsUntilInstalledAndSignedIn) {
  auto lines = ProviderRowRules::steps(AgentEngine::codex, false, AgentStatus::notInstalled());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].title, "A ChatGPT Plus, Pro or Business plan");
  EXPECT_TRUE(lines[0].hasLink);
  EXPECT_EQ(lines[1].title, "Install Codex");
  EXPECT_EQ(lines[1].command, "npm install -g @openai/codex");
  EXPECT_EQ(lines[2].command, "codex login");
  EXPECT_EQ(lines[2].hint,
            "Signs you in to your Codex account in the browser. Come back and press Test when it is done.");
  EXPECT_FALSE(lines[0].isDone || lines[1].isDone || lines[2].isDone);

  lines = ProviderRowRules::steps(AgentEngine::claude, false, AgentStatus::ready(2, "2.1"));
  EXPECT_EQ(lines[1].command, "npm install -g @anthropic-ai/claude-code") << "ready but no install listed";
  EXPECT_TRUE(lines[2].isDone);
  EXPECT_FALSE(lines[2].command);

  lines = ProviderRowRules::steps(AgentEngine::claude, true, AgentStatus::ready(2, "2.1"));
  EXPECT_TRUE(lines[1].isDone && lines[2].isDone);
  EXPECT_FALSE(lines[1].command || lines[2].command);
  EXPECT_FALSE(lines[0].isDone) << "step 1 is never marked done";
  EXPECT_EQ(ProviderRowRules::steps(AgentEngine::claude, false, AgentStatus::unknown())[2].command,
            "claude auth login");
}

TEST(ProviderRowRulesTest, StatusTones) {
  EXPECT_EQ(ProviderRowRules::statusTone(AgentStatus::ready(1, "v")).rgb(Appearance::light), Brand::green.rgb(Appearance::light));
  for (const auto& status : {AgentStatus::notSignedIn("x"), AgentStatus::failed("x"), AgentStatus::notInstalled()}) {
    EXPECT_EQ(ProviderRowRules::statusTone(status).rgb(Appearance::dark), Brand::red.rgb(Appearance::dark));
  }
  EXPECT_TRUE(ProviderRowRules::statusTone(AgentStatus::checking()).isSystem());
}

// ---- the first search ----

TEST(FirstSearchRulesTest, TermsJoinChosenChipsAndTypedTitlesWithoutCaseDuplicates) {
  const Strings suggestions{"Data Scientist", "Analyst"};
  const Strings added{"ML Engineer"};
  EXPECT_EQ(FirstSearchRules::terms(suggestions, added, {"Analyst", "ML Engineer"}, ""),
            (Strings{"Analyst", "ML Engineer"}));
  EXPECT_EQ(FirstSearchRules::terms(suggestions, added, {"Analyst"}, " Researcher ,, \t, data analyst,analyst "),
            (Strings{"Analyst", "Researcher", "data analyst"}))
      << "blank pieces dropped, a chip wins over typed text that differs only in case";
  EXPECT_EQ(FirstSearchRules::typedTitles("a\n, b", false), (Strings{"a\n", "b"})) << "line breaks stay in terms";
}

TEST(FirstSearchRulesTest, AddingMatchesListedTitlesIgnoringCase) {
  FirstSearchRules::Titles titles{{}, {}};
  titles = FirstSearchRules::addTitles({"Data Scientist"}, titles, "data scientist, Researcher, RESEARCHER, ,\n");
  EXPECT_EQ(titles.added, (Strings{"Researcher"})) << "one chip, with the letters of its first occurrence";
  EXPECT_EQ(titles.chosen, (std::set<std::string>{"Data Scientist", "Researcher"}));
}

TEST(FirstSearchRulesTest, SummarySentenceNamesThePlacesSearched) {
  const std::string tail = ", starting with the last 30 days and then only what is new.";
  struct Case {
    Strings places;
    std::string where;
  };
  const std::vector<Case> cases{
      {{}, "any location"},
      {{"", " "}, "any location"},
      {{"Aarhus"}, "Aarhus"},
      {{"Aarhus", "Lyon"}, "Aarhus and Lyon"},
      {{"Aarhus", "", "Lyon", "Oslo"}, "Aarhus, Lyon and Oslo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstSearchRules::summary({"A", "B"}, c.places, 30), "Searching 2 titles in " + c.where + tail);
  }
  EXPECT_EQ(FirstSearchRules::summary({"A"}, {}, 14),
            "Searching 1 title in any location, starting with the last 14 days and then only what is new.");
  EXPECT_EQ(FirstSearchRules::summary({}, {"Aarhus"}, 7),
            "Pick at least one title, or the daily run has nothing to search for.");
}

TEST(FirstSearchRulesTest, TheWhereFieldChangesOnlyThePlaceItWasLoadedFrom) {
  const SearchPlace copenhagen{UUID(), "Copenhagen, Denmark", 55.68, 12.57, 30};
  const SearchPlace malmo{UUID(), "Malmö, Sweden", 55.6, 13.0, 25};
  const SearchPlace oslo{UUID(), "Oslo", 59.9, 10.7, 0};
  const SearchPlace berlinFound{UUID(), "Berlin, Germany", 52.52, 13.4, 0};
  const SearchPlace bare{UUID(), "Hamlet", std::nullopt, std::nullopt, 40};
  using Places = std::vector<SearchPlace>;
  struct Case {
    const char* what;
    Places places;
    std::optional<UUID> editing;
    std::string typed;
    std::optional<SearchPlace> found;
    Places expected;
    int standsFor;  // the place the field stands for afterwards, as an index of `expected`; -1 none
    bool firstIsNew = false;
    std::optional<std::int64_t> radiusBefore = std::nullopt;
  };
  const auto with = [](SearchPlace place, std::string name, std::optional<double> lat, std::optional<double> lon,
                       std::int64_t radius) {
    place.name = std::move(name), place.latitude = lat, place.longitude = lon, place.radiusKm = radius;
    return place;
  };
  const std::vector<Case> cases{
      {"emptied: that place alone goes", {copenhagen, malmo}, copenhagen.id, "", {}, {malmo}, -1},
      {"emptied, three places", {copenhagen, malmo, oslo}, malmo.id, " \t", {}, {copenhagen, oslo}, -1},
      {"a city of the table keeps the radius", {copenhagen, malmo}, copenhagen.id, "Berlin", berlinFound,
       {with(copenhagen, "Berlin, Germany", 52.52, 13.4, 30), malmo}, 0},
      {"a found city for a place without a radius gets none", {copenhagen, malmo, oslo}, oslo.id, "Berlin",
       berlinFound, {copenhagen, malmo, with(oslo, "Berlin, Germany", 52.52, 13.4, 0)}, 2},
      {"an unknown name has no coordinates and so no radius", {copenhagen, malmo, oslo}, malmo.id, " Hamlet ", {},
       {copenhagen, with(malmo, "Hamlet", {}, {}, 0), oslo}, 1},
      {"the same name changes nothing", {copenhagen, malmo}, copenhagen.id, "Copenhagen, Denmark", berlinFound,
       {copenhagen, malmo}, 0},
      {"a place without coordinates given a name of the table", {bare, oslo}, bare.id, "Berlin", berlinFound,
       {with(bare, "Berlin, Germany", 52.52, 13.4, 40), oslo}, 0},
      {"text for no place adds one in front", {malmo, oslo}, std::nullopt, "Berlin", berlinFound,
       {with(SearchPlace(), "Berlin, Germany", 52.52, 13.4, 0), malmo, oslo}, 0, true},
      {"the loaded place was removed elsewhere", {malmo}, copenhagen.id, "Hamlet", {},
       {with(SearchPlace(), "Hamlet", {}, {}, 0), malmo}, 0, true},
      {"empty text for no place", {malmo, oslo}, std::nullopt, "", {}, {malmo, oslo}, -1},
      {"no place at all yet", {}, std::nullopt, "Aarhus", {}, {with(SearchPlace(), "Aarhus", {}, {}, 0)}, 0, true},
      {"a place stored by its name gets its city, with the radius it had before",
       {with(copenhagen, "Berlin", {}, {}, 0), malmo}, copenhagen.id, "Berlin", berlinFound,
       {with(copenhagen, "Berlin, Germany", 52.52, 13.4, 30), malmo}, 0, false, 30},
  };
  for (const auto& c : cases) {
    std::optional<UUID> editing = c.editing;
    auto result = FirstSearchRules::placesForWhere(c.places, editing, c.typed, c.found, c.radiusBefore);
    ASSERT_EQ(result.size(), c.expected.size()) << c.what;
    if (c.firstIsNew) {
      EXPECT_TRUE(std::none_of(c.places.begin(), c.places.end(), [&](const SearchPlace& p) { return p.id == result[0].id; }))
          << c.what;
      const UUID made = result[0].id;
      result[0].id = c.expected[0].id;
      EXPECT_EQ(result, c.expected) << c.what;
      result[0].id = made;
    } else {
      EXPECT_EQ(result, c.expected) << c.what;
    }
    if (c.standsFor < 0) {
      EXPECT_FALSE(editing.has_value()) << c.what;
    } else {
      EXPECT_EQ(editing, result[static_cast<std::size_t>(c.standsFor)].id) << c.what;
    }
  }
}

// ---- on a store ----

// Outside calls of the agent step, answered by the test.
struct FakeProbe {
  std::map<std::string, std::vector<AgentInstall>> installs;
  std::map<std::string, AgentStatus> results;
  std::map<std::string, std::string> discoveredPath;
  std::vector<std::string> tested;
  std::vector<std::string> terminalCommands;
  std::vector<std::string> copied;
  bool terminalStarts = true;
  Gate* testGate = nullptr;

  static QCoro::Task<std::vector<AgentInstall>> discover(FakeProbe* probe, AgentEngine engine) {
    // Like the real discovery, store the install found.
    if (auto path = probe->discoveredPath.find(engine.rawValue()); path != probe->discoveredPath.end()) {
      UserDefaults::standard().set(engine.pathKey(), UserDefaults::Value(path->second));
    }
    // A copy: co_return moves from what it is given.
    std::vector<AgentInstall> found = probe->installs[engine.rawValue()];
    co_return found;
  }
  static QCoro::Task<AgentStatus> test(FakeProbe* probe, AgentEngine engine, std::string model) {
    probe->tested.push_back(engine.rawValue() + "/" + model);
    if (probe->testGate != nullptr) co_await probe->testGate->wait();
    auto found = probe->results.find(engine.rawValue());
    co_return found == probe->results.end() ? AgentStatus::failed("no answer") : found->second;
  }

  AgentChecks checks() {
    AgentChecks c;
    c.discover = [this](AgentEngine engine) { return discover(this, engine); };
    c.test = [this](AgentEngine engine, std::string model) { return test(this, engine, std::move(model)); };
    c.resolves = [this](AgentEngine engine) { return !installs[engine.rawValue()].empty() || resolvesAnyway; };
    c.runInTerminal = [this](const std::string& command) {
      terminalCommands.push_back(command);
      return terminalStarts;
    };
    c.openURL = [](const std::string&) {};
    c.copy = [this](const std::string& command) { copied.push_back(command); };
    return c;
  }
  bool resolvesAnyway = false;
};

class SetupViewTest : public AppModelFixture {
 protected:
  void SetUp() override {
    AppModelFixture::SetUp();
    model->refreshInstalledEngines();
  }

  std::shared_ptr<Profile> builtProfile(Strings suggested = {}, std::string location = "") {
    auto profile = model->profile();
    profile->setName("Ada");
    profile->setPrimarySkills({"Python"});
    profile->setCvText("Ada, data scientist.");
    profile->setSuggestedTitles(std::move(suggested));
    profile->setLocation(std::move(location));
    model->mainContext().save();
    return profile;
  }

  std::shared_ptr<SearchQuery> addSearch(const std::string& title, Strings terms, bool enabled = true) {
    auto search = std::make_shared<SearchQuery>(title, std::move(terms), "");
    search->setIsEnabled(enabled);
    model->mainContext().insert(search);
    model->mainContext().save();
    return search;
  }

  // A city table that answers each lookup at once; its answers reach the step when the test
  // drains `placesMain`.
  // With `loaded` it answers at once, as the real table does once it has been read.
  struct FakeCities final : AddressSearch {
    std::map<std::string, MapItem> cities;
    // Queries that several cities answer, best first.
    std::map<std::string, std::vector<MapItem>> lists;
    // What a run sends for a place of that name, where the table adds a country.
    std::map<std::string, std::string> runLocations;
    bool loaded = false;
    std::vector<MapItem> answer(const std::string& query) const {
      if (auto list = lists.find(query); list != lists.end()) return list->second;
      auto found = cities.find(query);
      return found == cities.end() ? std::vector<MapItem>{} : std::vector<MapItem>{found->second};
    }
    void start(std::string query, Completion completion) override { completion(answer(query), nullptr); }
    std::optional<std::vector<MapItem>> searchNow(const std::string& query) override {
      if (!loaded) return std::nullopt;
      return answer(query);
    }
    std::optional<std::string> portalLocationNow(const SearchPlace& place) override {
      if (!loaded) return std::nullopt;
      const auto found = runLocations.find(place.name);
      return found == runLocations.end() ? place.name : found->second;
    }
  };
  std::shared_ptr<FakeCities> cities = [] {
    auto table = std::make_shared<FakeCities>();
    MapItem berlin{"Berlin", MapAddress{"Berlin, Germany", "Berlin"}, 52.52, 13.405};
    berlin.exact = true;
    berlin.meant = true;
    table->cities["Berlin"] = berlin;
    MapItem prefix{"Bergen", MapAddress{"Bergen, Norway", "Bergen"}, 60.39, 5.32};
    table->cities["Ber"] = prefix;  // found by its beginning only
    // Names that a bigger city once went by too, as the table answers them.
    const auto city = [](std::string name, std::string address, double latitude, double longitude,
                         std::optional<std::string> title = std::nullopt) {
      MapItem item{name, MapAddress{std::move(address), name}, latitude, longitude, std::move(title)};
      item.exact = true;
      return item;
    };
    table->lists["Porto"] = {
        city("Porto", "Porto, Portugal", 41.14961, -8.61099),
        city("Bordeaux", "Bordeaux, Nouvelle-Aquitaine, France", 44.84044, -0.5805,
             "Bordeaux (Porto), Nouvelle-Aquitaine, France")};
    table->lists["Fredericia"] = {
        city("Fredericia", "Fredericia, South Denmark, Denmark", 55.56568, 9.75257),
        city("João Pessoa", "João Pessoa, Paraíba, Brazil", -7.115, -34.86306,
             "João Pessoa (Fredericia), Paraíba, Brazil")};
    return table;
  }();
  std::shared_ptr<korvani::testing::ManualMainExecutor> placesMain =
      std::make_shared<korvani::testing::ManualMainExecutor>();

  std::vector<std::shared_ptr<SearchQuery>> searches() {
    ModelContext fresh(*container);
    return fresh.fetch<SearchQuery>(FetchDescriptor<SearchQuery>({}, {SortDescriptor("createdAt")}));
  }

  void runCheck(ConnectAgentStep& step) {
    step.checkAll();
    ASSERT_TRUE(spinUntil([&] { return !step.state()->isChecking; }));
  }

  static AgentInstall install(const std::string& path) { return AgentInstall{"2.1.0", path}; }

  // The sheet opened on its search step with every fact holding, so that its default button,
  // Start Searching, is enabled; the step looks places up in `places`. Shown and active, past
  // the focus its activation gave a control, which the sheet clears.
  std::unique_ptr<SetupView> openSearchSheet(std::shared_ptr<AddressSearch> places, Strings suggested,
                                             std::string location = "") {
    model->setAgentReadyOverride(true);
    builtProfile(std::move(suggested), std::move(location));
    model->setShowingSetup(true);
    model->setSetupStep(SetupStep::search);
    auto sheet = std::make_unique<SetupView>(*model, [this, places](SetupStep, AppModel& m, QWidget* parent) {
      auto* step = new FirstSearchStep(m, parent);
      step->searchModel().usePlaceSearch(places, placesMain);
      return step;
    });
    sheet->show();
    QApplication::setActiveWindow(sheet.get());
    spinUntil([&] { return sheet->isActiveWindow(); });
    QApplication::processEvents();
    return sheet;
  }

  FakeProbe probe;
};

TEST_F(SetupViewTest, FactsNeedAnEnabledSearchWithTermsAndABuiltProfileWithNothingPending) {
  model->setAgentReadyOverride(true);
  EXPECT_EQ(SetupSheet::facts(*model), (Facts{true, false, false}));
  addSearch("Off", {"data scientist"}, false);
  addSearch("Empty", {});
  EXPECT_FALSE(SetupSheet::facts(*model).hasRunnableSearch);
  addSearch("On", {"analyst"});
  EXPECT_TRUE(SetupSheet::facts(*model).hasRunnableSearch);

  builtProfile();
  EXPECT_TRUE(SetupSheet::facts(*model).hasProfile);
  model->setPendingProfileDocuments({ProfileSource{UUID(), "cv.pdf", "Text"}});
  EXPECT_FALSE(SetupSheet::facts(*model).hasProfile) << "a document waiting to be built undoes the profile step";
}

TEST_F(SetupViewTest, FirstCheckTestsTheChosenInstalledEngineAndMarksTheMissingOne) {
  probe.installs["claude"] = {install("/usr/local/bin/claude")};
  probe.results.insert_or_assign("claude", AgentStatus::ready(1.5, "2.1.0"));
  Gate gate;
  probe.testGate = &gate;
  ConnectAgentStep step(*model, probe.checks());
  step.checkAll();
  ASSERT_TRUE(spinUntil([&] { return !probe.tested.empty(); }));

  auto* claude = step.row(AgentEngine::claude);
  auto* codex = step.row(AgentEngine::codex);
  EXPECT_EQ(codex->statusText(), "Not installed.");
  EXPECT_TRUE(codex->showsSteps());
  EXPECT_EQ(claude->statusText(), "Checking...");
  EXPECT_TRUE(claude->showsSpinner());
  EXPECT_FALSE(step.checkAgainButton()->isEnabled());
  EXPECT_EQ(probe.tested, (Strings{"claude/sonnet"}));
  EXPECT_FALSE(model->hasSelectedAgent()) << "the test clears the verified configuration while it runs";

  gate.open();
  ASSERT_TRUE(spinUntil([&] { return !step.state()->isChecking; }));
  EXPECT_EQ(claude->statusText(), QString::fromUtf8("Ready \u00B7 answered in 1.5 s \u00B7 2.1.0"));
  EXPECT_FALSE(claude->showsSteps());
  EXPECT_TRUE(model->hasSelectedAgent());
  EXPECT_EQ(claude->controlTitles(), (std::vector<QString>{"Test", "Set up", "In use"}));
  EXPECT_TRUE(claude->showsVersionRow());
  EXPECT_EQ(codex->controlTitles(), (std::vector<QString>{"Hide steps"}));
  EXPECT_FALSE(codex->showsVersionRow());
  EXPECT_TRUE(step.checkAgainButton()->isEnabled());

  TemporaryFolder shots;
  step.resize(620, 700);
  EXPECT_TRUE(step.grab().save(QString::fromStdString((shots / "agent-step.png").string())));
}

// Keystrokes on the agent step: Space on "Check again" disables it while the check runs, and
// the keyboard waits in the agent box meanwhile (not on the next control, Claude's "Test",
// where the next Space would test again), coming back to "Check again" when the check ends.
// Space on Codex's "Use this" swaps it for "In use", which takes the focus in its place.
TEST_F(SetupViewTest, TheKeyboardStaysWhereItWasOnTheAgentStep) {
  probe.installs["claude"] = {install("/usr/local/bin/claude")};
  probe.installs["codex"] = {install("/usr/bin/codex")};
  probe.results.insert_or_assign("claude", AgentStatus::ready(1.5, "2.1.0"));
  probe.results.insert_or_assign("codex", AgentStatus::ready(1.5, "2.1.0"));
  model->refreshInstalledEngines();
  FakeProbe* fake = &probe;
  SetupView sheet(*model, [fake](SetupStep, AppModel& m, QWidget* parent) -> QWidget* {
    return new ConnectAgentStep(m, fake->checks(), parent);
  });
  sheet.show();
  QApplication::setActiveWindow(&sheet);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
  auto* step = sheet.findChild<ConnectAgentStep*>();
  ASSERT_NE(step, nullptr);
  ASSERT_TRUE(spinUntil([&] { return !step->state()->isChecking; }));

  Gate gate;
  probe.testGate = &gate;
  step->checkAgainButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(step->checkAgainButton(), Qt::Key_Space);
  ASSERT_TRUE(step->state()->isChecking);
  QWidget* waiting = QApplication::focusWidget();
  ASSERT_NE(waiting, nullptr);
  EXPECT_TRUE(waiting->isAncestorOf(step->checkAgainButton())) << "the focus went to " << FocusMarks::focusedName();
  const auto tested = probe.tested.size();
  QTest::keyClick(waiting, Qt::Key_Space);
  gate.open();
  ASSERT_TRUE(spinUntil([&] { return !step->state()->isChecking; }));
  EXPECT_EQ(probe.tested.size(), tested) << "a Space during the check started another test";
  EXPECT_TRUE(step->checkAgainButton()->hasFocus()) << "the focus is on " << FocusMarks::focusedName();

  probe.testGate = nullptr;
  QPushButton* useThis = nullptr;
  for (auto* button : step->row(AgentEngine::codex)->findChildren<QPushButton*>()) {
    if (button->text() == "Use this" && button->isVisible()) useThis = button;
  }
  ASSERT_NE(useThis, nullptr);
  useThis->setFocus(Qt::TabFocusReason);
  QTest::keyClick(useThis, Qt::Key_Space);
  ASSERT_EQ(AgentEngine::active(), AgentEngine::codex);
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  const auto* button = qobject_cast<QPushButton*>(focused);
  EXPECT_TRUE(step->row(AgentEngine::codex)->isAncestorOf(focused) && button && button->text() == "In use")
      << "the focus is on " << FocusMarks::focusedName();
}

TEST_F(SetupViewTest, NoTestRunsWithoutInstallsUnderTheOverrideOrForAnUnknownEngine) {
  ConnectAgentStep step(*model, probe.checks());
  runCheck(step);
  EXPECT_TRUE(probe.tested.empty());
  EXPECT_EQ(step.state()->expanded.size(), 2u);

  probe.installs["claude"] = {install("/usr/local/bin/claude")};
  model->setAgentReadyOverride(true);
  runCheck(step);
  EXPECT_TRUE(probe.tested.empty()) << "the override counts as connected";
  EXPECT_EQ(step.row(AgentEngine::codex)->statusText(), "Not installed.");

  model->setAgentReadyOverride(std::nullopt);
  defaults->set(AgentEngine::engineKey, "gemini");
  runCheck(step);
  EXPECT_TRUE(probe.tested.empty());
  EXPECT_FALSE(step.row(AgentEngine::claude)->values().isInUse);
  EXPECT_FALSE(step.row(AgentEngine::codex)->values().isInUse);
}

TEST_F(SetupViewTest, UseThisSwitchesEngineClearsTheTestAndTestsIt) {
  probe.installs["claude"] = {install("/usr/local/bin/claude")};
  probe.installs["codex"] = {install("/usr/local/bin/codex")};
  probe.results.insert_or_assign("claude", AgentStatus::ready(1, "2.1.0"));
  probe.results.insert_or_assign("codex", AgentStatus::notSignedIn("please log in"));
  ConnectAgentStep step(*model, probe.checks());
  runCheck(step);
  ASSERT_TRUE(model->hasSelectedAgent());

  Gate gate;
  probe.testGate = &gate;
  ASSERT_TRUE(step.row(AgentEngine::codex)->press("Use this"));
  EXPECT_EQ(defaults->string(AgentEngine::engineKey), "codex");
  EXPECT_TRUE(step.row(AgentEngine::codex)->values().isInUse);
  EXPECT_FALSE(model->hasSelectedAgent()) << "choosing another engine undoes the agent step at once";
  gate.open();
  ASSERT_TRUE(spinUntil([&] { return step.row(AgentEngine::codex)->statusText() == "Not signed in."; }));
  EXPECT_TRUE(step.row(AgentEngine::codex)->showsSteps()) << "a failed test opens the row's steps";
  EXPECT_FALSE(model->hasSelectedAgent());

  probe.testGate = nullptr;
  probe.results.insert_or_assign("codex", AgentStatus::ready(3, "0.9"));
  ASSERT_TRUE(step.row(AgentEngine::codex)->press("Test"));
  ASSERT_TRUE(spinUntil([&] { return model->hasSelectedAgent(); }));
  EXPECT_TRUE(step.row(AgentEngine::codex)->showsSteps()) << "a passed test leaves the steps open";

  // Another model for the engine in use voids the test until the next one passes.
  step.state()->configurationChanged(AgentEngine::codex);
  EXPECT_EQ(step.row(AgentEngine::codex)->statusText(), "Not checked yet.");
  EXPECT_FALSE(model->hasSelectedAgent());
}

TEST_F(SetupViewTest, AModelPickedDuringATestIsNotRecordedAsVerified) {
  probe.installs["claude"] = {install("/usr/local/bin/claude")};
  probe.results.insert_or_assign("claude", AgentStatus::ready(1, "2.1.0"));
  Gate gate;
  probe.testGate = &gate;
  ConnectAgentStep step(*model, probe.checks());
  step.checkAll();
  ASSERT_TRUE(spinUntil([&] { return !probe.tested.empty(); }));
  EXPECT_EQ(probe.tested, (Strings{"claude/sonnet"}));

  // The model picker stores another model and reports it while sonnet is being tested.
  defaults->set(AgentEngine(AgentEngine::claude).modelKey(), UserDefaults::Value(std::string("opus")));
  step.state()->configurationChanged(AgentEngine::claude);
  gate.open();
  ASSERT_TRUE(spinUntil([&] { return !step.state()->isChecking; }));
  EXPECT_FALSE(model->hasSelectedAgent()) << "opus never passed a test";
  EXPECT_EQ(model->verifiedAgentConfiguration(), "");
  EXPECT_EQ(step.row(AgentEngine::claude)->statusText(), "Not checked yet.");
}

TEST_F(SetupViewTest, APathStoredByDiscoveryDoesNotLaterVoidAPassedTest) {
  const auto path = folder / "claude-2";
  std::ofstream(path) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  probe.installs["claude"] = {install(path.string())};
  probe.discoveredPath["claude"] = path.string();
  probe.results.insert_or_assign("claude", AgentStatus::ready(1, "2.1.0"));
  ConnectAgentStep step(*model, probe.checks());
  runCheck(step);
  ASSERT_TRUE(model->hasSelectedAgent());

  // The window comes back to the front: the version picker looks at the setting again.
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(step.row(AgentEngine::claude)->versionPicker(), &activate);
  EXPECT_TRUE(model->hasSelectedAgent());
  EXPECT_EQ(step.row(AgentEngine::claude)->statusText().left(5), "Ready");
}

TEST_F(SetupViewTest, AChosenEngineThatResolvesWithoutInstallsIsStillTested) {
  probe.resolvesAnyway = true;
  probe.results.insert_or_assign("claude", AgentStatus::ready(1, "claude"));
  ConnectAgentStep step(*model, probe.checks());
  runCheck(step);
  EXPECT_EQ(probe.tested, (Strings{"claude/sonnet"}));
  EXPECT_EQ(step.row(AgentEngine::claude)->controlTitles(), (std::vector<QString>{"Test", "Hide steps", "In use"}));
  EXPECT_EQ(step.row(AgentEngine::claude)->stepsDone(), (std::vector<bool>{false, false, true}));
}

TEST_F(SetupViewTest, CommandLinesCopyAndFallBackWhenNoTerminalStarts) {
  ConnectAgentStep step(*model, probe.checks());
  runCheck(step);
  auto lines = step.row(AgentEngine::codex)->commandLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]->command(), "npm install -g @openai/codex");
  EXPECT_EQ(lines[1]->command(), "codex login");

  lines[1]->copyButton()->click();
  lines[1]->copyButton()->click();
  EXPECT_EQ(probe.copied, (Strings{"codex login", "codex login"}));
  EXPECT_TRUE(lines[1]->didCopy());
  EXPECT_EQ(lines[1]->copyButton()->symbol(), "checkmark");

  EXPECT_EQ(lines[0]->runButton()->text(), "Run in a terminal");
  lines[0]->runButton()->click();
  EXPECT_FALSE(lines[0]->showsNoTerminalNote());
  probe.terminalStarts = false;
  lines[0]->runButton()->click();
  EXPECT_EQ(probe.terminalCommands, (Strings{"npm install -g @openai/codex", "npm install -g @openai/codex"}));
  EXPECT_TRUE(lines[0]->showsNoTerminalNote()) << "without a terminal the user is told to copy the command";

  // Hidden and shown again, the command lines start afresh.
  step.row(AgentEngine::codex)->press("Hide steps");
  step.row(AgentEngine::codex)->press("Set up");
  lines = step.row(AgentEngine::codex)->commandLines();
  EXPECT_FALSE(lines[1]->didCopy());
  EXPECT_FALSE(lines[0]->showsNoTerminalNote());

  // The real copy puts the command on the clipboard.
  AgentChecks::standard().copy("claude auth login");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "claude auth login");
}

TEST_F(SetupViewTest, FirstVisitCreatesTheSearchFromTheSuggestedTitles) {
  builtProfile({"Data Scientist", "Analyst"}, "Copenhagen");
  FirstSearchModel step(*model);
  step.usePlaceSearch(cities, placesMain);
  step.load();
  auto stored = searches();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->title(), "From my CV");
  EXPECT_EQ(stored[0]->terms(), (Strings{"Data Scientist", "Analyst"}));
  ASSERT_EQ(stored[0]->places().size(), 1u) << "the profile's location is the search's place";
  EXPECT_EQ(stored[0]->places()[0].name, "Copenhagen");
  EXPECT_EQ(stored[0]->location(), "");
  EXPECT_EQ(stored[0]->maxAgeDays(), 14);
  EXPECT_EQ(step.summary(),
            "Searching 2 titles in Copenhagen, starting with the last 14 days and then only what is new.");

  step.toggle("Data Scientist");
  EXPECT_EQ(searches()[0]->terms(), (Strings{"Analyst"}));
  step.toggle("Analyst");
  ASSERT_EQ(searches().size(), 1u) << "the search stays with no terms";
  EXPECT_TRUE(searches()[0]->terms().empty());
  EXPECT_FALSE(SetupSheet::facts(*model).hasRunnableSearch);

  step.setExtra("ML Engineer, , Researcher");
  EXPECT_EQ(searches()[0]->terms(), (Strings{"ML Engineer", "Researcher"})) << "typed text counts before Add";
  step.addTitles();
  EXPECT_EQ(step.addedTitles(), (Strings{"ML Engineer", "Researcher"}));
  EXPECT_EQ(step.extra(), "");
  EXPECT_EQ(searches()[0]->terms(), (Strings{"ML Engineer", "Researcher"}));

  step.usePlaceSearch(cities, placesMain);
  step.setLocation(" Aarhus ");
  EXPECT_EQ(searches()[0]->places()[0].name, "Copenhagen") << "nothing is stored while the user types";
  step.finishLocation();
  placesMain->drain();
  ASSERT_EQ(searches()[0]->places().size(), 1u);
  EXPECT_EQ(searches()[0]->places()[0].name, "Aarhus") << "a typed place is the search's place";
  EXPECT_NE(step.summary().find("in Aarhus,"), std::string::npos) << step.summary();
  step.setLocation("   ");
  step.finishLocation();
  placesMain->drain();
  EXPECT_TRUE(searches()[0]->places().empty()) << "spaces alone leave no place";
  EXPECT_NE(step.summary().find("in any location,"), std::string::npos) << step.summary();
  step.setMaxAgeDays(30);
  EXPECT_EQ(searches()[0]->maxAgeDays(), 30);
}

// A step that cannot read the searches says so and writes nothing: the search it could not see
// may be the user's, and neither a second search beside it nor the suggested titles over it
// may follow once the store answers.
TEST_F(SetupViewTest, AStepThatCannotReadTheSearchesSaysSoAndWritesNothingOverThem) {
  builtProfile({"Data Scientist", "Analyst"}, "Copenhagen");
  const auto mine = addSearch("From my CV", {"Rust Engineer"});
  const auto myID = mine->persistentModelID();
  FirstSearchModel step(*model);
  step.usePlaceSearch(cities, placesMain);
  {
    testing::UnreadableTable unreadable(container->path().string(), "SearchQuery");
    step.load();
    ASSERT_TRUE(step.readError().has_value()) << "the failed read is not said";
    EXPECT_FALSE(step.isLoaded());
    EXPECT_EQ(step.summary(), *step.readError());
    step.toggle("Analyst");
    step.setMaxAgeDays(30);
    EXPECT_TRUE(step.readError().has_value());
  }
  // The store answers: the next change reads the stored search before it writes.
  step.toggle("Data Scientist");
  EXPECT_TRUE(step.isLoaded());
  EXPECT_FALSE(step.readError().has_value());
  const auto stored = searches();
  ASSERT_EQ(stored.size(), 1u) << "a second search was made beside the user's";
  EXPECT_EQ(stored[0]->persistentModelID(), myID);
  EXPECT_EQ(stored[0]->terms(), (Strings{"Rust Engineer"})) << "the user's titles were written over";
  EXPECT_EQ(stored[0]->maxAgeDays(), mine->maxAgeDays());
  EXPECT_EQ(step.chosen(), (std::set<std::string>{"Rust Engineer"}));
}

TEST_F(SetupViewTest, AnExistingSearchIsLoadedAndOnlyItsTermsPlaceAndDaysAreWritten) {
  builtProfile({"Data Scientist", "Analyst"}, "Copenhagen");
  auto other = addSearch("from my cv", {"Other"});
  auto mine = addSearch("From my CV", {"Analyst", "Researcher"}, false);
  mine->setMaxAgeDays(21);
  mine->setPlaces({SearchPlace()});
  model->mainContext().save();
  auto later = addSearch("From my CV", {"Later"});

  FirstSearchStep view(*model);
  view.searchModel().load();
  view.refresh();
  auto& step = view.searchModel();
  EXPECT_EQ(step.addedTitles(), (Strings{"Researcher"}));
  EXPECT_EQ(step.chosen(), (std::set<std::string>{"Analyst", "Researcher"}));
  EXPECT_EQ(step.maxAgeDays(), 21);
  EXPECT_EQ(step.location(), "");
  EXPECT_EQ(view.chipWidgets().size(), 3u);
  EXPECT_FALSE(view.chipWidgets()[0]->isOn()) << "a suggestion missing from the search starts off";
  EXPECT_TRUE(view.chipWidgets()[1]->isOn());
  for (std::int64_t days : {7, 14, 30}) EXPECT_FALSE(view.segment(days)->isChecked());
  EXPECT_EQ(view.captionText(), "From your CV. Turn off anything you do not want, or add your own.");
  EXPECT_NE(view.summaryText().toStdString().find("any location, starting with the last 21 days"), std::string::npos);

  view.chipWidgets()[0]->click();
  auto stored = searches();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0]->terms(), (Strings{"Other"}));
  EXPECT_EQ(stored[1]->terms(), (Strings{"Data Scientist", "Analyst", "Researcher"}));
  EXPECT_FALSE(stored[1]->isEnabled()) << "a disabled search stays disabled";
  EXPECT_EQ(stored[1]->places().size(), 1u);
  EXPECT_EQ(stored[1]->maxAgeDays(), 21);
  EXPECT_EQ(stored[2]->terms(), (Strings{"Later"}));
}

// An assistant changes the first search's titles and reach back over MCP while the step is
// shown: the step shows them, and the user's next change (a chip turned off, a title being
// typed) goes in beside them instead of writing back what the step was loaded with.
TEST_F(SetupViewTest, WhatAnAssistantSavedMeanwhileIsShownAndTheNextChangeKeepsIt) {
  struct Case {
    const char* what;
    const char* typedBefore;
    std::function<void(FirstSearchStep&)> next;
    Strings storedAfter;
  };
  const auto chip = [](FirstSearchStep& view, const QString& title) -> SelectableChip* {
    for (auto* chip : view.chipWidgets()) {
      if (chip->title() == title) return chip;
    }
    return nullptr;
  };
  const Case cases[] = {
      {"a chip turned off", "",
       [&](FirstSearchStep& view) {
         auto* analyst = chip(view, "Analyst");
         ASSERT_NE(analyst, nullptr);
         analyst->click();
       },
       {"Platform engineer"}},
      {"a title being typed", "Lead", [](FirstSearchStep& view) { QTest::keyClicks(view.extraField(), "s"); },
       {"Analyst", "Platform engineer", "Leads"}},
  };
  builtProfile({"Data Scientist", "Analyst"});
  auto mine = addSearch("From my CV", {});
  auto source = MCPAppSource::make(*model, outside.clients(), cities);
  auto service = MCPService::make(source);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mine->setTerms({"Data Scientist", "Analyst"});
    mine->setMaxAgeDays(14);
    model->mainContext().save();
    FirstSearchStep view(*model);
    view.searchModel().usePlaceSearch(cities, placesMain);
    view.searchModel().load();
    view.refresh();
    QTest::keyClicks(view.extraField(), c.typedBefore);

    const auto answer = testing::callTool(
        *service, "update_search",
        json::Json{{"uuid", mine->uuid().string()}, {"terms", {"Platform engineer", "Analyst"}}, {"maxAgeDays", 30}});
    ASSERT_FALSE(answer.isError.value_or(false)) << answer.content.at(0).text;
    EXPECT_TRUE(spinUntil([&] { return chip(view, "Platform engineer") && view.segment(30)->isChecked(); }))
        << "the step still shows what it was loaded with";
    EXPECT_EQ(view.extraField()->text().toStdString(), c.typedBefore) << "the typing went";

    c.next(view);
    EXPECT_EQ(mine->terms(), c.storedAfter);
    EXPECT_EQ(mine->maxAgeDays(), 30);
  }
  spinUntil([&] { return source->requestCount() == 0; });
}

TEST_F(SetupViewTest, TheStepShowsAndEditsThePlacesTheSearchRunsIn) {
  builtProfile({"Analyst"});
  auto mine = addSearch("From my CV", {"Analyst"});
  mine->setPlaces({SearchPlace{UUID(), "Lyon", 45.76, 4.84, 30}, SearchPlace{UUID(), "Oslo", 59.9, 10.7, 0}});
  model->mainContext().save();

  FirstSearchStep view(*model);
  // A table that has not been read: the summary names the places as they are stored.
  view.searchModel().usePlaceSearch(cities, placesMain);
  view.searchModel().load();
  view.refresh();
  EXPECT_EQ(view.searchModel().location(), "Lyon");
  EXPECT_EQ(view.summaryText().toStdString(),
            "Searching 1 title in Lyon and Oslo, starting with the last 14 days and then only what is new.");

  view.searchModel().setLocation("Paris");
  view.searchModel().finishLocation([&] { view.refresh(); });
  placesMain->drain();
  const auto stored = searches();
  ASSERT_EQ(stored[0]->places().size(), 2u);
  EXPECT_EQ(stored[0]->places()[0].name, "Paris") << "the typed place is where the search runs";
  EXPECT_EQ(stored[0]->places()[1].name, "Oslo");
  EXPECT_EQ(stored[0]->location(), "") << "nothing goes to the location the places override";
  EXPECT_EQ(view.summaryText().toStdString(),
            "Searching 1 title in Paris and Oslo, starting with the last 14 days and then only what is new.");
}

// An assistant replaces the search's places while the step is shown: the summary names the
// places now stored, not the one the Where field was loaded with.
TEST_F(SetupViewTest, TheSummaryFollowsPlacesReplacedElsewhere) {
  builtProfile({"Analyst"});
  auto mine = addSearch("From my CV", {"Analyst"});
  mine->setPlaces({SearchPlace{UUID(), "Lyon", 45.76, 4.84, 30}});
  model->mainContext().save();
  FirstSearchStep view(*model);
  view.searchModel().usePlaceSearch(cities, placesMain);
  view.searchModel().load();
  view.refresh();
  ASSERT_TRUE(view.summaryText().contains("Lyon"));

  {
    ModelContext elsewhere(*container);
    auto stored = elsewhere.fetch<SearchQuery>().front();
    stored->setPlaces({SearchPlace{UUID(), "Hamburg", 53.55, 9.99, 0}, SearchPlace{UUID(), "Bremen", 53.08, 8.8, 0}});
    elsewhere.save();
  }
  ASSERT_TRUE(spinUntil([&] { return view.summaryText().contains("Hamburg"); })) << view.summaryText().toStdString();
  EXPECT_EQ(view.summaryText().toStdString(),
            "Searching 1 title in Hamburg and Bremen, starting with the last 14 days and then only what is new.");
}

// What the user does in the Where field, on a search whose places were set elsewhere (the
// Searches page, an assistant): select all and delete, type a city, leave the field.
TEST_F(SetupViewTest, TheWhereFieldEditsOnlyItsOwnPlaceOnceTheUserIsDone) {
  builtProfile({"Analyst"});
  const SearchPlace copenhagen{UUID(), "Copenhagen, Denmark", 55.6761, 12.5683, 30};
  const SearchPlace malmo{UUID(), "Malmö, Sweden", 55.605, 13.0038, 25};
  const SearchPlace oslo{UUID(), "Oslo, Norway", 59.91, 10.75, 10};
  using Places = std::vector<SearchPlace>;
  for (const Places& before : {Places{copenhagen, malmo}, Places{copenhagen, malmo, oslo}}) {
    SCOPED_TRACE(before.size());
    // The table answers at once, or only after the field was left (not read yet).
    cities->loaded = before.size() == 3;
    for (const auto& old : model->mainContext().fetch(FetchDescriptor<SearchQuery>())) model->mainContext().deleteModel(old);
    model->mainContext().save();
    auto mine = addSearch("From my CV", {"Analyst"});
    mine->setPlaces(before);
    model->mainContext().save();
    const Places others(before.begin() + 1, before.end());

    FirstSearchStep view(*model);
    view.searchModel().usePlaceSearch(cities, placesMain);
    view.show();
    view.searchModel().load();
    view.refresh();
    QLineEdit* where = view.whereField();
    EXPECT_EQ(where->text(), "Copenhagen, Denmark");
    where->setFocus();
    where->selectAll();
    QTest::keyClick(where, Qt::Key_Backspace);
    EXPECT_EQ(searches()[0]->places(), before) << "nothing is stored on a keystroke";
    QTest::keyClick(where, Qt::Key_Return);
    placesMain->drain();
    EXPECT_EQ(searches()[0]->places(), others) << "an empty field removes its place alone";
    EXPECT_EQ(view.summaryText().toStdString().find("Copenhagen"), std::string::npos);

    QTest::keyClicks(where, "Ber");
    EXPECT_EQ(searches()[0]->places(), others);
    QTest::keyClicks(where, "lin");
    QTest::keyClick(where, Qt::Key_Return);
    auto stored = searches()[0]->places();
    ASSERT_EQ(stored.size(), before.size());
    if (!cities->loaded) {
      EXPECT_EQ(stored[0].name, "Berlin") << "stored at once by its name while the table is read";
      EXPECT_FALSE(stored[0].latitude);
    }
    placesMain->drain();
    stored = searches()[0]->places();
    ASSERT_EQ(stored.size(), before.size());
    EXPECT_EQ(stored[0].name, "Berlin, Germany") << "the name resolves through the city table";
    EXPECT_EQ(stored[0].latitude, 52.52);
    EXPECT_EQ(stored[0].longitude, 13.405);
    EXPECT_EQ(stored[0].radiusKm, 0) << "the step shows no radius, so it sets none";
    EXPECT_EQ(Places(stored.begin() + 1, stored.end()), others) << "the other places stay as they were";
    EXPECT_EQ(where->text(), "Berlin, Germany") << "the field shows the place as stored";
    const UUID berlinID = stored[0].id;

    where->selectAll();
    QTest::keyClicks(where, "Ber");
    QTest::keyClick(where, Qt::Key_Return);
    placesMain->drain();
    stored = searches()[0]->places();
    ASSERT_EQ(stored.size(), before.size());
    EXPECT_EQ(stored[0].id, berlinID) << "the same place is edited again";
    EXPECT_EQ(stored[0].name, "Ber") << "text that only begins a city's name is no city";
    EXPECT_FALSE(stored[0].latitude);
    EXPECT_EQ(stored[0].radiusKm, 0) << "a place without coordinates keeps no radius";
    EXPECT_EQ(Places(stored.begin() + 1, stored.end()), others);
  }
}

// A name several cities go by, typed and left with Tab: the place is stored as typed, never
// as another city, and the cities are offered; the one picked becomes the place.
TEST_F(SetupViewTest, TheWhereFieldOffersTheCitiesANameMeansAndStoresThePickedOne) {
  builtProfile({"Analyst"});
  const SearchPlace oslo{UUID(), "Oslo, Norway", 59.91, 10.75, 10};
  for (const bool loaded : {true, false}) {
    SCOPED_TRACE(loaded ? "table read" : "table read after the field was left");
    cities->loaded = loaded;
    for (const auto& old : model->mainContext().fetch(FetchDescriptor<SearchQuery>())) model->mainContext().deleteModel(old);
    model->mainContext().save();
    auto mine = addSearch("From my CV", {"Analyst"});
    mine->setPlaces({SearchPlace{UUID(), "Copenhagen, Denmark", 55.6761, 12.5683, 30}, oslo});
    model->mainContext().save();

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new FirstSearchStep(*model, &window);
    view->searchModel().usePlaceSearch(cities, placesMain);
    layout->addWidget(view);
    auto* after = new QLineEdit(&window);
    layout->addWidget(after);
    window.show();
    QApplication::setActiveWindow(&window);
    view->searchModel().load();
    view->refresh();
    QLineEdit* where = view->whereField();
    where->setFocus();
    ASSERT_TRUE(spinUntil([&] { return where->hasFocus(); }));
    where->selectAll();
    QTest::keyClicks(where, "Porto");
    QTest::keyClick(where, Qt::Key_Tab);
    ASSERT_FALSE(where->hasFocus()) << "Tab left the field";
    placesMain->drain();
    auto stored = searches()[0]->places();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, "Porto") << "stored as typed until a city is picked";
    EXPECT_FALSE(stored[0].latitude);
    EXPECT_EQ(stored[1], oslo);
    EXPECT_EQ(where->text(), "Porto");
    QListWidget* choices = view->whereChoices();
    ASSERT_TRUE(choices->isVisible()) << "the cities of that name are offered";
    ASSERT_EQ(choices->count(), 2);
    EXPECT_EQ(choices->item(0)->text(), "Porto, Portugal");
    EXPECT_EQ(choices->item(1)->text(), "Bordeaux (Porto), Nouvelle-Aquitaine, France");

    QTest::mouseClick(choices->viewport(), Qt::LeftButton, Qt::NoModifier,
                      choices->visualItemRect(choices->item(0)).center());
    stored = searches()[0]->places();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, "Porto, Portugal");
    EXPECT_EQ(stored[0].latitude, 41.14961);
    EXPECT_EQ(stored[0].radiusKm, 30) << "the radius of the place it replaced";
    EXPECT_EQ(where->text(), "Porto, Portugal");
    EXPECT_FALSE(choices->isVisible());
  }
}

// Return in the Where field of the sheet takes the field's text and nothing more: the sheet's
// default button, Start Searching, stays where it is.
TEST_F(SetupViewTest, ReturnInTheWhereFieldOfTheSheetStartsNoRun) {
  cities->loaded = true;
  const auto sheet = openSearchSheet(cities, {"Analyst"});
  auto* step = sheet->findChild<FirstSearchStep*>();
  ASSERT_NE(step, nullptr);
  ASSERT_TRUE(spinUntil([&] { return sheet->startButton()->isEnabled(); }));
  ASSERT_TRUE(sheet->startButton()->isDefault());
  QLineEdit* where = step->whereField();
  where->setFocus();
  QTest::keyClicks(where, "Fredericia");
  QTest::keyClick(where, Qt::Key_Return);
  placesMain->drain();
  QApplication::processEvents();
  EXPECT_FALSE(model->isBusy()) << "no run started";
  EXPECT_TRUE(model->isShowingSetup());
  const auto stored = searches();
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(stored[0]->places().size(), 1u);
  EXPECT_EQ(stored[0]->places()[0].name, "Fredericia") << "stored as typed, not as another city";
  EXPECT_TRUE(step->whereChoices()->isVisible());
}

// Return in any text field of the sheet is that field's own, whatever step shows it: in the
// add-title field it adds the titles and starts no run; the default button answers Return only
// while no text field has the focus.
TEST_F(SetupViewTest, ReturnInAnotherTitleAddsTheTitleAndStartsNoRun) {
  const auto sheet = openSearchSheet(cities, {"Analyst"});
  auto* step = sheet->findChild<FirstSearchStep*>();
  ASSERT_NE(step, nullptr);
  ASSERT_TRUE(spinUntil([&] { return sheet->startButton()->isEnabled(); }));
  ASSERT_TRUE(sheet->startButton()->isDefault());
  QLineEdit* extra = step->extraField();
  extra->setFocus();
  ASSERT_TRUE(spinUntil([&] { return extra->hasFocus(); }));
  QTest::keyClicks(extra, "Data Engineer");
  QTest::keyClick(extra, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_TRUE(model->isShowingSetup()) << "Start Searching was not pressed";
  EXPECT_FALSE(model->isBusy()) << "no run started";
  EXPECT_NE(defaults->boolean(AppModel::setupCompleteKey), true);
  EXPECT_EQ(step->searchModel().addedTitles(), (Strings{"Data Engineer"}));
  EXPECT_TRUE(extra->text().isEmpty());
  ASSERT_EQ(step->chipWidgets().size(), 2u);
  EXPECT_EQ(searches()[0]->terms(), (Strings{"Analyst", "Data Engineer"}));
}

// The city table setup builds, driven as a new user does: a name several cities share, typed
// and left unpicked, is stored as typed; the sheet asks which city is meant above rows that all
// read differently, and its summary says that no city was picked.
TEST_F(SetupViewTest, ANameLeftUnpickedIsShownAsSuchWithTheCitiesToPickFrom) {
  std::optional<fs::path> file;
  for (const auto& location : Gazetteer::standardLocations()) {
    if (fs::is_regular_file(location)) file = location;
  }
  ASSERT_TRUE(file) << "The city table is missing from " << Gazetteer::standardLocations().front()
                    << "; scripts/setup.sh builds it.";
  auto table = std::make_shared<GazetteerSearch>(std::vector<fs::path>{*file});
  ASSERT_NE(table->table(), nullptr);
  const auto sheet = openSearchSheet(table, {"Analyst", "Data Engineer", "Statistician"});
  auto* step = sheet->findChild<FirstSearchStep*>();
  ASSERT_NE(step, nullptr);
  EXPECT_FALSE(step->showsWhereCaption());
  QLineEdit* where = step->whereField();
  // The summary says what the run searches: the name with the country the table adds where one
  // city clearly is meant, else that no city was picked; a nation is no town of its name, but the
  // area it names, offered first.
  const std::map<std::string, std::string> searched = {{"Geneva", "Geneva, Switzerland"},
                                                       {"England", "England"},
                                                       {"Cambridge", "Cambridge (no city picked)"}};
  for (const std::string name : {"Geneva", "England", "Cambridge"}) {
    SCOPED_TRACE(name);
    where->setFocus();
    ASSERT_TRUE(spinUntil([&] { return where->hasFocus(); }));
    where->selectAll();
    QTest::keyClicks(where, QString::fromStdString(name));
    QTest::keyClick(where, Qt::Key_Return);
    placesMain->drain();
    QApplication::processEvents();
    EXPECT_TRUE(model->isShowingSetup()) << "Return started no run";
    ASSERT_EQ(searches()[0]->places().size(), 1u);
    EXPECT_EQ(searches()[0]->places()[0].name, name) << "stored as typed until a city is picked";
    EXPECT_FALSE(searches()[0]->places()[0].latitude);
    EXPECT_TRUE(step->showsWhereCaption());
    EXPECT_EQ(step->whereCaptionText().toStdString(), "Which " + name + " do you mean? Pick it below.");
    QListWidget* choices = step->whereChoices();
    ASSERT_TRUE(choices->isVisible());
    std::set<QString> rows;
    for (int i = 0; i < choices->count(); ++i) {
      EXPECT_TRUE(rows.insert(choices->item(i)->text()).second) << "a row twice: " << choices->item(i)->text().toStdString();
    }
    EXPECT_EQ(step->summaryText().toStdString(),
              "Searching 3 titles in " + searched.at(name) +
                  ", starting with the last 14 days and then only what is new.");
  }
  EXPECT_EQ(step->whereChoices()->item(0)->text(), "Cambridge, England, United Kingdom");

  // Picking one drops the list, its caption and the words in the summary.
  QListWidget* choices = step->whereChoices();
  QTest::mouseClick(choices->viewport(), Qt::LeftButton, Qt::NoModifier,
                    choices->visualItemRect(choices->item(1)).center());
  EXPECT_EQ(searches()[0]->places()[0].name, "Cambridge, Ontario, Canada");
  EXPECT_FALSE(step->showsWhereCaption());
  EXPECT_EQ(step->summaryText(),
            "Searching 3 titles in Cambridge, Ontario, Canada, starting with the last 14 days and then only what is new.");
}

// The city table setup builds, for the sheet's tests that drive it as a new user does.
std::shared_ptr<GazetteerSearch> installedCities() {
  std::optional<fs::path> file;
  for (const auto& location : Gazetteer::standardLocations()) {
    if (fs::is_regular_file(location)) file = location;
  }
  if (!file) return nullptr;
  auto table = std::make_shared<GazetteerSearch>(std::vector<fs::path>{*file});
  return table->table() ? table : nullptr;
}

// A name typed alone into the Where field, over the city table setup builds: the row it
// offers first, which Tab and Return take, and what a run sends for the name left as the field
// stores it and for that row taken. A state, a nation or a county far bigger than its
// namesake town, in the same country or elsewhere, is that area searched by its name, also
// where the town merely went by the name; a city named like its region stays the city; a name
// several cities share stays a choice, sent as typed until one is picked.
TEST(FirstSearchRulesTest, ANameTypedAloneIsOfferedAsMostLikelyMeantAndSentSo) {
  const auto cities = installedCities();
  ASSERT_NE(cities, nullptr) << "The city table is missing from " << Gazetteer::standardLocations().front()
                             << "; scripts/setup.sh builds it.";
  const auto table = cities->table();
  struct Case {
    std::string typed;
    std::string first;  // the first row offered
    std::string left;   // what a run gets for the name left as stored
    std::string taken;  // what it gets once the first row is taken
  };
  const auto area = [](const std::string& name) { return Case{name, name + " \u2014 searched by name", name, name}; };
  for (const Case& c : std::vector<Case>{
           area("California"),
           area("Nevada"),
           area("Kansas"),
           area("Wales"),
           area("Delaware"),
           area("Oregon"),
           // Bozeman and Oklahoma City merely went by the states' names.
           area("Missouri"),
           area("Oklahoma"),
           // Only its parts are in the table; its namesake towns are American.
           area("Yorkshire"),
           // Only its parts, East and West, are in the table.
           area("Cheshire"),
           // The county's own name, its English one being the District of Rutland.
           area("Rutland"),
           // A state with more people than the city of its country that took its name.
           area("Wyoming"),
           // Regions by their own names, beside a village or town of that name abroad.
           area("Sachsen"),
           area("Thüringen"),
           area("Tirol"),
           area("Lombardia"),
           area("Andalucía"),
           // Typed without its accent, it is still the region, named as the table writes it once
           // picked.
           {"Andalucia", "Andalucía \u2014 searched by name", "Andalucia", "Andalucía"},
           {"Paris", "Paris, France", "Paris, France", "Paris, France"},
           {"London", "London, England, United Kingdom", "London, United Kingdom", "London, England, United Kingdom"},
           {"Geneva", "Genève (Geneva), Switzerland", "Geneva, Switzerland", "Genève, Switzerland"},
           {"Porto", "Porto, Portugal", "Porto, Portugal", "Porto, Portugal"},
           {"Munich", "Munich, Bavaria, Germany", "Munich, Bavaria, Germany", "Munich, Bavaria, Germany"},
           {"Cambridge", "Cambridge, England, United Kingdom", "Cambridge", "Cambridge, England, United Kingdom"},
           {"Valencia", "Valencia, Carabobo, Venezuela", "Valencia", "Valencia, Carabobo, Venezuela"},
       }) {
    SCOPED_TRACE(c.typed);
    const std::vector<MapItem> items = GazetteerSearch::items(*table, c.typed);
    ASSERT_FALSE(items.empty());
    const auto first = CityLookup::hit(items.front());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, c.first);
    const FirstSearchRules::WhereAnswer answer = FirstSearchRules::whereAnswer(items, c.typed);
    const SearchPlace left = answer.city ? *answer.city : SearchPlace{UUID(), c.typed, std::nullopt, std::nullopt, 0};
    EXPECT_EQ(PortalLocation::argument(left, table.get()), c.left);
    const SearchPlace taken = first->byName ? SearchPlace{UUID(), first->name, std::nullopt, std::nullopt, 0}
                                            : SearchPlace{UUID(), first->name, first->latitude, first->longitude, 0};
    EXPECT_EQ(PortalLocation::argument(taken, table.get()), c.taken);
  }
}

// The place of the first search, whether it is accepted from the CV, picked from the cities a
// name means or the one city a name means: the step shows no radius, so the place gets none
// (no --radius for the portals, no distance for the scoring gate), and the summary names it as
// the run sends it.
TEST_F(SetupViewTest, AFoundPlaceGetsNoRadiusAndTheSummaryNamesItAsTheRunSends) {
  const auto table = installedCities();
  ASSERT_NE(table, nullptr) << "The city table is missing from " << Gazetteer::standardLocations().front()
                            << "; scripts/setup.sh builds it.";
  const auto sheet = openSearchSheet(table, {"Analyst"}, "Zürich, Switzerland");
  placesMain->drain();
  QApplication::processEvents();
  auto* step = sheet->findChild<FirstSearchStep*>();
  ASSERT_NE(step, nullptr);
  QLineEdit* where = step->whereField();
  const auto expectSearched = [&](const std::string& what) {
    SCOPED_TRACE(what);
    const auto places = searches()[0]->places();
    ASSERT_EQ(places.size(), 1u);
    EXPECT_TRUE(places[0].latitude) << "no city was stored for " << places[0].name;
    EXPECT_EQ(places[0].radiusKm, 0) << "a radius the step never showed";
    EXPECT_FALSE(places[0].commuteRule());
    EXPECT_EQ(step->summaryText().toStdString(),
              "Searching 1 title in " + PortalLocation::argument(places[0], table->table().get()) +
                  ", starting with the last 14 days and then only what is new.");
  };
  expectSearched("the CV's place");

  where->setFocus();
  ASSERT_TRUE(spinUntil([&] { return where->hasFocus(); }));
  where->selectAll();
  QTest::keyClicks(where, "Valencia");
  QTest::keyClick(where, Qt::Key_Return);
  placesMain->drain();
  QListWidget* choices = step->whereChoices();
  ASSERT_TRUE(choices->isVisible());
  const auto spain = choices->findItems("Valencia, Spain", Qt::MatchExactly);
  ASSERT_EQ(spain.size(), 1);
  QTest::mouseClick(choices->viewport(), Qt::LeftButton, Qt::NoModifier, choices->visualItemRect(spain[0]).center());
  expectSearched("a picked city");

  where->setFocus();
  where->selectAll();
  QTest::keyClicks(where, "Lyon");
  QTest::keyClick(where, Qt::Key_Return);
  placesMain->drain();
  QApplication::processEvents();
  EXPECT_FALSE(choices->isVisible());
  expectSearched("the one city a name means");
}

// Regions and countries typed bare into the Where field: the area the name means is offered
// first and is the current row, above the towns of that name (in its own country too: the
// California in Maryland), and the place is the area by its name, which the summary says; Tab
// and Return keep it. An area no town shares its name with leaves nothing to choose.
TEST_F(SetupViewTest, ARegionOrCountryTypedBareIsOfferedAsThatAreaFirst) {
  const auto table = installedCities();
  ASSERT_NE(table, nullptr) << "The city table is missing from " << Gazetteer::standardLocations().front()
                            << "; scripts/setup.sh builds it.";
  const auto sheet = openSearchSheet(table, {"Analyst"});
  auto* step = sheet->findChild<FirstSearchStep*>();
  ASSERT_NE(step, nullptr);
  QLineEdit* where = step->whereField();
  QListWidget* choices = step->whereChoices();
  struct Case {
    std::string name;
    bool towns;  // towns of that very name, or that went by it, are offered after it
  };
  for (const auto& [name, towns] : std::vector<Case>{{"England", true},
                                                     {"Texas", true},
                                                     {"Kent", true},
                                                     {"Armenia", true},
                                                     {"Peru", true},
                                                     {"Bavaria", false},
                                                     {"California", true},
                                                     {"Wyoming", true},
                                                     {"Sachsen", true},
                                                     {"Thüringen", true},
                                                     {"Tirol", true},
                                                     {"Lombardia", true},
                                                     {"Andalucía", true},
                                                     {"Cheshire", true},
                                                     {"Rutland", true}}) {
    SCOPED_TRACE(name);
    where->setFocus();
    ASSERT_TRUE(spinUntil([&] { return where->hasFocus(); }));
    where->selectAll();
    // Typed key by key, letters beyond ASCII as a keyboard layout sends them.
    for (const QChar letter : QString::fromStdString(name)) {
      QTest::sendKeyEvent(QTest::Click, where, Qt::Key_unknown, QString(letter), Qt::NoModifier);
    }
    QTest::keyClick(where, Qt::Key_Tab);
    placesMain->drain();
    QApplication::processEvents();
    ASSERT_EQ(searches()[0]->places().size(), 1u);
    EXPECT_EQ(searches()[0]->places()[0].name, name);
    EXPECT_FALSE(searches()[0]->places()[0].latitude);
    EXPECT_EQ(step->summaryText().toStdString(),
              "Searching 1 title in " + name + ", starting with the last 14 days and then only what is new.");
    ASSERT_EQ(choices->isVisible(), towns);
    if (!towns) continue;
    EXPECT_EQ(choices->item(0)->text().toStdString(), name + " \u2014 searched by name");
    EXPECT_GT(choices->count(), 1) << "the towns of that name follow";
    ASSERT_TRUE(spinUntil([&] { return choices->hasFocus(); })) << "Tab from Where reaches the choices";
    EXPECT_EQ(choices->currentRow(), 0) << "the area is the current row";
    QTest::keyClick(choices, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(choices->isVisible());
    EXPECT_TRUE(model->isShowingSetup()) << "Return started no run";
    ASSERT_EQ(searches()[0]->places().size(), 1u);
    EXPECT_EQ(searches()[0]->places()[0].name, name);
    EXPECT_FALSE(searches()[0]->places()[0].latitude);
    EXPECT_EQ(searches()[0]->places()[0].radiusKm, 0);
    EXPECT_EQ(where->text().toStdString(), name);
  }
}

// A keyboard user in the sheet: Tab from the Where field reaches the cities it offers, also
// when the table answers after the field was left, and Return or keypad Enter on one picks it
// and does nothing more: Start Searching, the sheet's default button, stays unpressed.
TEST_F(SetupViewTest, ReturnOrEnterOnAWhereChoicePicksItAndStartsNoRun) {
  struct Case {
    std::string name;
    bool loaded;  // the table was read before the field was left
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::string picked;
  };
  for (const Case& c : std::vector<Case>{
           {"Porto", true, Qt::Key_Return, Qt::NoModifier, "Porto, Portugal"},
           {"Porto", false, Qt::Key_Return, Qt::NoModifier, "Porto, Portugal"},
           {"Fredericia", true, Qt::Key_Enter, Qt::KeypadModifier, "Fredericia, South Denmark, Denmark"},
       }) {
    SCOPED_TRACE(c.name + (c.loaded ? ", table read" : ", table read later") +
                 (c.key == Qt::Key_Return ? ", Return" : ", keypad Enter"));
    cities->loaded = c.loaded;
    const auto sheet = openSearchSheet(cities, {"Analyst"});
    auto* step = sheet->findChild<FirstSearchStep*>();
    ASSERT_NE(step, nullptr);
    ASSERT_TRUE(spinUntil([&] { return sheet->startButton()->isEnabled(); }));
    ASSERT_TRUE(sheet->startButton()->isDefault());
    QLineEdit* where = step->whereField();
    where->setFocus();
    ASSERT_TRUE(spinUntil([&] { return where->hasFocus(); }));
    QTest::keyClicks(where, QString::fromStdString(c.name));
    QTest::keyClick(where, Qt::Key_Tab);
    placesMain->drain();
    QListWidget* choices = step->whereChoices();
    ASSERT_TRUE(spinUntil([&] { return choices->hasFocus(); })) << "Tab from Where reaches the cities";
    ASSERT_EQ(choices->currentRow(), 0);
    QTest::keyClick(choices, c.key, c.modifiers);
    QApplication::processEvents();
    EXPECT_TRUE(model->isShowingSetup()) << "Start Searching was not pressed";
    EXPECT_FALSE(model->isBusy()) << "no run started";
    EXPECT_NE(defaults->boolean(AppModel::setupCompleteKey), true);
    ASSERT_EQ(searches()[0]->places().size(), 1u);
    EXPECT_EQ(searches()[0]->places()[0].name, c.picked);
    EXPECT_TRUE(searches()[0]->places()[0].latitude);
    EXPECT_FALSE(choices->isVisible());
    EXPECT_TRUE(where->hasFocus()) << "the focus is back on the field, which names the city";
    for (const auto& old : model->mainContext().fetch(FetchDescriptor<SearchQuery>())) model->mainContext().deleteModel(old);
    model->mainContext().save();
  }
}

// The step says what the run will search each time it is shown: a Where filled from the CV is
// looked up as if typed (its one city stored, or its cities offered), and a name left unpicked
// is offered again when the user comes back to the step.
TEST_F(SetupViewTest, TheStepSaysWhatTheRunSearchesEachTimeItIsShown) {
  cities->loaded = true;
  cities->runLocations["Porto"] = "Porto, Portugal";
  const auto sheet = openSearchSheet(cities, {"Analyst"}, "Porto");
  for (const char* visit : {"first visit, from the CV", "back from the profile step"}) {
    SCOPED_TRACE(visit);
    auto* step = sheet->findChild<FirstSearchStep*>();
    ASSERT_NE(step, nullptr);
    placesMain->drain();
    QApplication::processEvents();
    ASSERT_EQ(searches()[0]->places().size(), 1u);
    EXPECT_EQ(searches()[0]->places()[0].name, "Porto") << "stored by its name until a city is picked";
    EXPECT_TRUE(step->showsWhereCaption());
    EXPECT_EQ(step->whereCaptionText(), "Which Porto do you mean? Pick it below.");
    ASSERT_TRUE(step->whereChoices()->isVisible());
    EXPECT_EQ(step->whereChoices()->count(), 2);
    EXPECT_EQ(step->summaryText(),
              "Searching 1 title in Porto, Portugal, starting with the last 14 days and then only what is new.")
        << "the run adds the country of the city the name clearly means";
    model->setSetupStep(SetupStep::cv);
    QApplication::processEvents();
    model->setSetupStep(SetupStep::search);
    QApplication::processEvents();
  }
  cities->runLocations.clear();
  auto* step = sheet->findChild<FirstSearchStep*>();
  ASSERT_NE(step, nullptr);
  step->searchModel().setLocation("Fredericia");
  step->finishEditing();
  placesMain->drain();
  QApplication::processEvents();
  EXPECT_EQ(step->summaryText(),
            "Searching 1 title in Fredericia (no city picked), starting with the last 14 days and then only what is new.");

  // A place from the CV that names one city: stored with it, and named so, at once.
  for (const auto& old : model->mainContext().fetch(FetchDescriptor<SearchQuery>())) model->mainContext().deleteModel(old);
  model->mainContext().save();
  const auto other = openSearchSheet(cities, {"Analyst"}, "Berlin");
  placesMain->drain();
  QApplication::processEvents();
  auto* berlinStep = other->findChild<FirstSearchStep*>();
  ASSERT_NE(berlinStep, nullptr);
  ASSERT_EQ(searches()[0]->places().size(), 1u);
  EXPECT_EQ(searches()[0]->places()[0].name, "Berlin, Germany");
  EXPECT_EQ(searches()[0]->places()[0].latitude, 52.52);
  EXPECT_EQ(berlinStep->whereField()->text(), "Berlin, Germany");
  EXPECT_FALSE(berlinStep->showsWhereCaption());
  EXPECT_EQ(berlinStep->summaryText(),
            "Searching 1 title in Berlin, Germany, starting with the last 14 days and then only what is new.");
}

// The question above the cities a name means, and the rows, read in both appearances.
TEST_F(SetupViewTest, TheCitiesToPickFromReadInBothAppearances) {
  cities->loaded = true;
  for (const auto& [appearance, name] : {std::pair{"light", "Porto"}, std::pair{"dark", "Fredericia"}}) {
    SCOPED_TRACE(appearance);
    Snapshot::setAppearance(appearance);
    const auto sheet = openSearchSheet(cities, {"Analyst"});
    Theme::themed(sheet.get());
    auto* step = sheet->findChild<FirstSearchStep*>();
    ASSERT_NE(step, nullptr);
    QLineEdit* where = step->whereField();
    where->setFocus();
    ASSERT_TRUE(spinUntil([&] { return where->hasFocus(); }));
    where->selectAll();
    QTest::keyClicks(where, name);
    QTest::keyClick(where, Qt::Key_Return);
    placesMain->drain();
    QApplication::processEvents();
    ASSERT_TRUE(step->showsWhereCaption());
    ASSERT_EQ(step->whereChoices()->count(), 2);
    // The step lays itself out again for the rows shown.
    QApplication::processEvents();
    const auto problems = Legibility::check(*sheet);
    EXPECT_TRUE(problems.empty()) << Legibility::report(problems);
  }
  Snapshot::setAppearance("light");
}

TEST_F(SetupViewTest, AWhereEditFinishedAsTheStepClosesIsStillStored) {
  builtProfile({"Analyst"});
  const SearchPlace lyon{UUID(), "Lyon", 45.76, 4.84, 30};
  const SearchPlace oslo{UUID(), "Oslo", 59.9, 10.7, 0};
  auto mine = addSearch("From my CV", {"Analyst"});
  mine->setPlaces({lyon, oslo});
  model->mainContext().save();
  {
    FirstSearchStep view(*model);
    view.searchModel().usePlaceSearch(cities, placesMain);
    view.searchModel().load();
    view.searchModel().setLocation("Berlin");
    view.searchModel().finishLocation();
  }
  ASSERT_EQ(searches()[0]->places()[0].name, "Berlin") << "stored by its name before the table answers";
  placesMain->drain();
  const auto stored = searches()[0]->places();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, lyon.id);
  EXPECT_EQ(stored[0].name, "Berlin, Germany");
  EXPECT_EQ(stored[0].radiusKm, 30) << "the radius of the place it replaces";
  EXPECT_EQ(stored[1], oslo);
}

TEST_F(SetupViewTest, TheStepWritesNothingWithoutTitlesOrOnceQuittingBegan) {
  FirstSearchStep view(*model);
  view.searchModel().load();
  view.refresh();
  EXPECT_TRUE(searches().empty()) << "no profile, no titles: nothing is made";
  EXPECT_EQ(view.captionText(), "Add the job titles you want to search for.");
  EXPECT_EQ(view.summarySymbol(), "exclamationmark.triangle");
  view.extraField()->setText("  ");
  view.searchModel().setExtra("  ");
  view.refresh();
  EXPECT_FALSE(view.addButton()->isEnabled());

  model->runCoordinator().closeAdmission();
  view.searchModel().setExtra("Analyst");
  view.searchModel().addTitles();
  EXPECT_TRUE(searches().empty());
  EXPECT_EQ(view.searchModel().addedTitles(), (Strings{"Analyst"})) << "the fields still take edits";
}

// ---- the sheet ----

class SetupSheetTest : public SetupViewTest {
 protected:
  // Plain step views, so the sheet's own rules are what is tested.
  static SetupView::StepFactory plainSteps() {
    return [](SetupStep step, AppModel&, QWidget* parent) {
      auto* view = new QWidget(parent);
      view->setObjectName(QString::fromStdString(std::string(SetupProgress::rawValue(step))));
      return view;
    };
  }
};

TEST_F(SetupSheetTest, ShowingTheSheetMovesItBackToAStepThatCanBeEntered) {
  model->setSetupStep(SetupStep::search);
  SetupView sheet(*model, plainSteps());
  sheet.show();
  EXPECT_EQ(model->setupStep(), SetupStep::ai);
  EXPECT_EQ(sheet.shownStep(), SetupStep::ai);
  EXPECT_EQ(sheet.content()->objectName(), "ai");
  EXPECT_FALSE(sheet.backButton()->isVisibleTo(&sheet));
  EXPECT_EQ(sheet.requirementText(), "Choose an AI and pass its connection test to continue.");
  EXPECT_FALSE(sheet.continueButton()->isEnabled());
  EXPECT_FALSE(sheet.railButton(SetupStep::cv)->isEnabled());

  model->setAgentReadyOverride(true);
  EXPECT_EQ(sheet.requirementText(), "AI connected.");
  EXPECT_TRUE(sheet.continueButton()->isEnabled());
  EXPECT_EQ(model->setupStep(), SetupStep::ai) << "the step never advances by itself";
  sheet.continueButton()->click();
  EXPECT_EQ(model->setupStep(), SetupStep::cv);
  EXPECT_EQ(sheet.content()->objectName(), "cv");
  EXPECT_TRUE(sheet.backButton()->isVisibleTo(&sheet));
  EXPECT_FALSE(sheet.continueButton()->isEnabled());

  builtProfile();
  ASSERT_TRUE(spinUntil([&] { return sheet.continueButton()->isEnabled(); }));
  EXPECT_TRUE(sheet.railButton(SetupStep::cv)->marker()->isDone());
  sheet.continueButton()->click();
  EXPECT_EQ(model->setupStep(), SetupStep::search);
  EXPECT_TRUE(sheet.startButton()->isVisibleTo(&sheet));
  EXPECT_FALSE(sheet.continueButton()->isVisibleTo(&sheet));
  EXPECT_FALSE(sheet.startButton()->isEnabled());

  // A document waiting to be built sends the sheet back to the profile step.
  model->setPendingProfileDocuments({ProfileSource{UUID(), "cv.pdf", "Text"}});
  EXPECT_EQ(model->setupStep(), SetupStep::cv);
  EXPECT_EQ(sheet.requirementText(), "Upload a CV or cover letter and build your profile to continue.");
  model->setPendingProfileDocuments({});
  sheet.railButton(SetupStep::search)->click();
  EXPECT_EQ(model->setupStep(), SetupStep::search);

  // The agent stops counting as selected: back to the agent step.
  model->setAgentReadyOverride(false);
  EXPECT_EQ(model->setupStep(), SetupStep::ai);
}

// Space by Space through the footer: the keyboard stays in the footer from step to step. Where
// Continue waits for the step to be done, or Back goes on the first step, the footer holds the
// focus (never the rail, where a Space goes back a step); Continue takes it back once it can be
// pressed, and Start Searching takes Continue's place on the last step.
TEST_F(SetupSheetTest, TheKeyboardStaysInTheFooterFromStepToStep) {
  model->setAgentReadyOverride(true);
  addSearch("From my CV", {"Data Scientist"});
  SetupView sheet(*model, plainSteps());
  sheet.show();
  QApplication::setActiveWindow(&sheet);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
  const auto space = [] {
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  };
  const auto heldInTheFooter = [&] {
    QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && qobject_cast<QAbstractButton*>(focused) == nullptr &&
           focused->isAncestorOf(sheet.continueButton());
  };

  sheet.continueButton()->setFocus(Qt::TabFocusReason);
  space();
  ASSERT_EQ(model->setupStep(), SetupStep::cv);
  ASSERT_FALSE(sheet.continueButton()->isEnabled());
  EXPECT_TRUE(heldInTheFooter()) << "the focus went to " << FocusMarks::focusedName();
  space();
  EXPECT_EQ(model->setupStep(), SetupStep::cv) << "a Space while Continue waited moved the sheet";

  builtProfile();
  ASSERT_TRUE(spinUntil([&] { return sheet.continueButton()->isEnabled(); }));
  EXPECT_TRUE(sheet.continueButton()->hasFocus()) << "the focus is on " << FocusMarks::focusedName();
  space();
  ASSERT_EQ(model->setupStep(), SetupStep::search);
  EXPECT_TRUE(sheet.startButton()->hasFocus()) << "the focus is on " << FocusMarks::focusedName();

  sheet.backButton()->setFocus(Qt::TabFocusReason);
  space();
  ASSERT_EQ(model->setupStep(), SetupStep::cv);
  EXPECT_TRUE(sheet.backButton()->hasFocus()) << "the focus is on " << FocusMarks::focusedName();
  space();
  ASSERT_EQ(model->setupStep(), SetupStep::ai);
  EXPECT_TRUE(heldInTheFooter()) << "the focus went to " << FocusMarks::focusedName();
  space();
  EXPECT_EQ(model->setupStep(), SetupStep::ai) << "a Space after Back went moved the sheet";
}

TEST_F(SetupSheetTest, StartSearchingFinishesSetupAndEscapeWaitsForCompletion) {
  model->setAgentReadyOverride(true);
  builtProfile();
  model->setShowingSetup(true);
  model->setSetupStep(SetupStep::search);
  SetupView sheet(*model, plainSteps());
  sheet.show();
  EXPECT_EQ(sheet.requirementText(), "Add at least one job title to start.");
  sheet.reject();
  EXPECT_TRUE(model->isShowingSetup()) << "Escape does nothing before setup was completed";

  addSearch("Data", {"data scientist"});
  ASSERT_TRUE(spinUntil([&] { return sheet.startButton()->isEnabled(); }));
  EXPECT_EQ(sheet.requirementText(), "Ready to find and score matches.");
  EXPECT_TRUE(sheet.railButton(SetupStep::search)->marker()->isDone());
  sheet.startButton()->click();
  EXPECT_EQ(defaults->boolean(AppModel::setupCompleteKey), true);
  EXPECT_FALSE(model->isShowingSetup());
  EXPECT_TRUE(model->isBusy()) << "the first daily run started";

  // While busy, nothing in the sheet moves it.
  EXPECT_FALSE(sheet.startButton()->isEnabled());
  EXPECT_FALSE(sheet.backButton()->isEnabled());
  EXPECT_FALSE(sheet.railButton(SetupStep::ai)->isEnabled());
  ASSERT_TRUE(spinUntil([&] { return !model->isBusy(); }, std::chrono::seconds(30)));

  // Opened again after completion, Escape closes it and keeps the step.
  model->setShowingSetup(true);
  model->setSetupStep(SetupStep::cv);
  sheet.reject();
  EXPECT_FALSE(model->isShowingSetup());
  EXPECT_EQ(model->setupStep(), SetupStep::cv);
}

// On every step Return and keypad Enter belong to the control that has the focus, when it takes
// them: a text field, a number box, a list, a choice box, a check box, a button. The default
// button (Continue here) answers only while the focus is on no such control.
TEST_F(SetupSheetTest, ReturnIsTheFocusedControlsOwnAndTheDefaultButtonsOnlyOnNoControl) {
  model->setAgentReadyOverride(true);
  model->setShowingSetup(true);
  model->setSetupStep(SetupStep::ai);
  std::vector<QWidget*> controls;
  QCheckBox* box = nullptr;
  QListWidget* list = nullptr;
  QPushButton* other = nullptr;
  int activated = 0;
  int pressed = 0;
  int toggled = 0;
  SetupView sheet(*model, [&](SetupStep step, AppModel&, QWidget* parent) {
    auto* view = new QWidget(parent);
    auto* layout = new QVBoxLayout(view);
    if (step == SetupStep::ai) {
      auto* choice = new QComboBox(view);
      choice->addItems({"One", "Two"});
      list = new QListWidget(view);
      list->addItems({"First", "Second"});
      QObject::connect(list, &QListWidget::itemActivated, view, [&] { ++activated; });
      other = new QPushButton("Other", view);
      other->setAutoDefault(false);
      QObject::connect(other, &QPushButton::clicked, view, [&] { ++pressed; });
      box = new QCheckBox("Remember", view);
      QObject::connect(box, &QCheckBox::toggled, view, [&] { ++toggled; });
      controls = {new QLineEdit(view), new QSpinBox(view), choice, list, other, box};
      for (QWidget* control : controls) layout->addWidget(control);
    }
    return view;
  });
  sheet.show();
  QApplication::setActiveWindow(&sheet);
  ASSERT_TRUE(spinUntil([&] { return sheet.isActiveWindow(); }));
  // The sheet clears the focus its activation gave a control; that comes first.
  QApplication::processEvents();
  ASSERT_TRUE(spinUntil([&] { return sheet.continueButton()->isEnabled(); }));
  ASSERT_TRUE(sheet.continueButton()->isDefault());
  list->setCurrentRow(1);
  for (QWidget* control : controls) {
    control->setFocus();
    ASSERT_TRUE(spinUntil([&] { return control->hasFocus(); })) << control->metaObject()->className();
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Return, Qt::KeyboardModifiers(Qt::NoModifier)},
                                         std::pair{Qt::Key_Enter, Qt::KeyboardModifiers(Qt::KeypadModifier)}}) {
      QTest::keyClick(control, key, modifiers);
      QApplication::processEvents();
      EXPECT_EQ(model->setupStep(), SetupStep::ai) << control->metaObject()->className() << " key " << key;
    }
  }
  EXPECT_EQ(activated, 2) << "the list's current row was activated by each key";
  EXPECT_EQ(pressed, 2) << "the button was pressed by each key";
  EXPECT_EQ(toggled, 2) << "the check box was toggled by each key";

  box->clearFocus();
  ASSERT_EQ(QApplication::focusWidget(), nullptr);
  QTest::keyClick(&sheet, Qt::Key_Return);
  EXPECT_EQ(model->setupStep(), SetupStep::cv) << "with the focus on no control Return is Continue";
}

TEST_F(SetupSheetTest, PresenterFollowsTheFlagAndEveryStepRenders) {
  QWidget window;
  window.resize(1000, 700);
  window.show();
  model->setAgentReadyOverride(true);
  builtProfile({"Analyst"});
  FakeProbe* fake = &probe;
  SetupView::StepFactory steps = [fake](SetupStep step, AppModel& m, QWidget* parent) -> QWidget* {
    switch (step) {
      case SetupStep::ai: return new ConnectAgentStep(m, fake->checks(), parent);
      case SetupStep::cv: return new ImportCVStep(m, parent);
      case SetupStep::search: break;
    }
    return new FirstSearchStep(m, parent);
  };
  SetupSheetPresenter presenter(*model, &window, steps);
  EXPECT_EQ(presenter.sheet(), nullptr);
  model->setSetupStep(SetupStep::ai);
  model->setShowingSetup(true);
  ASSERT_NE(presenter.sheet(), nullptr);
  SetupView* sheet = presenter.sheet();
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->size(), QSize(880, 620));

  TemporaryFolder shots;
  for (SetupStep step : SetupProgress::allSteps) {
    model->setSetupStep(step);
    QApplication::processEvents();
    EXPECT_EQ(sheet->shownStep(), step);
    const auto file = shots / ("setup-" + std::string(SetupProgress::rawValue(step)) + ".png");
    EXPECT_TRUE(sheet->grab().save(QString::fromStdString(file.string())));
  }
  EXPECT_EQ(searches().size(), 1u) << "the first-search step made its search when shown";

  model->setShowingSetup(false);
  EXPECT_EQ(presenter.sheet(), nullptr);
}

// A new user's first screen, in both appearances: the names of the steps that cannot be
// entered yet are read before they can be clicked, and the chosen title chips are text like
// any other. Both are held to 4.5:1 by the drawn-output check.
TEST_F(SetupSheetTest, RailStepNamesAndChosenTitlesReadInBothAppearances) {
  for (const char* appearance : {"light", "dark"}) {
    SCOPED_TRACE(appearance);
    Snapshot::setAppearance(appearance);
    model->setAgentReadyOverride(false);
    {
      SetupView sheet(*model, plainSteps());
      Theme::themed(&sheet);
      sheet.show();
      QApplication::processEvents();
      ASSERT_FALSE(sheet.railButton(SetupStep::search)->isEnabled());
      // The drawn-output check skips disabled controls unless told they are read.
      for (SetupStep step : SetupProgress::allSteps) sheet.railButton(step)->setProperty("readWhenDisabled", true);
      const auto problems = Legibility::check(sheet);
      EXPECT_TRUE(problems.empty()) << Legibility::report(problems);
    }
    model->setAgentReadyOverride(true);
    builtProfile({"Data Scientist", "Analyst"});
    model->setSetupStep(SetupStep::search);
    SetupView sheet(*model, [](SetupStep, AppModel& m, QWidget* parent) { return new FirstSearchStep(m, parent); });
    Theme::themed(&sheet);
    sheet.show();
    QApplication::processEvents();
    auto* step = sheet.findChild<FirstSearchStep*>();
    ASSERT_NE(step, nullptr);
    ASSERT_EQ(step->chipWidgets().size(), 2u);
    ASSERT_TRUE(step->chipWidgets()[0]->isOn());
    const auto problems = Legibility::check(sheet);
    EXPECT_TRUE(problems.empty()) << Legibility::report(problems);
  }
  Snapshot::setAppearance("light");
}

// An agent's draft with a 150-character suggested title: the step keeps to the sheet's
// width, the long chip shows what fits and the rest in its tooltip, and every chosen chip is
// in sight, in both appearances.
// A keyboard user sees where Tab has taken them on each step of the sheet, in both
// appearances: "Continue" and "Start Searching" (default buttons, which the style draws as if
// they had the focus), "Back", the rail, the step's scroll area and the step's own controls.
TEST_F(SetupSheetTest, EveryTabStopShowsTheFocusOnEachStep) {
  AppStyle::install();  // drawn in the app's own style
  probe.installs["claude"] = {install("/usr/local/bin/claude")};
  probe.installs["codex"] = {install("/home/someone/.local/share/npm/bin/codex")};
  probe.results.insert_or_assign("claude", AgentStatus::ready(1, "2.1.0"));
  model->refreshInstalledEngines();
  model->setAgentReadyOverride(true);
  builtProfile({"Data Scientist", "Analyst"});
  FakeProbe* fake = &probe;
  for (const char* appearance : {"light", "dark"}) {
    Snapshot::setAppearance(appearance);
    for (SetupStep step : SetupProgress::allSteps) {
      SCOPED_TRACE(std::string(appearance) + ", " + std::string(SetupProgress::rawValue(step)));
      model->setSetupStep(step);
      SetupView sheet(*model, [fake](SetupStep shown, AppModel& m, QWidget* parent) -> QWidget* {
        switch (shown) {
          case SetupStep::ai: return new ConnectAgentStep(m, fake->checks(), parent);
          case SetupStep::cv: return new ImportCVStep(m, parent);
          case SetupStep::search: break;
        }
        return new FirstSearchStep(m, parent);
      });
      Theme::themed(&sheet);
      sheet.show();
      QApplication::setActiveWindow(&sheet);
      ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
      if (auto* agents = sheet.findChild<ConnectAgentStep*>()) {
        ASSERT_TRUE(spinUntil([&] { return !agents->state()->isChecking; }));
      }
      for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
      ASSERT_EQ(sheet.shownStep(), step);
      FocusMarks::expectEveryStopMarked(sheet);
    }
  }
  Snapshot::setAppearance("light");
}

TEST_F(SetupSheetTest, ALongSuggestedTitleKeepsTheStepInsideTheSheet) {
  std::string longTitle = "Senior Principal Machine Learning Platform Engineer for Distributed Data Infrastructure";
  while (longTitle.size() < 150) longTitle += " and Tooling";
  longTitle.resize(150);
  model->setAgentReadyOverride(true);
  builtProfile({longTitle, "Data Scientist", "Analyst"});
  model->setSetupStep(SetupStep::search);
  SetupView sheet(*model, [](SetupStep, AppModel& m, QWidget* parent) { return new FirstSearchStep(m, parent); });
  Theme::themed(&sheet);
  sheet.show();
  auto* step = sheet.findChild<FirstSearchStep*>();
  ASSERT_NE(step, nullptr);
  ASSERT_TRUE(spinUntil([&] { return step->chipWidgets().size() == 3u && step->chipWidgets()[2]->isOn(); }));
  QAbstractScrollArea* area = scrollAreaOf(step);
  ASSERT_NE(area, nullptr);
  for (const char* appearance : {"light", "dark"}) {
    Snapshot::setAppearance(appearance);
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    const std::string beyond = beyondViewport(*area);
    EXPECT_TRUE(beyond.empty()) << appearance << ":\n" << beyond;
    for (auto* chip : step->chipWidgets()) {
      EXPECT_TRUE(chip->isVisible()) << chip->title().toStdString();
      EXPECT_LE(chip->mapTo(area->viewport(), QPoint(chip->width(), 0)).x(), area->viewport()->width());
    }
    const auto problems = Legibility::check(sheet);
    EXPECT_TRUE(problems.empty()) << appearance << ":\n" << Legibility::report(problems);
  }
  EXPECT_EQ(step->chipWidgets()[0]->toolTip().toStdString(), longTitle);
  EXPECT_TRUE(step->summaryText().startsWith("Searching 3 titles")) << step->summaryText().toStdString();
  Snapshot::setAppearance("light");
}

// A test of the chosen agent that ends with a long message (a time-out names the whole
// command), and a long footer sentence, in the sheet as the app shows it: every line of
// both is drawn, the provider row growing to hold them.
TEST_F(SetupSheetTest, LongStatusesAreDrawnWholeInTheSheet) {
  std::string message = "The test of /home/someone/.local/share/npm/bin/codex did not finish:";
  for (int i = 0; message.size() < 300; ++i) message += i % 2 ? " it stopped answering" : " after 120 seconds";
  message.resize(300);
  defaults->set(AgentEngine::engineKey, UserDefaults::Value(std::string("codex")));
  probe.installs["codex"] = {install("/home/someone/.local/share/npm/bin/codex")};
  probe.installs["claude"] = {install("/usr/local/bin/claude")};
  probe.results.insert_or_assign("codex", AgentStatus::failed(message));
  model->refreshInstalledEngines();
  FakeProbe* fake = &probe;
  SetupView sheet(*model, [fake](SetupStep, AppModel& m, QWidget* parent) -> QWidget* {
    return new ConnectAgentStep(m, fake->checks(), parent);
  });
  Theme::themed(&sheet);
  sheet.show();
  auto* step = sheet.findChild<ConnectAgentStep*>();
  ASSERT_NE(step, nullptr);
  ASSERT_TRUE(spinUntil([&] { return !probe.tested.empty() && !step->state()->isChecking; }));
  ASSERT_EQ(step->row(AgentEngine::codex)->statusText().toStdString(), message);
  auto* footer = sheet.findChild<profileui::StyledText*>("setup-requirement");
  ASSERT_NE(footer, nullptr);
  footer->setText(QString::fromStdString(message));
  for (const char* appearance : {"light", "dark"}) {
    Snapshot::setAppearance(appearance);
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    const auto problems = Legibility::check(sheet);
    EXPECT_TRUE(problems.empty()) << appearance << ":\n" << Legibility::report(problems);
  }
  Snapshot::setAppearance("light");
}

TEST_F(SetupSheetTest, TheProfileStepNamesWhatIsThere) {
  ImportCVStep step(*model);
  EXPECT_EQ(step.heading(), "Build your profile");
  builtProfile();
  ASSERT_TRUE(spinUntil([&] { return step.heading() == "Your profile"; }));
  EXPECT_TRUE(step.page()->isSetup());
}

TEST_F(SetupSheetTest, TheProfileStepTextsFollowALightDarkSwitch) {
  QPalette light = QApplication::palette();
  light.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xEE));
  light.setColor(QPalette::WindowText, Qt::black);
  QPalette dark = light;
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::WindowText, Qt::white);
  // The window around the step switches, as the desktop's palette reaches it.
  QWidget window;
  window.setPalette(light);
  auto* step = new ImportCVStep(*model, &window);
  auto texts = step->findChildren<profileui::StyledText*>();
  ASSERT_FALSE(texts.empty());
  window.setPalette(dark);
  window.setPalette(light);
  window.setPalette(dark);
  // Every text has its colour for the dark window (a system colour at its own opacity,
  // not faded further by each switch).
  for (auto* text : texts) {
    const QColor expected = text->tone().resolve(Theme::appearance(dark), dark);
    EXPECT_EQ(text->palette().color(QPalette::WindowText).rgba(), expected.rgba()) << text->text().toStdString();
  }
}

}  // namespace
}  // namespace korvani::testing
