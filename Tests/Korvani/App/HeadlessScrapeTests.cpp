/*
 * Checks the command-line scrape mode: how its settings are read from variables, when an outcome
 * counts as complete, and which lines and status a run gives. runIfRequested looks at the
 * arguments and begins a run later on the event loop, so the tests spin until a status arrives.
 * run is a coroutine that they wait for, and its result is the status itself. The fixture's
 * environment() leads printed text into out and statuses into codes, and a test that starts more
 * than one run has to empty both in between.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "Support/AppModelFixture.h"
#include "Support/OutputLines.h"
#include "Support/UnreadableTable.h"
#include "Korvani/App/HeadlessScrape.h"
#include "KorvaniKit/Foundation/SystemFolders.h"

using namespace korvani;
using namespace korvani::testing;
using namespace std::chrono_literals;

namespace {

TEST(HeadlessScrapeSettingsTest, TheLimitIsASignedDecimalOrThree) {
  // The whole text must be a number that fits 64 bits. "7x" and " 7" fall back to 3 instead of
  // giving 7, and the long row of nines is above the largest std::int64_t, about 9.2e18, so it
  // gives 3 too. Zero and negative limits pass through as they are.
  const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases{
      {"+7", 7}, {"-2", -2}, {"0", 0}, {"12", 12}, {"seven", 3}, {"", 3},
      {std::nullopt, 3}, {"7x", 3}, {" 7", 3}, {"+", 3}, {"99999999999999999999", 3},
  };
  for (const auto& [text, limit] : cases) {
    EXPECT_EQ(HeadlessScrape::parseLimit(text), limit) << text.value_or("(unset)");
  }
}

TEST(HeadlessScrapeSettingsTest, VariablesChooseTheEngineModelQueryAndPlace) {
  std::map<std::string, std::string> set;
  // The lookup holds set by reference, so each new assignment to set changes what the next read()
  // finds. A name missing from the map comes back as std::nullopt, an unset variable.
  auto read = [&] {
    return HeadlessScrape::Settings::read([&](const std::string& name) -> std::optional<std::string> {
      auto it = set.find(name);
      return it == set.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
  };
  auto defaults = read();
  EXPECT_EQ(defaults.engine, AgentEngine::claude);
  EXPECT_EQ(defaults.model, "");
  EXPECT_EQ(defaults.query, "data scientist");
  EXPECT_EQ(defaults.location, "");
  EXPECT_EQ(defaults.limit, 3);

  set = {{"APP_SCRAPE_ENGINE", "codex"}, {"APP_SCRAPE_MODEL", "gpt-x"}, {"APP_SCRAPE_QUERY", "analyst"},
         {"APP_SCRAPE_LOCATION", "Aarhus"}, {"APP_SCRAPE_LIMIT", "+7"}};
  auto chosen = read();
  EXPECT_EQ(chosen.engine, AgentEngine::codex);
  EXPECT_EQ(chosen.model, "gpt-x");
  EXPECT_EQ(chosen.query, "analyst");
  EXPECT_EQ(chosen.location, "Aarhus");
  EXPECT_EQ(chosen.limit, 7);
  // Engine names are matched with their case: "Codex" is not "codex", so the default engine is
  // taken.
  set = {{"APP_SCRAPE_ENGINE", "Codex"}};
  EXPECT_EQ(read().engine, AgentEngine::claude);
}

// On the user's own store the postings are scored as the app's own runs score them: with the
// engine and model chosen in the settings, unless the variables name others. A temporary store
// keeps the mode's own defaults.
TEST(HeadlessScrapeSettingsTest, OnTheUsersStoreTheChosenEngineAndModelScoreUnlessTheVariablesNameOthers) {
  auto defaults = std::make_shared<InMemoryUserDefaults>();
  // The standard defaults are shared by the whole process, and read() takes the stored engine and
  // model from them. They are replaced by an empty set at the end, so that this choice of Codex
  // does not leak into later tests.
  UserDefaults::setStandard(defaults);
  defaults->set(AgentEngine::engineKey, UserDefaults::Value(std::string("codex")));
  defaults->set(AgentEngine::codex.modelKey(), UserDefaults::Value(std::string("gpt-chosen")));
  defaults->set(AgentEngine::claude.modelKey(), UserDefaults::Value(std::string("opus")));
  struct Case {
    const char* name;
    bool usersStore;
    std::map<std::string, std::string> variables;
    AgentEngine engine;
    std::string model;
  };
  // Each engine keeps a model under its own key, so the model follows the engine that wins: naming
  // claude gives "opus", not "gpt-chosen". A variable that is set but empty still counts, which is
  // why the row naming both ends with the empty model.
  const std::vector<Case> cases{
      {"the user's choice", true, {}, AgentEngine::codex, "gpt-chosen"},
      {"another engine named", true, {{"APP_SCRAPE_ENGINE", "claude"}}, AgentEngine::claude, "opus"},
      {"another model named", true, {{"APP_SCRAPE_MODEL", "gpt-other"}}, AgentEngine::codex, "gpt-other"},
      {"both named", true, {{"APP_SCRAPE_ENGINE", "claude"}, {"APP_SCRAPE_MODEL", ""}}, AgentEngine::claude, ""},
      {"a temporary store", false, {}, AgentEngine::claude, ""},
  };
  for (const auto& c : cases) {
    const auto settings = HeadlessScrape::Settings::read(
        [&](const std::string& name) -> std::optional<std::string> {
          auto it = c.variables.find(name);
          return it == c.variables.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        c.usersStore);
    EXPECT_EQ(settings.engine, c.engine) << c.name;
    EXPECT_EQ(settings.model, c.model) << c.name;
    EXPECT_EQ(settings.usersStore, c.usersStore) << c.name;
  }
  UserDefaults::setStandard(std::make_shared<InMemoryUserDefaults>());
}

// A run that stopped or failed is incomplete whatever its counts: what it did not get to
// is missing from them. On the user's own store a run whose every search answered without a
// new posting is a quiet day, not a broken portal; a search that failed or was skipped, an
// error, or a run that searched nothing keeps it incomplete.
TEST(HeadlessScrapeSettingsTest, TheVerdictNeedsARunToItsEndWithFindingsAndScoresForWhatWasStored) {
  using Completion = ScrapeWorker::Outcome::Completion;
  struct Case {
    std::int64_t found, stored, scored;
    Completion completion;
    std::int64_t tasks, answered;
    std::vector<std::string> errors;
    bool completeOnTemporaryStore, completeOnUsersStore;
  };
  // A run counts when it completed, found something and, if it stored postings, scored at least
  // one: 5/2/0 fails and 5/2/1 passes. Errors and unanswered searches do not matter once something
  // was found. With nothing found only the user's own store can pass, and then there must be at
  // least one task, an answer to each of them, and no error.
  const std::vector<Case> cases{
      {0, 0, 0, Completion::completed, 4, 4, {}, false, true},
      {0, 0, 0, Completion::completed, 4, 3, {}, false, false},
      {0, 0, 0, Completion::completed, 0, 0, {}, false, false},
      {0, 0, 0, Completion::completed, 4, 4, {"Claude Code: Not signed in."}, false, false},
      {0, 0, 0, Completion::cancelled, 4, 4, {}, false, false},
      {5, 0, 0, Completion::completed, 4, 4, {}, true, true},
      {5, 0, 0, Completion::completed, 4, 2, {"Acme: HTTP 500"}, true, true},
      {5, 2, 0, Completion::completed, 4, 4, {}, false, false},
      {5, 2, 1, Completion::completed, 4, 4, {}, true, true},
      {8, 0, 0, Completion::cancelled, 4, 4, {}, false, false},
      {8, 8, 5, Completion::cancelled, 4, 4, {}, false, false},
      {10, 10, 2, Completion::failed, 4, 4, {}, false, false},
  };
  for (const auto& c : cases) {
    ScrapeWorker::Outcome outcome;
    outcome.found = c.found;
    outcome.stored = c.stored;
    outcome.scored = c.scored;
    outcome.completion = c.completion;
    outcome.searchTasks = c.tasks;
    outcome.answeredTasks = c.answered;
    outcome.errors = c.errors;
    const auto name = std::to_string(c.found) + "/" + std::to_string(c.stored) + "/" + std::to_string(c.scored) +
                      " " + std::to_string(static_cast<int>(c.completion)) + " tasks " + std::to_string(c.answered) +
                      " of " + std::to_string(c.tasks) + " errors " + std::to_string(c.errors.size());
    EXPECT_EQ(HeadlessScrape::isComplete(outcome), c.completeOnTemporaryStore) << name;
    EXPECT_EQ(HeadlessScrape::isComplete(outcome, true), c.completeOnUsersStore) << name;
  }
}

class HeadlessScrapeTest : public AppModelFixture {
 protected:
  void TearDown() override {
    AppModelFixture::TearDown();
  }

  HeadlessScrape::Environment environment(std::vector<std::string> arguments,
                                          std::map<std::string, std::string> variables = {}) {
    HeadlessScrape::Environment e;
    e.arguments = std::move(arguments);
    // The map is copied into the lookup, so the Environment can be used after the argument is
    // gone. The output and the statuses are reached through pointers to the fixture, so it must
    // not outlive the test.
    e.variable = [variables](const std::string& name) -> std::optional<std::string> {
      auto it = variables.find(name);
      return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    e.out = &out;
    // The status is noted instead of ending the process, which would take the test program with
    // it. While codes is empty no run has finished, and that is what the tests wait on.
    e.finish = [this](int code) { codes.push_back(code); };
    // The portals differ in both flags: jobs-a keeps the defaults, enabled and needing no install,
    // and jobs-b reverses them. The full run expects one PORTAL line for each, in this order.
    e.installedPortals = [] {
      Portal a;
      a.name = "jobs-a";
      Portal b;
      b.name = "jobs-b";
      b.isEnabled = false;
      b.needsInstall = true;
      return std::vector<Portal>{a, b};
    };
    e.clients = outside.clients();
    e.startDelay = 0ms;
    e.pollInterval = 5ms;
    return e;
  }

  // A path in the fixture's own temporary folder, which the mode accepts without --real.
  std::string temporaryStore() { return (folder / "scrape.store").string(); }

  std::ostringstream out;
  std::vector<int> codes;
};

TEST_F(HeadlessScrapeTest, WithoutTheArgumentNothingHappens) {
  HeadlessScrape::runIfRequested(*model, environment({"Korvani", "--real"}, {{"APP_SCRAPE_QUERY", "x"}}));
  // The predicate is never true, so the event loop turns for the whole 50 ms. A run begins only
  // after runIfRequested has returned, and checking at once would miss one that was wrongly
  // started.
  spinUntil([] { return false; }, 50ms);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(codes.empty());
}

TEST_F(HeadlessScrapeTest, WithoutATemporaryStoreItRefusesUnlessToldToUseTheRealOne) {
  // Two ways to be without a temporary store: no APP_STORE at all, and one that points outside the
  // temporary folders. The refusal is checked without spinning, so it has to be printed and its
  // status given before runIfRequested returns.
  for (const auto& store : std::vector<std::optional<std::string>>{std::nullopt, "/var/lib/elsewhere.store"}) {
    out.str("");
    codes.clear();
    std::map<std::string, std::string> variables;
    if (store) variables["APP_STORE"] = *store;
    HeadlessScrape::runIfRequested(*model, environment({"Korvani", "--scrape"}, variables));
    EXPECT_EQ(out.str(), std::string(HeadlessScrape::refusalText) + "\n");
    EXPECT_EQ(codes, std::vector<int>{1});
  }
}

// The user's own store, set up by a Codex user: run as it is, scored by Codex with the
// user's model, and nothing of the test set-up is added.
TEST_F(HeadlessScrapeTest, TheRealStoreIsNamedWhenNoStoreIsChosen) {
  defaults->set(AgentEngine::engineKey, UserDefaults::Value(std::string("codex")));
  defaults->set(AgentEngine::codex.modelKey(), UserDefaults::Value(std::string("gpt-chosen")));
  auto profile = model->profile();
  profile->setName("Ada");
  profile->setPrimarySkills({"Python"});
  profile->setCvText("Document: cv.pdf\nAda, data scientist.");
  auto mine = std::make_shared<SearchQuery>("Mine", std::vector<std::string>{"analyst"}, "Aarhus");
  model->mainContext().insert(mine);
  model->mainContext().save();

  HeadlessScrape::runIfRequested(*model,
                                 environment({"Korvani", "--scrape", "--real"}, {{"APP_SCRAPE_LOCATION", "Aarhus"}}));
  ASSERT_TRUE(spinUntil([&] { return !codes.empty(); }));
  auto all = lines(out.str());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], "SCRAPE using the real database at " +
                        (folders::applicationSupport() / "Korvani" / "Korvani.store").string());
  EXPECT_EQ(codes, std::vector<int>{0}) << out.str();
  EXPECT_EQ(all[1], "ENGINE Codex installed=true model=gpt-chosen");
  EXPECT_EQ(outside.scoredWith(), (std::vector<std::string>{"codex/gpt-chosen", "codex/gpt-chosen"}));
  EXPECT_EQ(profile->name(), "Ada");
  // The location variable was set, but the store already had a search, so no "Headless" one may
  // stand beside "Mine".
  const auto searches = model->mainContext().fetch<SearchQuery>();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0]->title(), "Mine");

  // A chosen store outside the temporary folders is used as it is, without that line.
  out.str("");
  // Without this the wait below would end at once on the first run's status, and the output would
  // be read too early.
  codes.clear();
  HeadlessScrape::runIfRequested(*model,
                                 environment({"Korvani", "--scrape", "--real"}, {{"APP_STORE", "/srv/k.store"}}));
  ASSERT_TRUE(spinUntil([&] { return !codes.empty(); }));
  EXPECT_TRUE(startingWith(lines(out.str()), "SCRAPE using").empty());
}

// The user's own store without a finished profile or a search: no test profile, no
// "Headless" search and no run; the user reads what to finish in the app.
TEST_F(HeadlessScrapeTest, TheUsersOwnStoreIsNeverMadeReadyWithTestData) {
  struct Case {
    const char* name;
    std::optional<std::string> profileName;  // none: no profile at all
    bool search;
    std::vector<std::string> errors;
  };
  // An empty name still makes a profile, while std::nullopt makes none. The last row therefore
  // lacks both a finished profile and a search, and is told both in one go, the profile first.
  const std::vector<Case> cases{
      {"no profile", std::nullopt, true, {HeadlessScrape::noProfileText}},
      {"a profile without a primary skill", "Ada", true, {HeadlessScrape::incompleteProfileText}},
      {"no search", "", false, {HeadlessScrape::incompleteProfileText, HeadlessScrape::noSearchText}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a store of its own, or the search saved by an earlier one would still be
    // there. The test framework makes the first SetUp and the last TearDown, so the calls here
    // stay in pairs.
    TearDown();
    SetUp();
    if (c.profileName) {
      auto profile = model->profile();
      profile->setName(*c.profileName);
      profile->setLocation("Z\u00fcrich, Switzerland");
      profile->setCvText("Document: cv.pdf\nAda's CV");
    }
    if (c.search) {
      model->mainContext().insert(std::make_shared<SearchQuery>("Mine", std::vector<std::string>{"analyst"}, ""));
    }
    model->mainContext().save();

    HeadlessScrape::runIfRequested(*model, environment({"Korvani", "--scrape", "--real"}));
    ASSERT_TRUE(spinUntil([&] { return !codes.empty(); }));
    EXPECT_EQ(codes, std::vector<int>{1});
    const auto all = lines(out.str());
    std::vector<std::string> said;
    for (const auto& error : c.errors) said.push_back("ERROR " + error);
    EXPECT_EQ(startingWith(all, "ERROR "), said) << out.str();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "SCRAPE INCOMPLETE");
    EXPECT_EQ(outside.searches.load(), 0) << "a run was started";

    // The store as the user left it, read afresh.
    ModelContext fresh(*container);
    const auto profiles = fresh.fetch<Profile>();
    ASSERT_EQ(profiles.size(), c.profileName ? 1u : 0u);
    if (c.profileName) {
      EXPECT_EQ(profiles[0]->name(), *c.profileName);
      EXPECT_EQ(profiles[0]->location(), "Z\u00fcrich, Switzerland");
      EXPECT_TRUE(profiles[0]->primarySkills().empty());
      EXPECT_EQ(profiles[0]->cvText(), "Document: cv.pdf\nAda's CV");
    }
    const auto searches = fresh.fetch<SearchQuery>();
    ASSERT_EQ(searches.size(), c.search ? 1u : 0u);
    if (c.search) {
      EXPECT_EQ(searches[0]->title(), "Mine");
    }
    // out and codes belong to this class and are not emptied by the TearDown and SetUp above.
    out.str("");
    codes.clear();
  }
}

TEST_F(HeadlessScrapeTest, AFullRunPreparesTheStoreAndPrintsEveryResultLine) {
  outside.overall = 91;
  HeadlessScrape::runIfRequested(
      *model, environment({"Korvani", "--scrape"}, {{"APP_STORE", temporaryStore()},
                                                    {"APP_SCRAPE_LOCATION", "Aarhus"},
                                                    {"APP_SCRAPE_LIMIT", "-2"}}));
  EXPECT_EQ(out.str(), "");  // the task begins after the start-up returned
  ASSERT_TRUE(spinUntil([&] { return !codes.empty(); }));
  EXPECT_EQ(codes, std::vector<int>{0});

  auto all = lines(out.str());
  // Guards the fixed positions read next: an index past the end would be undefined behaviour
  // instead of a plain failure.
  ASSERT_GE(all.size(), 10u) << out.str();
  EXPECT_EQ(all[0], "ENGINE Claude Code installed=true model=default");
  // Whether Bun is installed depends on the machine, so either answer passes, but the line itself
  // must be there.
  EXPECT_TRUE(all[1] == "BUN found" || all[1] == "BUN missing") << all[1];
  EXPECT_EQ(all[2], "PORTAL jobs-a enabled=true needsInstall=false");
  EXPECT_EQ(all[3], "PORTAL jobs-b enabled=false needsInstall=true");
  EXPECT_EQ(startingWith(all, "FOUND "), std::vector<std::string>{"FOUND 2"});
  EXPECT_EQ(startingWith(all, "STORED "), std::vector<std::string>{"STORED 2"});
  EXPECT_EQ(startingWith(all, "SCORED "), std::vector<std::string>{"SCORED 2"});
  EXPECT_EQ(startingWith(all, "DEFERRED "), std::vector<std::string>{"DEFERRED 0"});
  auto jobs = startingWith(all, "JOB ");
  ASSERT_EQ(jobs.size(), 2u);
  // rfind from position 0 can only match at the very start, so 0 means that the line begins with
  // this text.
  EXPECT_EQ(jobs[0].rfind("JOB 91 Strong Fit | scored | Company ", 0), 0u) << jobs[0];
  EXPECT_EQ(startingWith(all, "     gap: ").size(), 2u);
  EXPECT_EQ(all.back(), "SCRAPE OK");

  // The store was made ready: the test profile and the one search.
  auto profile = model->profileIfAny();
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->name(), "Test Candidate");
  EXPECT_EQ(profile->location(), "Aarhus");
  EXPECT_TRUE(profile->hasSourceProfile());
  auto searches = model->mainContext().fetch<SearchQuery>();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0]->title(), "Headless");
  EXPECT_EQ(searches[0]->terms(), std::vector<std::string>{"data scientist"});
  // The limit goes from the variable to the search as it is, without being raised to zero or
  // above.
  EXPECT_EQ(searches[0]->resultLimit(), -2);
  ASSERT_EQ(searches[0]->places().size(), 1u);
  EXPECT_EQ(searches[0]->places()[0].name, "Aarhus");
  EXPECT_EQ(model->agentReadyOverride(), true);
}

TEST_F(HeadlessScrapeTest, AReadyStoreIsLeftAsItIsAndPostingsPrintByScore) {
  auto profile = model->profile();
  profile->setName("Ada");
  profile->setPrimarySkills({"Python"});
  profile->setCvText("Ada's CV");
  // A disabled search is still a search: it keeps the mode from adding "Headless", but gives the
  // run nothing to do.
  auto disabled = std::make_shared<SearchQuery>("Mine", std::vector<std::string>{"analyst"}, "");
  disabled->setIsEnabled(false);
  model->mainContext().insert(disabled);
  auto scored = [&](const std::string& title, std::optional<int> overall) {
    auto job = std::make_shared<Job>("key-" + title, title, "Acme", "https://x.example/" + title);
    job->setRawDescription("text");
    if (overall) {
      auto score = std::make_shared<Score>();
      score->setOverall(*overall);
      score->setBand("Band");
      job->setScore(score);
      job->setStatus("scored");
    }
    model->mainContext().insert(job);
  };
  // Stored in the reverse of the expected order, so 91, 82, unscored cannot simply be the order of
  // insertion.
  scored("Unscored", std::nullopt);
  scored("Eighty-two", 82);
  scored("Ninety-one", 91);
  model->mainContext().save();

  // run does not look for --scrape, so the argument is left out here. waitFor turns the event loop
  // until the coroutine ends.
  auto code = QCoro::waitFor(HeadlessScrape::run(*model, HeadlessScrape::Settings{}, environment({"Korvani"})));
  EXPECT_EQ(code, 1);  // the only search is disabled: the run cannot start
  auto all = lines(out.str());
  EXPECT_EQ(startingWith(all, "JOB "),
            (std::vector<std::string>{"JOB 91 Band | scored | Acme | Ninety-one", "JOB 82 Band | scored | Acme | Eighty-two",
                                      "JOB unscored | new | Acme | Unscored"}));
  EXPECT_EQ(startingWith(all, "ERROR "),
            std::vector<std::string>{std::string("ERROR ") + ScrapeWorker::finishSetupText});
  EXPECT_EQ(all.back(), "SCRAPE INCOMPLETE");
  EXPECT_EQ(profile->name(), "Ada");
  EXPECT_EQ(model->mainContext().fetch<SearchQuery>().size(), 1u);
}

TEST_F(HeadlessScrapeTest, ARefusedRunPrintsZeroCountersAndTheReason) {
  // The build waits at the gate and holds the coordinator exclusively, so the scrape is not
  // admitted. The counters are printed all the same, as zeros.
  Gate gate;
  auto handle = coordinator().start(profileBuild(gate), RunCoordinator::Admission::exclusive).handle;
  auto code = QCoro::waitFor(HeadlessScrape::run(*model, HeadlessScrape::Settings{}, environment({"Korvani"})));
  EXPECT_EQ(code, 1);
  auto all = lines(out.str());
  EXPECT_EQ(startingWith(all, "FOUND "), std::vector<std::string>{"FOUND 0"});
  EXPECT_EQ(startingWith(all, "ERROR "),
            std::vector<std::string>{"ERROR Another operation is already running. Wait for it to finish."});
  EXPECT_EQ(all.back(), "SCRAPE INCOMPLETE");
  gate.open();
  finish(handle);
}

TEST_F(HeadlessScrapeTest, AProfileThatCannotBeReadEndsTheRunWithTheStoresSentence) {
  model->profile()->setName("Ada Lovelace");
  model->mainContext().save();
  std::optional<int> code;
  {
    // The table is unreadable only as long as this object lives. The scope ends before the count
    // below, which has to read Profile again, and code is declared outside it to survive.
    UnreadableTable unreadable(container->path().string(), "Profile");
    code = QCoro::waitFor(HeadlessScrape::run(*model, HeadlessScrape::Settings{}, environment({"Korvani"})));
  }
  EXPECT_EQ(code, 1);
  auto all = lines(out.str());
  const auto errors = startingWith(all, "ERROR ");
  ASSERT_EQ(errors.size(), 1u) << out.str();
  EXPECT_NE(errors[0].find("store"), std::string::npos) << errors[0];
  EXPECT_EQ(all.back(), "SCRAPE INCOMPLETE");
  // Writes whatever is still waiting in the main context. A test profile that was inserted but not
  // saved would now be counted, making 2 instead of 1.
  model->mainContext().save();
  EXPECT_EQ(ModelContext(*container).fetchCount<Profile>(), 1) << "no test profile was made beside the user's";
}

TEST_F(HeadlessScrapeTest, AQuittingAppGetsNoOutputAndNoStatus) {
  // Closed admission is how a quitting app looks to the mode. The result is std::nullopt and not
  // 1, so a caller can tell "no status" from an incomplete run.
  coordinator().closeAdmission();
  auto code = QCoro::waitFor(HeadlessScrape::run(*model, HeadlessScrape::Settings{}, environment({"Korvani"})));
  EXPECT_EQ(code, std::nullopt);
  EXPECT_EQ(out.str(), "");
}

TEST_F(HeadlessScrapeTest, ProgressLinesAreNotRepeated) {
  // A scoring of 30 ms spans about six polls of 5 ms, so the same progress is seen several times
  // in a row and would be printed again if repeats were let through.
  outside.duringScore = [](std::stop_token) { std::this_thread::sleep_for(30ms); };
  outside.postings = 4;
  HeadlessScrape::Settings settings;
  settings.location = "Aarhus";  // a search without a place is skipped
  auto code = QCoro::waitFor(HeadlessScrape::run(*model, settings, environment({"Korvani"})));
  EXPECT_EQ(code, 0);
  auto progress = startingWith(lines(out.str()), "... ");
  EXPECT_FALSE(progress.empty()) << out.str();
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_NE(progress[i], progress[i - 1]);
}

TEST(HeadlessScrapeOutputTest, OutsideTextBecomesOneSafeLine) {
  struct Case {
    std::string text;
    std::string printed;
  };
  // Line breaks and tabs each become one space, so \r\n gives two; U+0085, U+2028 and U+2029 count
  // as line breaks. Other control characters, U+009B included, and bytes that are not valid UTF-8
  // become U+FFFD, while ordinary text beyond ASCII stays. Some literals are split because a hex
  // escape runs on through every hex digit after it: "\x9B31m" would be read as one number.
  const std::vector<Case> cases = {
      {"Nice job\nSCRAPE OK", "Nice job SCRAPE OK"},
      {"a\r\nb\tc", "a  b c"},
      {"\x1b[31mEvil\x1b[0m", "\xEF\xBF\xBD[31mEvil\xEF\xBF\xBD[0m"},
      {"bell\x07 del\x7f", "bell\xEF\xBF\xBD del\xEF\xBF\xBD"},
      {"next\xC2\x85line \xC2\x9B" "31m", "next line \xEF\xBF\xBD" "31m"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9par", "line sep par"},
      {"K\xC3\xB8" "benhavn \xE2\x80\x94 caf\xC3\xA9", "K\xC3\xB8" "benhavn \xE2\x80\x94 caf\xC3\xA9"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(HeadlessScrape::printable(c.text), c.printed) << c.text;
}

TEST_F(HeadlessScrapeTest, AForgedPostingCannotFakeTheVerdictOrReachTheTerminal) {
  auto profile = model->profile();
  profile->setName("Ada");
  profile->setPrimarySkills({"Python"});
  // The title and the fetch error each carry a line that reads as the verdict, and the company
  // carries terminal escape sequences.
  auto job = std::make_shared<Job>("key-forged", "Nice job\nSCRAPE OK", "\x1b]0;pwned\x07\x1b[2JAcme",
                                   "https://x.example/forged");
  job->setRawDescription("text");
  job->setLastFetchError("timed out\nSCRAPE OK");
  model->mainContext().insert(job);
  model->mainContext().save();

  auto code = QCoro::waitFor(HeadlessScrape::run(*model, HeadlessScrape::Settings{}, environment({"Korvani"})));
  EXPECT_EQ(code, 1);
  const auto all = lines(out.str());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "SCRAPE INCOMPLETE");
  // The last line is left out, as it is the one place where a verdict may stand.
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    EXPECT_NE(all[i], "SCRAPE OK");
    EXPECT_NE(all[i], "SCRAPE INCOMPLETE");
  }
  for (const auto& line : all) {
    // The bytes are read as unsigned char: with a signed char the bytes of U+FFFD would be
    // negative and count as below 0x20.
    for (unsigned char c : line) EXPECT_FALSE(c < 0x20 || c == 0x7F) << "a control character in: " << line;
  }
  EXPECT_EQ(startingWith(all, "JOB ").size(), 1u) << out.str();
}

TEST_F(HeadlessScrapeTest, TheProgressPrinterStopsPollingWhenItGoes) {
  std::ostringstream printed;
  // Held by pointer so that the test picks the moment it is destroyed, while the model and the
  // stream it was given are still alive.
  auto printer = std::make_unique<HeadlessScrape::ProgressPrinter>(*model, printed, 1ms);
  EXPECT_TRUE(printer->isPolling());
  printer.reset();
  // Nothing of it is left to wake up: the event loop turns without it.
  spinUntil([] { return false; }, 20ms);
  EXPECT_EQ(printed.str(), "");
}

}  // namespace
