/*
 * Drives one AppModel over the fixture's store and settings and checks what it keeps, what it
 * refuses and what it tells the user. Settings are written through the model or straight into
 * `defaults`, then read back by a second AppModel on the same container. Agent tests swap in a
 * tester coroutine and compare the recorded configuration with the current one. Run tests occupy
 * the coordinator with a gated profile build, then read the active kind, lastError and the setup
 * sheet to tell a start from a refusal. Tests that leave an operation active end it before they
 * return, and APP_STORE is removed again at tear-down because it changes what the model writes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Korvani/Services/Runs/RunFailureNotes.h"
#include "Support/AppModelFixture.h"
#include "Support/UnreadableTable.h"

using namespace korvani;
using namespace korvani::testing;
using namespace std::chrono_literals;

namespace {

using Kind = RunCoordinator::Kind;
using Admission = RunCoordinator::Admission;

// The two refusals are spelled out here and compared whole, so a change of wording in the app must
// be made here as well.
constexpr const char* busyText = "Another operation is already running. Wait for it to finish.";
constexpr const char* shuttingDownText = "Korvani is shutting down and cannot start another operation.";

class AppModelTest : public AppModelFixture {
 protected:
  // The environment belongs to the whole process. A test that sets APP_STORE, or stops at a failed
  // assertion before unsetting it, would otherwise make later tests run with settings that are not
  // written.
  void TearDown() override {
    unsetenv("APP_STORE");
    AppModelFixture::TearDown();
  }

  // A fresh state over the same store and settings, as at the next launch.
  std::unique_ptr<AppModel> relaunch() { return std::make_unique<AppModel>(container); }

  // Holds the coordinator busy with a profile build until the gate opens.
  std::shared_ptr<RunCoordinator::Handle> holdBusy() {
    // The caller gets the handle so that it can finish the build later, after opening the gate.
    return coordinator().start(profileBuild(gate), Admission::exclusive).handle;
  }

  std::optional<Kind> activeKind() {
    auto active = coordinator().active();
    return active ? std::optional<Kind>(active->kind) : std::nullopt;
  }

  void endActive() {
    // Does nothing when no operation is active. Otherwise the gate has to open first: the held
    // build cannot end while it is shut, so there would be nothing to finish.
    if (auto active = coordinator().active()) {
      gate.open();
      finish(active);
    }
  }

  // Google Test makes a new fixture object for each test, so the gate starts afresh every time. No
  // test here shuts it again, which is why holdBusy is called before endActive and not after it.
  Gate gate;
};

// ---- state and settings ----

TEST_F(AppModelTest, ANewStateStartsOnTheMatchesWithNothingOpenAndWritesNoSettings) {
  auto fresh = std::make_shared<InMemoryUserDefaults>();
  // New, empty settings replace the fixture's before the model is built, so a key found below can
  // only have been written by building or reading the model.
  UserDefaults::setStandard(fresh);
  auto state = relaunch();
  EXPECT_EQ(state->sidebar(), SidebarItem::matches);
  EXPECT_EQ(state->setupStep(), SetupStep::ai);
  EXPECT_EQ(state->settingsTab(), SettingsTab::general);
  EXPECT_EQ(state->matchFilter(), MatchFilter{});
  EXPECT_EQ(state->scoringResumesAt(), std::nullopt);
  EXPECT_FALSE(state->isShowingSetup() || state->isShowingProgress() || state->isBusy());
  EXPECT_EQ(state->runCoordinator().lifecycle(), RunCoordinator::Lifecycle::running);
  // Defaults must stay unwritten, so that a missing key still means the user has chosen nothing.
  for (const char* key : {AppModel::scoringResumesAtKey, AppModel::matchFilterKey, AppModel::settingsTabKey,
                          AppModel::verifiedConfigurationKey, AppModel::setupCompleteKey}) {
    EXPECT_FALSE(fresh->contains(key)) << key;
  }
}

TEST_F(AppModelTest, StoredSettingsAreReadBackAndForeignValuesFallBack) {
  struct Case {
    const char* name;
    std::optional<UserDefaults::Value> tab;
    SettingsTab expected;
  };
  // A missing tab means the key is removed. "Agent" falls back to general because stored names are
  // matched with their exact case, while "mcp" is read as it stands.
  for (const auto& c : std::vector<Case>{{"missing", std::nullopt, SettingsTab::general},
                                         {"empty", UserDefaults::Value(std::string()), SettingsTab::general},
                                         {"capitalised", UserDefaults::Value(std::string("Agent")), SettingsTab::general},
                                         {"mcp", UserDefaults::Value(std::string("mcp")), SettingsTab::mcp}}) {
    // The key is set or removed for each case, because the value of the case before is still in
    // the settings.
    if (c.tab) defaults->set(AppModel::settingsTabKey, *c.tab); else defaults->remove(AppModel::settingsTabKey);
    EXPECT_EQ(relaunch()->settingsTab(), c.expected) << c.name;
  }

  // The quarter second has an exact binary form, so the value can be compared for equality after
  // the round trip, and storing whole seconds would fail the test.
  auto pause = instant::fromSecondsSince1970(1'900'000'000.25);
  model->setScoringResumesAt(pause);
  EXPECT_EQ(relaunch()->scoringResumesAt(), pause);
  // A value of another type counts as no pause. That holds for the integer too, although it would
  // make a plausible number of seconds.
  for (auto foreign : {UserDefaults::Value(std::string("tomorrow")), UserDefaults::Value(std::int64_t(1900000000))}) {
    defaults->set(AppModel::scoringResumesAtKey, foreign);
    EXPECT_EQ(relaunch()->scoringResumesAt(), std::nullopt);
  }

  MatchFilter filter;
  filter.minimumScore = 60;
  model->setMatchFilter(filter);
  EXPECT_EQ(relaunch()->matchFilter(), filter);
  // Replaces the filter stored just above, so the default that comes back is the fallback for text
  // that cannot be parsed.
  defaults->set(AppModel::matchFilterKey, UserDefaults::Value(std::string("{not json")));
  EXPECT_EQ(relaunch()->matchFilter(), MatchFilter{});
}

TEST_F(AppModelTest, SettingsAreWrittenOnEveryAssignmentButATestStoreKeepsTheUsersChoices) {
  auto pause = instant::now() + 1h;
  model->setScoringResumesAt(pause);
  // Removes the key without the model knowing. A setter that skipped equal values would then leave
  // it missing after the next line.
  defaults->remove(AppModel::scoringResumesAtKey);
  model->setScoringResumesAt(pause);  // the same value is written again
  EXPECT_TRUE(defaults->contains(AppModel::scoringResumesAtKey));
  // No pause is stored as no key at all, not as an empty value.
  model->setScoringResumesAt(std::nullopt);
  EXPECT_FALSE(defaults->contains(AppModel::scoringResumesAtKey));

  model->setSettingsTab(SettingsTab::updates);
  EXPECT_EQ(defaults->string(AppModel::settingsTabKey), "updates");

  // The model already exists at this point, so the variable has to be looked at when a setting is
  // written and not just when the model is built.
  setenv("APP_STORE", (folder / "test.store").c_str(), 1);
  // This is "updates", from the assignment above. It must survive the switch to the agent tab
  // below.
  auto before = defaults->string(AppModel::settingsTabKey);
  model->setSettingsTab(SettingsTab::agent);
  MatchFilter filter;
  filter.showsClosed = true;
  model->setMatchFilter(filter);
  model->recordAgentTest(AgentEngine::claude, true);
  EXPECT_EQ(defaults->string(AppModel::settingsTabKey), before);
  EXPECT_FALSE(defaults->contains(AppModel::matchFilterKey));
  EXPECT_FALSE(defaults->contains(AppModel::verifiedConfigurationKey));
  EXPECT_EQ(restoredMatchFilter(), MatchFilter{});
  // The pause is the exception: it is written even while APP_STORE is set.
  model->setScoringResumesAt(pause);
  EXPECT_TRUE(defaults->contains(AppModel::scoringResumesAtKey));
}

TEST_F(AppModelTest, ObserversHearOfChangesOnly) {
  int activity = 0;
  int run = 0;
  QObject::connect(model.get(), &AppModel::activityChanged, [&] { ++activity; });
  QObject::connect(model.get(), &AppModel::runChanged, [&] { ++run; });
  model->setActivity("Working");
  // An equal text sends no signal, so two assignments count as one change.
  model->setActivity("Working");
  EXPECT_EQ(activity, 1);
  auto progress = std::make_shared<ScrapeProgress>(std::make_shared<RunCancellation>());
  model->setRun(progress);
  model->setRun(progress);  // no equality: every assignment is news
  EXPECT_EQ(run, 2);
}

TEST_F(AppModelTest, SidebarItemsAndPlaceSheetTargetsHaveStableIdentities) {
  EXPECT_EQ(sidebarItemFromRaw("profile"), SidebarItem::profile);
  EXPECT_EQ(sidebarItemFromRaw("Profile"), std::nullopt);
  // Vectors compare element by element, so the order of the items is checked along with their
  // number.
  EXPECT_EQ(allSidebarItems(), (std::vector<SidebarItem>{SidebarItem::matches, SidebarItem::searches,
                                                         SidebarItem::profile}));
  EXPECT_EQ(PlaceSheetTarget::newPlace().id(), "new");
  SearchPlace place{UUID(), "Oslo", std::nullopt, std::nullopt, 0};
  // The copy keeps the UUID of the place. Since the target's id is that UUID, renaming "Oslo" to
  // "Oslo centre" leaves the identity of the sheet unchanged.
  auto moved = place;
  moved.name = "Oslo centre";
  EXPECT_EQ(PlaceSheetTarget::edit(place).id(), PlaceSheetTarget::edit(moved).id());
  EXPECT_EQ(PlaceSheetTarget::edit(place).id(), place.id.string());
}

// ---- agents ----

TEST_F(AppModelTest, AnAgentCountsAsSelectedOnlyForTheConfigurationThatPassedItsTest) {
  model->refreshInstalledEngines();
  EXPECT_EQ(model->installedEngines().size(), 2u);
  // Being installed is not enough: two engines were found, but none has passed a test yet.
  EXPECT_FALSE(model->hasSelectedAgent());

  model->recordAgentTest(AgentEngine::codex, true);  // not the active engine
  EXPECT_EQ(model->verifiedAgentConfiguration(), "");
  model->recordAgentTest(AgentEngine::claude, true);
  EXPECT_TRUE(model->hasSelectedAgent());
  EXPECT_EQ(defaults->string(AppModel::verifiedConfigurationKey), model->verifiedAgentConfiguration());

  // The model name is written straight into the settings and nobody tells the model.
  // hasSelectedAgent therefore has to compare the recorded configuration with the current one when
  // it is asked.
  defaults->set(AgentEngine(AgentEngine::claude).modelKey(), UserDefaults::Value(std::string("opus")));
  EXPECT_FALSE(model->hasSelectedAgent());  // another model voids the test
  model->recordAgentTest(AgentEngine::claude, true);
  EXPECT_TRUE(model->hasSelectedAgent());
  // A failed test of the active engine takes back the pass recorded two lines above.
  model->recordAgentTest(AgentEngine::claude, false);
  EXPECT_FALSE(model->hasSelectedAgent());
  // The override wins even though the last recorded test failed.
  model->setAgentReadyOverride(true);
  EXPECT_TRUE(model->hasSelectedAgent());
}

// Settings carried to a new home folder: the verified configuration names a program that is
// no longer there, while the list of installed engines has not been looked at again.
TEST_F(AppModelTest, AVerifiedAgentWhoseProgramIsGoneCountsAsUnverified) {
  model->refreshInstalledEngines();
  model->recordAgentTest(AgentEngine::claude, true);
  ASSERT_TRUE(model->hasSelectedAgent());
  const std::string verified = model->verifiedAgentConfiguration();
  // The list of installed engines is deliberately not refreshed, so it still names claude. The
  // answer can turn false only if the program itself is looked for.
  std::filesystem::remove(folder / "fake-claude");
  EXPECT_FALSE(model->hasSelectedAgent());
  EXPECT_FALSE(model->setupFacts().hasAgent);

  // A test of what now runs (the program found by name) counts again.
  int tests = 0;
  // The tester answers in place of a real agent and counts its calls, which shows whether a test
  // was made at all.
  model->setAgentTester([&](AgentEngine, std::string, std::stop_token) -> QCoro::Task<AgentStatus> {
    ++tests;
    co_return AgentStatus::ready(1.0, "2.0");
  });
  QCoro::waitFor(model->verifyActiveAgentIfNeeded());
  EXPECT_EQ(tests, 1) << "the agent is tested again";
  EXPECT_TRUE(model->hasSelectedAgent());
  // The new pass belongs to another program, so the recorded configuration must differ from the
  // one whose file was removed.
  EXPECT_NE(model->verifiedAgentConfiguration(), verified);
}

// The program of a verified agent counts as gone only once the installed agents have been
// looked up, and only for the active engine's own passed test.
TEST_F(AppModelTest, AVerifiedAgentIsMissingOnlyAfterALookupFoundNoneOfIt) {
  // Records a pass directly, without a lookup, so that "not looked up" can be told apart from
  // "looked up and not found".
  model->setVerifiedAgentConfiguration(AppModel::configuration(AgentEngine::claude));
  EXPECT_FALSE(model->isVerifiedAgentMissing()) << "nothing has been looked up yet";
  int told = 0;
  QObject::connect(model.get(), &AppModel::installedEnginesChanged, [&told] { ++told; });
  // The list is as empty as before, but a lookup has now taken place. That change is what the
  // signal reports and what lets the agent count as missing.
  model->setInstalledEngines({});
  EXPECT_EQ(told, 1) << "a first lookup that finds nothing is news too";
  EXPECT_TRUE(model->isVerifiedAgentMissing());

  // With the override on, nothing counts as missing. Setting it back to nullopt below brings the
  // lookup's answer into force again.
  model->setAgentReadyOverride(true);
  EXPECT_FALSE(model->isVerifiedAgentMissing());
  model->setAgentReadyOverride(std::nullopt);
  defaults->set(AgentEngine::engineKey, UserDefaults::Value(std::string("codex")));
  EXPECT_FALSE(model->isVerifiedAgentMissing()) << "codex never passed a test";
  defaults->set(AgentEngine::engineKey, UserDefaults::Value(std::string("claude")));
  model->setInstalledEngines({AgentEngine::claude});
  EXPECT_FALSE(model->isVerifiedAgentMissing());
  model->setInstalledEngines({});
  // The lookup finds nothing again, but without a recorded pass there is no verified agent that
  // could be missing.
  model->setVerifiedAgentConfiguration("");
  EXPECT_FALSE(model->isVerifiedAgentMissing());
}

TEST_F(AppModelTest, AVerificationOutrunByAModelChangeRecordsNothing) {
  // The tester changes the settings before it answers, so the configuration differs between the
  // start and the end of the check. Its answer is "ready", so a pass would be recorded for opus if
  // the two were not compared.
  model->setAgentTester([&](AgentEngine, std::string, std::stop_token) -> QCoro::Task<AgentStatus> {
    // The user picks another model while the agent is answering the test.
    defaults->set(AgentEngine(AgentEngine::claude).modelKey(), UserDefaults::Value(std::string("opus")));
    co_return AgentStatus::ready(1.0, "2.0");
  });
  QCoro::waitFor(model->verifyActiveAgentIfNeeded());
  EXPECT_FALSE(model->hasSelectedAgent()) << "opus never passed a test";
  EXPECT_EQ(model->verifiedAgentConfiguration(), "");
  EXPECT_FALSE(defaults->contains(AppModel::verifiedConfigurationKey));
}

TEST_F(AppModelTest, VerifyingTheAgentTestsOnlyWhenNeededAndReportsAFailure) {
  int tests = 0;
  // The tester captures this variable by reference, so assigning another status later changes its
  // next answer without installing a new tester.
  AgentStatus answer = AgentStatus::failed("The agent did not answer.");
  model->setAgentTester([&](AgentEngine, std::string, std::stop_token) -> QCoro::Task<AgentStatus> {
    ++tests;
    co_return AgentStatus(answer);  // a copy: co_return would move from the local
  });
  QCoro::waitFor(model->verifyActiveAgentIfNeeded());
  EXPECT_EQ(tests, 1);
  // The error names the engine in front of the summary, so the user can tell which agent failed.
  EXPECT_EQ(model->lastError(), "Claude Code: " + answer.summary());
  EXPECT_FALSE(model->hasSelectedAgent());

  answer = AgentStatus::ready(1.5, "2.0");
  // Cleared so that the empty text checked below shows that the successful check reported nothing.
  model->setLastError("");
  QCoro::waitFor(model->verifyActiveAgentIfNeeded());
  EXPECT_EQ(tests, 2);
  EXPECT_TRUE(model->hasSelectedAgent());
  EXPECT_EQ(model->lastError(), "");
  QCoro::waitFor(model->verifyActiveAgentIfNeeded());  // already verified
  EXPECT_EQ(tests, 2);

  // Takes back the pass, so a check is due again. With APP_STORE set the count must still stay at
  // 2.
  model->recordAgentTest(AgentEngine::claude, false);
  setenv("APP_STORE", (folder / "test.store").c_str(), 1);
  QCoro::waitFor(model->verifyActiveAgentIfNeeded());
  EXPECT_EQ(tests, 2);
  unsetenv("APP_STORE");

  defaults->set(AgentEngine(AgentEngine::claude).pathKey(), UserDefaults::Value(std::string("/nonexistent/claude")));
  defaults->set(AgentEngine::engineKey, UserDefaults::Value(std::string("codex")));
  // The program is removed before the refresh, so that the lookup finds no codex. A check that
  // tested it anyway would raise the count to 3.
  std::filesystem::remove(folder / "fake-codex");
  model->refreshInstalledEngines();
  QCoro::waitFor(model->verifyActiveAgentIfNeeded());  // codex is not installed
  EXPECT_EQ(tests, 2);
}

// ---- searches and the profile ----

TEST_F(AppModelTest, AddSearchOpensSetupUntilThereIsAnAgentAndAProfile) {
  model->addSearch();
  EXPECT_TRUE(model->isShowingSetup());
  EXPECT_EQ(model->setupStep(), SetupStep::ai);

  // The sheet is closed between the calls, and the step must move on: with an agent present, the
  // CV is the next thing missing.
  model->setShowingSetup(false);
  model->setAgentReadyOverride(true);
  model->addSearch();
  EXPECT_EQ(model->setupStep(), SetupStep::cv);

  prepareSetup(false);
  holdBusy();  // a search can be added while a run is active
  model->setShowingSetup(false);
  model->addSearch();
  EXPECT_FALSE(model->isShowingSetup());
  EXPECT_EQ(model->sidebar(), SidebarItem::searches);
  ASSERT_TRUE(model->selection().has_value());
  // The selection holds an identifier and not the object, so the new search is fetched through the
  // main context.
  auto added = model->mainContext().model<SearchQuery>(*model->selection());
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->title(), "New Search");
  EXPECT_TRUE(added->terms().empty());
  endActive();

  // Adding a search starts no run, yet it is refused with the same text as a run once admission is
  // closed.
  coordinator().closeAdmission();
  model->addSearch();
  EXPECT_EQ(model->lastError(), shuttingDownText);
}

TEST_F(AppModelTest, WhileQuittingTheProfileHandedOutIsNeverStored) {
  coordinator().closeAdmission();
  // A caller still gets an object it can edit, but one that belongs to no context. The new name
  // therefore has nowhere to be saved, and profileIfAny finds nothing.
  auto detached = model->profile();
  detached->setName("Typed while quitting");
  EXPECT_EQ(detached->modelContext(), nullptr);
  EXPECT_EQ(model->profileIfAny(), nullptr);
}

// A profile made up for a read that failed would be saved beside the user's own as soon as
// the store reads again, and which of the two is "the" profile would then be chance.
TEST_F(AppModelTest, AProfileThatCannotBeReadIsPassedOnAsAFailureNeverMadeAgain) {
  // A profile has to be in the store first, so that the failed read below hides an existing one.
  model->profile()->setName("Ada Lovelace");
  model->mainContext().save();
  {
    // The table is unreadable just inside this block. The save after it is the moment when a
    // wrongly made second profile would reach the store.
    UnreadableTable unreadable(container->path().string(), "Profile");
    EXPECT_THROW(model->profile(), std::exception);
  }
  model->mainContext().save();
  // A second context reads what was stored, not the objects the main context still holds.
  ModelContext fresh(*container);
  const auto profiles = fresh.fetch<Profile>();
  ASSERT_EQ(profiles.size(), 1u) << "no second profile was stored";
  EXPECT_EQ(profiles.front()->name(), "Ada Lovelace");
}

TEST_F(AppModelTest, SetupFactsFollowTheAgentTheProfileAndTheSearches) {
  EXPECT_EQ(model->setupFacts(), (SetupProgress::Facts{false, false, false}));
  prepareSetup(false);
  EXPECT_EQ(model->setupFacts(), (SetupProgress::Facts{true, true, true}));
  // The stored profile is complete, yet documents still waiting to be read in make the profile
  // count as missing.
  model->setPendingProfileDocuments({ProfileSource{UUID(), "cv.pdf", "text"}});
  EXPECT_FALSE(model->setupFacts().hasProfile);
}

TEST_F(AppModelTest, InterruptedRunsAreClosedWithANote) {
  auto plain = std::make_shared<ScrapeRun>();
  auto noted = std::make_shared<ScrapeRun>();
  noted->setErrorText("Portal down");
  auto finished = std::make_shared<ScrapeRun>();
  // A run that already has an end is not an interrupted one, so recovery must leave its text
  // empty.
  finished->setFinishedAt(instant::fromSecondsSince1970(1'700'000'000));
  // A run that failed while the store refused to save its record.
  auto failed = std::make_shared<ScrapeRun>();
  failed->setErrorText("Scoring A: Claude Code failed: boom");
  for (auto& r : {plain, noted, finished, failed}) model->mainContext().insert(r);
  model->mainContext().save();
  const std::string lockedText = "Could not save changes: database is locked. The operation stopped.";
  // The note is kept outside the run's record and matched to it by UUID. The next one matches no
  // record and must be dropped, not kept for ever.
  RunFailureNotes::keep(failed->uuid(), lockedText);
  RunFailureNotes::keep(UUID(), "A run whose record was never stored.");

  model->recoverInterruptedRuns();
  EXPECT_TRUE(plain->finishedAt().has_value());
  // Nothing says the app was quit: it may as well have crashed.
  EXPECT_EQ(plain->errorText(), "Ended without finishing. Saved jobs and scores are preserved; run again to continue.");
  // Text already there is kept and the note follows on a line of its own.
  EXPECT_EQ(noted->errorText(), std::string("Portal down\n") + AppModel::interruptedRunText);
  EXPECT_EQ(finished->errorText(), "");
  EXPECT_TRUE(failed->finishedAt().has_value());
  // The kept note takes the place of the general "ended without finishing" text, because it says
  // what really stopped the run.
  EXPECT_EQ(failed->errorText(), "Scoring A: Claude Code failed: boom\n" + lockedText);
  // Recovery saves its own changes, so closed runs do not depend on a later save.
  EXPECT_FALSE(model->mainContext().hasChanges());
  EXPECT_TRUE(RunFailureNotes::all().empty()) << "written notes and stale ones are dropped";
}

TEST_F(AppModelTest, RecoveryLeavesTheRecordOfTheRunningOperationOpen) {
  prepareSetup();
  std::atomic<bool> release{false};
  // Holds the scoring until the test lets go. It also heeds the stop request, so a run that is
  // stopped early does not wait for ever.
  outside.duringScore = [&release](std::stop_token stop) {
    while (!release && !stop.stop_requested()) std::this_thread::sleep_for(5ms);
  };
  auto leftOver = std::make_shared<ScrapeRun>();
  model->mainContext().insert(leftOver);
  model->mainContext().save();

  auto handle = coordinator().start(request(Kind::daily), RunCoordinator::Admission::exclusive).handle;
  // Both are checked because the run's id is dereferenced in the wait below.
  ASSERT_TRUE(handle && handle->runID);
  std::shared_ptr<ScrapeRun> live;
  // Waits for two things: the record is in the store, and scoring has begun. Recovery then meets a
  // record that is open because its run is under way, next to a left-over one that looks the same.
  ASSERT_TRUE(spinUntil([&] {
    for (const auto& run : runs()) {
      if (run->uuid() == *handle->runID) live = run;
    }
    return live != nullptr && outside.scorings > 0;
  })) << "the operation never saved its run record";

  model->recoverInterruptedRuns();
  EXPECT_TRUE(leftOver->finishedAt().has_value());
  EXPECT_FALSE(live->finishedAt().has_value()) << "the running operation's record was closed";
  EXPECT_EQ(live->errorText(), "");

  // Scoring has to be released before the run can be finished.
  release = true;
  finish(handle);
}

// ---- run commands ----

TEST_F(AppModelTest, BacklogScoringWaitsForSetupAndForAPauseUnlessForced) {
  prepareSetup(false);
  // Even a forced start is refused here, so force overrides a pause but not an incomplete setup.
  model->scoreBacklog(true);
  EXPECT_EQ(activeKind(), std::nullopt);  // setup not complete

  model->setSetupCompleteOverride(true);
  model->setScoringResumesAt(instant::now() + 1min);
  model->scoreBacklog(false);
  EXPECT_EQ(activeKind(), std::nullopt);

  model->scoreBacklog(true);
  EXPECT_EQ(activeKind(), Kind::backlog);
  // A forced start clears the pause as well as ignoring it, so it does not hold back later
  // scoring.
  EXPECT_EQ(model->scoringResumesAt(), std::nullopt);
  finish(coordinator().active());
}

TEST_F(AppModelTest, ARefusedBacklogStartIsSilentUnlessForced) {
  prepareSetup();
  holdBusy();
  // The unforced call comes first, while lastError is still empty. After the forced one the text
  // would already be there.
  model->scoreBacklog(false);
  EXPECT_EQ(model->lastError(), "");
  model->scoreBacklog(true);
  EXPECT_EQ(model->lastError(), busyText);
  endActive();
}

TEST_F(AppModelTest, StartRunOpensSetupAtTheFirstMissingStepOrStartsTheDailyRun) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<SetupStep> opensAt;
  };
  // The cases build on one another in this order, on the same model and store. The second adds the
  // agent and the profile, the third adds a search but takes completion back, and the fourth just
  // completes the setup. In the third nothing is missing any more, yet setup opens at its last
  // step because it was never finished.
  std::vector<Case> cases{
      {"no agent", [&] {}, SetupStep::ai},
      {"no search", [&] { model->setAgentReadyOverride(true); auto p = model->profile(); p->setName("A");
                          p->setPrimarySkills({"x"}); p->setCvText("cv"); model->setSetupCompleteOverride(true); },
       SetupStep::search},
      {"never completed", [&] { model->mainContext().insert(std::make_shared<SearchQuery>(
                                    "S", std::vector<std::string>{"t"}, ""));
                                model->setSetupCompleteOverride(false); },
       SetupStep::search},
      {"ready", [&] { model->setSetupCompleteOverride(true); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Both sheets start in the state opposite to the one expected after a change, so an assertion
    // cannot pass merely because nothing happened.
    model->setShowingSetup(false);
    model->setShowingProgress(true);
    ScrapeService service(*model, outside.clients());
    model->startRun(service, AgentEngine::claude, "sonnet", false);
    if (c.opensAt) {
      EXPECT_TRUE(model->isShowingSetup());
      EXPECT_EQ(model->setupStep(), *c.opensAt);
      EXPECT_EQ(activeKind(), std::nullopt);
    } else {
      EXPECT_FALSE(model->isShowingSetup());
      EXPECT_EQ(activeKind(), Kind::daily);
      // The service must hold the very operation the coordinator is running, so that both speak of
      // the same run.
      EXPECT_EQ(service.lastHandle(), coordinator().active());
      EXPECT_FALSE(model->isShowingProgress());  // a later run closes the sheet
      finish(coordinator().active());
    }
  }
}

TEST_F(AppModelTest, StartRunWhileBusyOrQuittingSaysWhy) {
  prepareSetup();
  holdBusy();
  ScrapeService service(*model, outside.clients());
  model->startRun(service, AgentEngine::claude, "sonnet", false);
  EXPECT_EQ(model->lastError(), busyText);
  endActive();
  // Admission is closed after the build has ended, so this refusal can come from the shutdown
  // alone and not from a busy coordinator.
  coordinator().closeAdmission();
  model->startRun(service, AgentEngine::claude, "sonnet", false);
  EXPECT_EQ(model->lastError(), shuttingDownText);
}

// Taken for a store without a profile or a search, a store that cannot be read would send
// the user through setup again; the error line says what failed instead.
TEST_F(AppModelTest, AStoreThatCannotBeReadIsSaidInsteadOfOpeningSetup) {
  prepareSetup();
  const std::pair<const char*, std::function<void()>> commands[] = {
      {"run", [&] {
         ScrapeService service(*model, outside.clients());
         model->startRun(service, AgentEngine::claude, "sonnet", false);
       }},
      {"new search", [&] { model->addSearch(); }},
  };
  // Two tables and two commands make four combinations. A read that fails must stop the command
  // whether it concerns the profile or the searches.
  for (const char* table : {"Profile", "SearchQuery"}) {
    for (const auto& [name, command] : commands) {
      SCOPED_TRACE(std::string(name) + " without the table " + table);
      model->setLastError("");
      model->setShowingSetup(false);
      {
        // Lasts for the one command, so the checks after the block, and the next round, work on a
        // readable store.
        UnreadableTable unreadable(container->path().string(), table);
        command();
      }
      EXPECT_FALSE(model->isShowingSetup());
      // Looks for one word, because the rest of the text depends on which read failed.
      EXPECT_NE(model->lastError().find("store"), std::string::npos) << model->lastError();
      EXPECT_EQ(activeKind(), std::nullopt);
    }
  }
  // The one search is the one prepareSetup stored. A second would mean that "new search" went
  // ahead in spite of the failed read.
  EXPECT_EQ(model->mainContext().fetch<SearchQuery>().size(), 1u) << "no search was added";
}

TEST_F(AppModelTest, RescoringShowsARefusalAndClearsThePauseWhenItStarts) {
  prepareSetup();
  holdBusy();
  // The pause is set before the refused call, to show that a refusal leaves it alone. The same
  // call clears it once the rescoring starts.
  model->setScoringResumesAt(instant::now() + 1h);
  model->rescoreOutdated(7, 50);
  EXPECT_EQ(model->lastError(), busyText);
  EXPECT_TRUE(model->scoringResumesAt().has_value());
  endActive();
  model->rescoreOutdated(7, 50);
  EXPECT_EQ(activeKind(), Kind::rescore);
  EXPECT_EQ(model->scoringResumesAt(), std::nullopt);
  finish(coordinator().active());
}

TEST_F(AppModelTest, StopRunStopsTheActiveOperation) {
  model->stopRun();  // nothing to stop
  auto handle = holdBusy();
  model->stopRun();
  // The gate is still shut, so the build cannot end yet and the state in between can be seen.
  // Opening the gate then lets it finish.
  EXPECT_EQ(coordinator().state(), RunCoordinator::State::stopping);
  gate.open();
  finish(handle);
}

TEST_F(AppModelTest, FinishingSetupStartsTheFirstRunUnlessBusy) {
  prepareSetup(false);
  model->setShowingSetup(true);
  auto handle = holdBusy();
  // A refused finish must change nothing: setup is not marked complete and the sheet stays up, so
  // the user can press the button again.
  model->finishSetup();
  EXPECT_FALSE(defaults->contains(AppModel::setupCompleteKey));
  EXPECT_TRUE(model->isShowingSetup());
  endActive();

  model->finishSetup();
  EXPECT_EQ(defaults->boolean(AppModel::setupCompleteKey), true);
  EXPECT_FALSE(model->isShowingSetup());
  EXPECT_EQ(activeKind(), Kind::daily);
  EXPECT_TRUE(model->isShowingProgress());  // no postings yet: the first run
  // No result yet means the run is still under way while the progress sheet is up.
  EXPECT_TRUE(coordinator().active()->finishedResult() == std::nullopt);
  finish(coordinator().active());
}

}  // namespace
