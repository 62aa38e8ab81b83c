#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "Korvani/App/ContentView.h"
#include "Korvani/App/MainWindow.h"
#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/Views/Matches/MatchDetail.h"
#include "Korvani/Views/Matches/MatchList.h"
#include "Korvani/Views/Matches/ScrapeProgressView.h"
#include "Korvani/Views/Searches/SearchesView.h"
#include "Korvani/Services/Agents/Shell.h"
#include "Support/FocusMarks.h"
#include "Support/InsideViewport.h"
#include "Support/Legibility.h"
#include "Support/MatchViewsFixture.h"
#include "Support/PaintedText.h"
#include "Support/SavedVariable.h"
#include "Support/StatementLog.h"
#include "Support/TemporaryFolder.h"
#include "Support/Threads.h"
#include "Support/UnreadableTable.h"

namespace korvani {
namespace {

using Row = SidebarStatusRules::Row;
using Step = SetupProgress::Step;
using testing::FocusMarks::focusedName;
using testing::Gate;
using testing::MatchViewsFixture;
using testing::Seed;
using testing::spinUntil;
using testing::StatementLog;
using testing::threadsNamed;
using testing::UnreadableTable;

// ---- start-up task ----

class StartupTaskTest : public MatchViewsFixture {
 protected:
  void SetUp() override {
    MatchViewsFixture::SetUp();
    model->setAgentTester([this](AgentEngine engine, std::string, std::stop_token) -> QCoro::Task<AgentStatus> {
      calls.push_back("verify " + engine.rawValue());
      co_return AgentStatus::ready(1, "1.0");
    });
  }

  StartupTask::Hooks hooks(std::vector<std::string> arguments = {"Korvani"}) {
    StartupTask::Hooks h;
    h.arguments = std::move(arguments);
    h.setupComplete = [this] { return setupComplete; };
    h.discover = [this](AgentEngine engine) { return discover(this, engine); };
    h.seedData = [this](AppModel&) { calls.push_back("seed"); };
    h.selfTest = [this](AppModel&) { calls.push_back("selftest"); };
    h.headlessScrape = [this](AppModel&) { calls.push_back("scrape"); };
    h.snapshot = [this](AppModel&, std::function<void()> openSettings) {
      calls.push_back(openSettings ? "snapshot with settings" : "snapshot");
    };
    h.openSettings = [] {};
    return h;
  }

  static QCoro::Task<> discover(StartupTaskTest* test, AgentEngine engine) {
    test->calls.push_back("discover " + engine.rawValue());
    if (engine == AgentEngine::claude && test->holdClaude) co_await test->claudeGate.wait();
  }

  // Runs the task to its end with `owner` as the content that started it.
  void run(StartupTask::Hooks h) {
    auto done = std::make_shared<bool>(false);
    auto body = [](AppModel& state, StartupTask::Hooks hooks, QPointer<QObject> owner,
                   std::shared_ptr<bool> done) -> QCoro::Task<> {
      auto task = StartupTask::run(state, std::move(hooks), owner);
      co_await task;
      *done = true;
    };
    body(*model, std::move(h), QPointer<QObject>(&owner), done);
    if (holdClaude) {
      ASSERT_TRUE(spinUntil([&] { return !calls.empty(); }));
      duringDiscovery();
      claudeGate.open();
    }
    ASSERT_TRUE(spinUntil([&] { return *done; }));
  }

  std::vector<std::string> calls;
  bool setupComplete = false;
  bool holdClaude = false;
  Gate claudeGate;
  std::function<void()> duringDiscovery = [] {};
  QObject owner;
};

TEST_F(StartupTaskTest, RunsItsStepsInOrder) {
  setupComplete = true;
  prepareSetup();
  model->setAgentReadyOverride(std::nullopt);
  addWaitingJob("Waiting");
  run(hooks());
  EXPECT_EQ(calls, (std::vector<std::string>{"discover claude", "discover codex", "seed", "selftest", "scrape",
                                             "snapshot with settings", "verify claude"}));
  EXPECT_FALSE(model->isShowingSetup());
  // The last step starts scoring what waits.
  ASSERT_NE(coordinator().active(), nullptr);
  EXPECT_EQ(coordinator().active()->kind, RunCoordinator::Kind::backlog);
  auto handle = coordinator().active();
  finish(handle);
}

TEST_F(StartupTaskTest, LaunchModesAndAnOverriddenStoreSkipTheirSteps) {
  struct Case {
    std::vector<std::string> arguments;
    bool storeOverridden;
    bool discovers;
    bool showsSetup;
    bool verifies;
  };
  const std::vector<Case> cases = {
      {{"Korvani"}, false, true, true, true},
      {{"Korvani"}, true, false, false, false},
      {{"Korvani", "--selftest"}, false, true, false, false},
      {{"Korvani", "--scrape", "--real"}, false, true, false, false},
      // Only whole arguments count.
      {{"Korvani", "--scraper"}, false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back() + (c.storeOverridden ? " overridden" : ""));
    calls.clear();
    model->setShowingSetup(false);
    model->setVerifiedAgentConfiguration("");
    auto h = hooks(c.arguments);
    h.storeOverridden = c.storeOverridden;
    run(std::move(h));
    const bool discovered = std::count(calls.begin(), calls.end(), "discover claude") == 1 &&
                            std::count(calls.begin(), calls.end(), "discover codex") == 1;
    EXPECT_EQ(discovered, c.discovers);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "scrape"), 1);  // the hooks always run
    EXPECT_EQ(model->isShowingSetup(), c.showsSetup);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "verify claude"), c.verifies ? 1 : 0);
  }
}

TEST_F(StartupTaskTest, AQuitDuringDiscoveryEndsTheTask) {
  holdClaude = true;
  duringDiscovery = [this] { coordinator().closeAdmission(); };
  run(hooks());
  EXPECT_EQ(calls, (std::vector<std::string>{"discover claude"}));
  EXPECT_FALSE(model->isShowingSetup());
}

TEST_F(StartupTaskTest, InterruptedRunsAreClosedFirst) {
  auto unfinished = std::make_shared<ScrapeRun>();
  model->mainContext().insert(unfinished);
  model->mainContext().save();
  auto h = hooks();
  h.discover = [this, unfinished](AgentEngine engine) {
    // By the first discovery the run is closed already.
    if (engine == AgentEngine::claude) calls.push_back(unfinished->finishedAt() ? "closed" : "open");
    return discover(this, engine);
  };
  run(std::move(h));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "closed");
  EXPECT_EQ(unfinished->errorText(), AppModel::interruptedRunText);
  EXPECT_TRUE(StartupTask::hasArgument({"a", "--scrape"}, "--scrape"));
  EXPECT_FALSE(StartupTask::hasArgument({"a", "--scrape=1"}, "--scrape"));
}

TEST_F(StartupTaskTest, ASlowLoginShellNeverStallsTheGuiThreadAndItsPathIsStillUsed) {
  // The login shell names the only folder that holds `claude`, but only once the GUI thread
  // has served a timer while the shell runs: a GUI thread that waits for the shell never
  // does, and the shell is stopped at its own limit without an answer.
  testing::TemporaryFolder folder;
  const auto tools = folder / "tools";
  std::filesystem::create_directories(tools);
  const auto writeScript = [](const std::filesystem::path& file, const std::string& body) {
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  };
  const auto started = folder / "shell-started";
  const auto served = folder / "gui-served";
  writeScript(tools / "claude", "exit 0");
  writeScript(folder / "login-shell", ": > '" + started.string() + "'\nwhile [ ! -e '" + served.string() +
                                          "' ]; do sleep 0.05; done\nPATH='" + tools.string() + "'; eval \"$2\"");
  testing::SavedVariable savedShell("SHELL");
  ::setenv("SHELL", (folder / "login-shell").c_str(), 1);
  Shell::resetForTesting();
  for (const auto& engine : AgentEngine::allCases()) defaults->remove(engine.pathKey());

  // The app's own steps, with the store counted as overridden so only the lookups run.
  auto h = StartupTask::Hooks::process();
  h.storeOverridden = true;
  auto done = std::make_shared<bool>(false);
  auto body = [](AppModel& state, StartupTask::Hooks hooks, QPointer<QObject> owner,
                 std::shared_ptr<bool> done) -> QCoro::Task<> {
    auto task = StartupTask::run(state, std::move(hooks), owner);
    co_await task;
    *done = true;
  };
  QTimer serve;
  QObject::connect(&serve, &QTimer::timeout, [&] {
    if (std::filesystem::exists(started)) std::ofstream{served};
  });
  serve.start(10);
  body(*model, std::move(h), QPointer<QObject>(&owner), done);
  EXPECT_TRUE(spinUntil([&] { return *done; }, std::chrono::seconds(60))) << "the start-up task did not end";
  serve.stop();
  Shell::resetForTesting();
  EXPECT_TRUE(model->installedEngines().contains(AgentEngine::claude))
      << "claude was not found along the login shell's search path: the lookup did not wait for the shell, or "
         "the GUI thread waited for it and never let it answer";
}

// ---- sidebar foot ----

TEST(SidebarStatusRulesTest, ChoiceOrder) {
  EXPECT_EQ(SidebarStatusRules::choose(true, false, Step::ai, true, true), Row::activity);
  EXPECT_EQ(SidebarStatusRules::choose(false, false, Step::cv, true, true), Row::setupReminder);
  EXPECT_EQ(SidebarStatusRules::choose(false, false, std::nullopt, true, true), Row::busy);
  EXPECT_EQ(SidebarStatusRules::choose(false, true, Step::search, true, false), Row::busy);
  EXPECT_EQ(SidebarStatusRules::choose(false, true, Step::ai, false, true), Row::agentMissing);
  EXPECT_EQ(SidebarStatusRules::choose(false, true, std::nullopt, false, false), Row::waiting);
}

TEST(SidebarStatusRulesTest, ActivityHeadlines) {
  ScrapeProgressState scoring;
  scoring.phases = {{"score", "Score them against your profile", ScrapeProgressState::PhaseState::active, {}, {}}};
  scoring.toScore = 12;
  scoring.scored = 0;
  EXPECT_EQ(SidebarStatusRules::activityHeadline(scoring), "Scoring 1 of 12");
  scoring.toScore.reset();
  EXPECT_EQ(SidebarStatusRules::activityHeadline(scoring), "Score them against your profile");
  scoring.phases[0].state = ScrapeProgressState::PhaseState::pending;
  EXPECT_EQ(SidebarStatusRules::activityHeadline(scoring), "Finding jobs");

  ScrapeProgressState daily;
  daily.isFirstRun = true;
  EXPECT_EQ(SidebarStatusRules::activityHeadline(daily), "Setting up");
  daily.isFirstRun = false;
  EXPECT_EQ(SidebarStatusRules::activityHeadline(daily), "Finding jobs");
  EXPECT_EQ(SidebarStatusRules::activityDetail(daily), "Working");
  daily.detail = "Reading 2 of 5";
  EXPECT_EQ(SidebarStatusRules::activityDetail(daily), "Reading 2 of 5");
}

TEST(SidebarStatusRulesTest, UnscoredRowTexts) {
  const Instant now = instant::now();
  const Instant later = now + std::chrono::hours(2);
  EXPECT_EQ(SidebarStatusRules::unscoredTitle(4), "4 to score");
  EXPECT_EQ(SidebarStatusRules::unscoredDetail(later, "Boom", now), "Out of usage until " + DateTexts::shortTime(later));
  EXPECT_EQ(SidebarStatusRules::unscoredSymbol(later, now), "clock.badge.exclamationmark");
  // A pause in the past is no pause.
  const Instant earlier = now - std::chrono::minutes(1);
  EXPECT_EQ(SidebarStatusRules::unscoredDetail(earlier, "", now), "Waiting for the next run");
  EXPECT_EQ(SidebarStatusRules::unscoredDetail(earlier, "Boom", now), "Boom");
  EXPECT_EQ(SidebarStatusRules::unscoredSymbol(earlier, now), "circle.badge.questionmark");
  EXPECT_EQ(SidebarStatusRules::unscoredHelp(""), "Not scored yet");
  EXPECT_EQ(SidebarStatusRules::stepName(Step::cv), "Your profile");
  EXPECT_EQ(SidebarStatusRules::stepCount(1, 3), "1 of 3");
}

class SidebarStatusTest : public MatchViewsFixture {
 protected:
  void SetUp() override {
    StatementLog::start();  // before the fixture opens the store's connections
    MatchViewsFixture::SetUp();
  }
};

// The postings waiting for a score are counted on a worker, never on the GUI thread: with
// tens of thousands of them the count held up the first frame. The row follows once the
// count is known, and again after every save.
TEST_F(SidebarStatusTest, TheGuiThreadNeverReadsThePostingsToCountTheWaitingOnes) {
  prepareSetup(false);
  addWaitingJob("One");
  addWaitingJob("Two");
  addWaitingJob("Three");
  StatementLog::clear();
  const auto gui = std::this_thread::get_id();

  SidebarStatus foot(*model);
  EXPECT_EQ(foot.row(), std::nullopt);  // the count is not known yet
  foot.refresh();
  ASSERT_TRUE(spinUntil([&] { return foot.firstLine() == "3 to score"; })) << foot.firstLine().toStdString();
  EXPECT_EQ(foot.row(), Row::waiting);
  // Written by another thread, so every statement the GUI thread runs from here is the foot's.
  std::thread([container = container] {
    ModelContext context(*container);
    auto job = std::make_shared<Job>("key-Four", "Four", "Acme", "https://jobs.example/Four");
    job->setRawDescription("A posting text.");
    context.insert(job);
    context.save();
  }).join();
  ASSERT_TRUE(spinUntil([&] { return foot.firstLine() == "4 to score"; })) << foot.firstLine().toStdString();

  const auto postings = StatementLog::naming("Job");
  ASSERT_FALSE(postings.empty()) << "The statement log saw no read of the postings at all.";
  bool counted = false;
  for (const auto& entry : postings) {
    if (entry.thread == gui && entry.sql.rfind("SELECT", 0) == 0) {
      ADD_FAILURE() << "The GUI thread read the postings: " << entry.sql;
    }
    counted = counted || entry.sql.find("COUNT") != std::string::npos;
  }
  EXPECT_TRUE(counted) << "No count of the postings ran.";
}

// The foot is built before the first frame, and again at every save of a run: a set-up app
// builds it without one statement on the GUI thread (its count runs on the reader's worker).
TEST_F(SidebarStatusTest, ASetUpAppBuildsTheFootWithoutAStoreQueryOnTheGuiThread) {
  prepareSetup();
  addWaitingJob("One");
  StatementLog::clear();
  const auto gui = std::this_thread::get_id();

  SidebarStatus foot(*model);
  foot.refresh();
  for (const auto& entry : StatementLog::snapshot()) {
    if (entry.thread == gui) ADD_FAILURE() << "The GUI thread asked the store: " << entry.sql;
  }
  ASSERT_TRUE(spinUntil([&] { return foot.firstLine() == "1 to score"; })) << foot.firstLine().toStdString();
}

TEST_F(SidebarStatusTest, SetupReminderCountsTheStepsDone) {
  SidebarStatus foot(*model);
  model->setAgentReadyOverride(false);
  foot.refresh();
  EXPECT_EQ(foot.row(), Row::setupReminder);
  EXPECT_EQ(foot.firstLine(), "Finish setup");
  EXPECT_EQ(foot.secondLine(), "AI");
  EXPECT_EQ(foot.trailingText(), "0 of 3");
  EXPECT_EQ(foot.symbol(), "circle.dotted");
  EXPECT_EQ(foot.help(), "Go back to setup");

  model->setAgentReadyOverride(true);
  foot.refresh();
  EXPECT_EQ(foot.secondLine(), "Your profile");
  EXPECT_EQ(foot.trailingText(), "1 of 3");

  auto profile = std::make_shared<Profile>();
  profile->setName("Ada");
  profile->setPrimarySkills({"Python"});
  profile->setCvText("Ada, data scientist.");
  model->mainContext().insert(profile);
  // A disabled search and one without terms do not count.
  auto off = std::make_shared<SearchQuery>("Off", std::vector<std::string>{"data"}, "Aarhus");
  off->setIsEnabled(false);
  model->mainContext().insert(off);
  model->mainContext().insert(std::make_shared<SearchQuery>("Empty", std::vector<std::string>{}, "Aarhus"));
  model->mainContext().save();
  foot.refresh();
  EXPECT_EQ(foot.secondLine(), "First search");
  EXPECT_EQ(foot.trailingText(), "2 of 3");

  foot.shell()->tap();
  EXPECT_EQ(model->setupStep(), Step::search);
  EXPECT_TRUE(model->isShowingSetup());

  // Setup marked complete while a fact is missing: no reminder.
  model->setSetupCompleteOverride(true);
  foot.refresh();
  EXPECT_EQ(foot.row(), std::nullopt);
}

// A store that cannot say which setup steps are done is said as such, with its sentence, never
// taken for steps left to do: a reminder of those would send the user through setup again.
// Once the store reads again, the foot shows what it reads.
TEST_F(SidebarStatusTest, ASetupReadThatFailsIsSaidInsteadOfAStepLeft) {
  prepareSetup(false);  // every fact holds, setup not marked complete: no reminder
  SidebarStatus foot(*model);
  foot.refresh();
  ASSERT_EQ(foot.row(), std::nullopt);
  for (const char* table : {"Profile", "SearchQuery"}) {
    SCOPED_TRACE(std::string("without the table ") + table);
    {
      UnreadableTable unreadable(container->path().string(), table);
      foot.refresh();
      EXPECT_EQ(foot.row(), Row::unreadable);
      EXPECT_NE(foot.firstLine().toStdString().find("store"), std::string::npos) << foot.firstLine().toStdString();
      EXPECT_EQ(foot.help(), foot.firstLine());
      EXPECT_EQ(foot.symbol(), "exclamationmark.triangle");
    }
    foot.refresh();
    EXPECT_EQ(foot.row(), std::nullopt);
  }
}

TEST_F(SidebarStatusTest, WaitingPostingsAndTheActivityRow) {
  prepareSetup(false);  // every fact holds, setup not marked complete: no reminder
  seed("No text", std::nullopt, [](Seed& s) { s.rawDescription.clear(); });
  seed("Scored", 70);
  seed("Expired", std::nullopt, [](Seed& s) { s.status = "expired"; });
  SidebarStatus foot(*model);
  EXPECT_EQ(foot.row(), std::nullopt);  // nothing waits, nothing runs

  addWaitingJob("One");
  addWaitingJob("Two");
  foot.refresh();
  ASSERT_TRUE(spinUntil([&] { return foot.row() == Row::waiting; }));  // once counted
  EXPECT_EQ(foot.firstLine(), "2 to score");
  EXPECT_EQ(foot.secondLine(), "Waiting for the next run");
  EXPECT_EQ(foot.help(), "Not scored yet");
  EXPECT_EQ(foot.symbol(), "circle.badge.questionmark");
  model->setLastError("Claude Code: not signed in");
  foot.refresh();
  EXPECT_EQ(foot.secondLine(), "Claude Code: not signed in");
  EXPECT_EQ(foot.help(), "Claude Code: not signed in");
  // "Score Now" does nothing until setup is complete.
  ASSERT_NE(foot.button(), nullptr);
  foot.button()->click();
  EXPECT_EQ(coordinator().active(), nullptr);

  // An unfinished run wins over everything.
  auto progress = std::make_shared<ScrapeProgress>(std::make_shared<RunCancellation>());
  ScrapeProgressState state;
  state.detail = "Searching";
  state.phases[0].state = ScrapeProgressState::PhaseState::active;
  progress->setState(state);
  model->setRun(progress);
  foot.refresh();
  EXPECT_EQ(foot.row(), Row::activity);
  EXPECT_EQ(foot.firstLine(), "Search the job portals");
  EXPECT_EQ(foot.secondLine(), "Searching");
  EXPECT_EQ(foot.symbol(), std::nullopt);
  EXPECT_EQ(foot.help(), "Show the run");
  foot.shell()->tap();
  EXPECT_TRUE(model->isShowingProgress());

  // The finished progress stays in the app state; the foot falls back.
  state.isFinished = true;
  progress->setState(state);
  EXPECT_EQ(foot.row(), Row::waiting);
}

// A line longer than the sidebar is wide ends in an ellipsis where it is cut, and the whole
// line stays in its tooltip and for assistive technology.
TEST_F(SidebarStatusTest, ALongLineEndsInAnEllipsis) {
  const std::string detail = "Reading Fake Role 44411-1 at Northern Data and Analytics Consultancy Group";
  auto progress = std::make_shared<ScrapeProgress>(std::make_shared<RunCancellation>());
  ScrapeProgressState state;
  state.detail = detail;
  state.phases[1].state = ScrapeProgressState::PhaseState::active;
  progress->setState(state);
  model->setRun(progress);
  SidebarStatus foot(*model);
  foot.resize(200, foot.sizeHint().height());
  foot.show();
  ASSERT_EQ(foot.row(), Row::activity);
  EXPECT_EQ(foot.secondLine().toStdString(), detail);
  QLabel* line = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    for (auto* label : foot.findChildren<QLabel*>()) {
      if (label->accessibleName().toStdString() == detail && label->isVisible()) line = label;
    }
    return line && line->text().endsWith(QChar(0x2026));
  })) << "the line is drawn as \"" << (line ? line->text().toStdString() : std::string("nothing")) << "\"";
  EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->contentsRect().width());
  EXPECT_EQ(line->toolTip().toStdString(), detail);
  EXPECT_TRUE(QString::fromStdString(detail).startsWith(line->text().chopped(1)));
}

// The busy row's activity takes two lines of the sidebar at most: a longer one is drawn as
// two whole lines, the second ending in an ellipsis, and is whole in the row's tooltip.
TEST_F(SidebarStatusTest, ALongActivityIsDrawnAsTwoWholeLinesEndingInAnEllipsis) {
  prepareSetup();
  testing::Gate gate;
  auto started = coordinator().start(profileBuild(gate), RunCoordinator::Admission::exclusive);
  const QString activity =
      "Building your profile from the documents you added: cv-2024-final.pdf, references-and-letters.pdf "
      "and portfolio.pdf";
  model->setActivity(activity.toStdString());
  SidebarStatus foot(*model);
  foot.resize(200, 120);
  foot.show();
  ASSERT_EQ(foot.row(), Row::busy);
  QPointer<QLabel> line;
  ASSERT_TRUE(spinUntil([&] {
    for (auto* label : foot.findChildren<QLabel*>()) {
      if (label->isVisible() && label->accessibleName() == activity) line = label;
    }
    return line && line->text().endsWith(QChar(0x2026));
  })) << "the activity is drawn as \"" << (line ? line->text().toStdString() : std::string("nothing")) << "\"";
  EXPECT_EQ(line->text().split(QLatin1Char('\n')).size(), 2) << line->text().toStdString();
  EXPECT_EQ(line->toolTip(), activity);
  EXPECT_TRUE(activity.startsWith(testing::paintedText(*line).chopped(1).simplified()));
  const auto problems = testing::Legibility::check(foot);
  EXPECT_TRUE(problems.empty()) << testing::Legibility::report(problems);
  gate.open();
  finish(started.handle);
}

TEST_F(SidebarStatusTest, BusyRowShowsTheActivityAndScoreNowStartsScoring) {
  prepareSetup();
  addWaitingJob("Waiting");
  testing::Gate gate;
  auto started = coordinator().start(profileBuild(gate), RunCoordinator::Admission::exclusive);
  SidebarStatus foot(*model);
  EXPECT_EQ(foot.row(), Row::busy);
  EXPECT_EQ(foot.firstLine().toStdString(), model->activity());
  gate.open();
  finish(started.handle);
  ASSERT_TRUE(spinUntil([&] { return foot.row() == Row::waiting; }));
  foot.button()->click();
  ASSERT_NE(coordinator().active(), nullptr);
  EXPECT_EQ(coordinator().active()->kind, RunCoordinator::Kind::backlog);
  auto handle = coordinator().active();
  finish(handle);
}

// "Score Now" is the same button after a save that changes the count: a keyboard user who
// reached it keeps it, and Space scores the waiting postings.
TEST_F(SidebarStatusTest, ScoreNowKeepsKeyboardFocusWhenASaveChangesTheCount) {
  prepareSetup();
  addWaitingJob("One");
  SidebarStatus foot(*model);
  foot.resize(220, foot.sizeHint().height());
  foot.show();
  QApplication::setActiveWindow(&foot);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&foot));
  ASSERT_TRUE(spinUntil([&] { return foot.firstLine() == "1 to score"; })) << foot.firstLine().toStdString();
  QPointer<QToolButton> scoreNow = foot.button();
  ASSERT_TRUE(scoreNow);
  scoreNow->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(scoreNow->hasFocus());

  addWaitingJob("Two");
  ASSERT_TRUE(spinUntil([&] { return foot.firstLine() == "2 to score"; })) << foot.firstLine().toStdString();
  ASSERT_TRUE(testing::settle());
  EXPECT_TRUE(scoreNow && scoreNow->hasFocus()) << "focus went to "
                                                << (QApplication::focusWidget()
                                                        ? QApplication::focusWidget()->metaObject()->className()
                                                        : "nothing");
  ASSERT_TRUE(QApplication::focusWidget());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  auto handle = coordinator().active();
  ASSERT_NE(handle, nullptr) << "Space started no scoring";
  EXPECT_EQ(handle->kind, RunCoordinator::Kind::backlog);
  finish(handle);
}

// ---- workspace and content ----

class ContentViewTest : public MatchViewsFixture {
 protected:
  WorkspacePages pages() {
    WorkspacePages p;
    auto page = [this](const char* name) {
      return [this, name](AppModel&, QWidget* parent) -> QWidget* {
        ++built[name];
        auto* widget = new QLabel(name, parent);
        widget->setObjectName(name);
        return widget;
      };
    };
    p.searchesList = page("searches-list");
    p.searchDetail = page("search-detail");
    p.profileSummary = page("profile-summary");
    p.profileDetail = page("profile-detail");
    p.setupView = page("setup-view");
    return p;
  }
  ContentView::Options options() {
    ContentView::Options o;
    o.pages = pages();
    o.setupPresenter = nullptr;
    StartupTask::Hooks inert;
    inert.storeOverridden = true;
    inert.setupComplete = [] { return true; };
    o.hooks = inert;
    return o;
  }
  // Two postings waiting for a score and an agent that answers only once the run is stopped,
  // so a scoring run stays under way until the test stops it.
  void prepareScoringThatEndsOnlyWhenStopped() {
    prepareSetup();
    addWaitingJob("One");
    addWaitingJob("Two");
    outside.duringScore = [](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      never.wait(lock, stop, [] { return false; });
    };
  }

  // A main window with the content view, 1180 by 760, shown and active, and its match list and
  // sidebar foot; call it through ASSERT_NO_FATAL_FAILURE.
  void showWindow() {
    shownWindow = std::make_unique<MainWindow>(*model);
    shownWindow->setContent(new ContentView(*model, options()));
    shownWindow->resize(1180, 760);
    shownWindow->show();
    QApplication::setActiveWindow(shownWindow.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(shownWindow.get()));
    shownContent = qobject_cast<ContentView*>(shownWindow->content());
    ASSERT_NE(shownContent, nullptr);
    shownList = qobject_cast<MatchesList*>(shownContent->workspace()->contentColumn());
    ASSERT_NE(shownList, nullptr);
    shownFoot = shownContent->workspace()->status();
  }

  void TearDown() override {
    shownWindow.reset();  // before the state it shows goes
    MatchViewsFixture::TearDown();
  }

  std::map<std::string, int> built;
  std::unique_ptr<MainWindow> shownWindow;
  ContentView* shownContent = nullptr;
  MatchesList* shownList = nullptr;
  SidebarStatus* shownFoot = nullptr;
};

TEST_F(ContentViewTest, PagesRebuildTheirColumnsAndMoveTheSidebarLook) {
  WorkspaceView workspace(*model, pages());
  EXPECT_NE(qobject_cast<MatchesList*>(workspace.contentColumn()), nullptr);
  EXPECT_NE(qobject_cast<MatchDetail*>(workspace.detailColumn()), nullptr);
  EXPECT_EQ(workspace.contentColumn()->minimumWidth(), 440);
  EXPECT_TRUE(workspace.pageRows()[0]->isSelected());

  model->setSidebar(SidebarItem::searches);
  EXPECT_EQ(workspace.contentColumn()->objectName(), "searches-list");
  EXPECT_EQ(workspace.detailColumn()->objectName(), "search-detail");
  EXPECT_EQ(workspace.contentColumn()->minimumWidth(), 300);
  EXPECT_FALSE(workspace.pageRows()[0]->isSelected());
  EXPECT_TRUE(workspace.pageRows()[1]->isSelected());

  // Choosing the current page again changes nothing.
  QPointer<QWidget> same = workspace.contentColumn();
  model->setSidebar(SidebarItem::searches);
  EXPECT_EQ(workspace.contentColumn(), same.data());
  EXPECT_EQ(built["searches-list"], 1);

  // No page: the Matches page, with no row selected; coming back makes a new list.
  QPointer<QWidget> firstList;
  model->setSidebar(SidebarItem::matches);
  firstList = workspace.contentColumn();
  model->setSidebar(SidebarItem::profile);
  EXPECT_EQ(workspace.detailColumn()->objectName(), "profile-detail");
  model->setSidebar(std::nullopt);
  EXPECT_NE(qobject_cast<MatchesList*>(workspace.contentColumn()), nullptr);
  EXPECT_NE(workspace.contentColumn(), firstList.data());
  for (auto* row : workspace.pageRows()) EXPECT_FALSE(row->isSelected());
  EXPECT_EQ(workspace.status()->parentWidget(), workspace.sidebar());
}

TEST_F(ContentViewTest, AtTheMinimumWindowSizeTheMatchDetailIsDrawnWhole) {
  prepareSetup();
  seed("Senior Data Scientist, Machine Learning Platform and Forecasting", 91, [](Seed& s) {
    s.company = "Northwind Analytics Cooperative";
    s.guardFlagged = true;
    s.deadline = instant::now() + std::chrono::hours(240);
    s.strengths = {"Ten years of Python and SQL in banking and insurance"};
    s.gaps = {"No production experience with streaming platforms"};
  });
  MainWindow window(*model);
  window.setContent(new ContentView(*model, options()));
  window.show();
  window.resize(window.minimumSizeHint().expandedTo(window.minimumSize()));
  auto* content = qobject_cast<ContentView*>(window.content());
  ASSERT_NE(content, nullptr);
  auto* detail = content->workspace()->detailColumn();
  ASSERT_NE(detail, nullptr);
  QScrollArea* scroll = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    scroll = detail->findChild<QScrollArea*>();
    return scroll && scroll->isVisible() && scroll->widget() && scroll->widget()->isVisible();
  })) << "the posting never showed";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();

  // Nothing of the page lies beyond the right edge of what the column shows.
  const QWidget* page = scroll->widget();
  EXPECT_LE(page->width(), scroll->viewport()->width())
      << "the page is cut on the right: " << page->width() << " px wide (" << page->minimumSizeHint().width()
      << " at least) in " << scroll->viewport()->width() << " px of a " << window.width() << " px window";
  for (const QWidget* child : page->findChildren<QWidget*>()) {
    if (!child->isVisibleTo(page)) continue;
    const QRect area(child->mapTo(scroll->viewport(), QPoint(0, 0)), child->size());
    EXPECT_LE(area.right(), scroll->viewport()->width())
        << child->metaObject()->className() << " " << child->objectName().toStdString() << " reaches past the column";
  }
  // What is drawn there reads whole: no one-line text wider than its widget, no wrapped
  // text cut off.
  std::vector<std::string> problems;
  for (const auto& problem : testing::Legibility::check(window)) {
    if (problem.find(" px wide in ") != std::string::npos || problem.find(" px tall in ") != std::string::npos ||
        problem.find("text needs ") != std::string::npos) {
      problems.push_back(problem);
    }
  }
  EXPECT_TRUE(problems.empty()) << testing::Legibility::report(problems);
}

// The searches page at the minimum window size with Run History open, showing a search with
// a long title and four places.
class SearchesAtMinimumSize : public ContentViewTest {
 protected:
  static constexpr const char* title =
      "Senior data and machine learning platform roles in the Nordics, remote or hybrid, with a team to lead";

  // Four places picked on the map, each with its radius.
  virtual std::vector<SearchPlace> places() {
    std::vector<SearchPlace> places;
    for (const char* name : {"Copenhagen", "Aarhus", "Frederiksberg Municipality", "Odense"}) {
      SearchPlace place;
      place.name = name;
      place.latitude = 55.6;
      place.longitude = 12.5;
      place.radiusKm = 150;
      places.push_back(place);
    }
    return places;
  }

  void SetUp() override {
    ContentViewTest::SetUp();
    prepareSetup();
    search = model->mainContext().fetch<SearchQuery>().front();
    search->setTitle(title);
    search->setPlaces(places());
    model->mainContext().save();
    auto o = options();
    o.pages = WorkspacePages::standard();
    window = std::make_unique<MainWindow>(*model);
    window->setContent(new ContentView(*model, o));
    window->show();
    window->resize(window->minimumSizeHint().expandedTo(window->minimumSize()));
    model->setSidebar(SidebarItem::searches);
    model->setSelection(search->persistentModelID());
    model->setShowingSearchRuns(true);
    content = qobject_cast<ContentView*>(window->content());
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(spinUntil([&] {
      list = window->findChild<QListWidget*>("places");
      return list && list->isVisible() && list->count() == 4;
    })) << "the form's places never showed";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  }

  void TearDown() override {
    window.reset();
    ContentViewTest::TearDown();
  }

  std::shared_ptr<SearchQuery> search;
  std::unique_ptr<MainWindow> window;
  ContentView* content = nullptr;
  QListWidget* list = nullptr;
};

// The places list shows every row with its radius whole and no scroll bar, the searches
// list scrolls no sideways, and the form's title ends in an ellipsis.
TEST_F(SearchesAtMinimumSize, ThePlacesAndTitlesStayReadable) {
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << "the places list scrolls sideways";
  EXPECT_FALSE(list->verticalScrollBar()->isVisible()) << "the places list hides some of its rows";
  for (int row = 0; row < list->count(); ++row) {
    const QRect shown = list->visualItemRect(list->item(row));
    EXPECT_TRUE(list->viewport()->rect().contains(shown)) << "row " << row << " is not wholly in sight";
  }
  auto* searches = qobject_cast<QWidget*>(content->workspace()->contentColumn());
  ASSERT_NE(searches, nullptr);
  for (auto* area : searches->findChildren<QScrollArea*>()) {
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << "the searches list scrolls sideways";
  }
  QLabel* formTitle = nullptr;
  for (auto* label : window->findChildren<QLabel*>("navigation-title")) {
    if (label->accessibleName().toStdString() == title) formTitle = label;
  }
  ASSERT_NE(formTitle, nullptr) << "the form's title does not name the search";
  EXPECT_TRUE(formTitle->text().endsWith(QChar(0x2026))) << formTitle->text().toStdString();

  // No one-line text is wider than its widget: the radius column reads whole.
  std::vector<std::string> problems;
  for (const auto& problem : testing::Legibility::check(*window)) {
    if (problem.find(": text is ") != std::string::npos && problem.find(" px wide in ") != std::string::npos) {
      problems.push_back(problem);
    }
  }
  EXPECT_TRUE(problems.empty()) << testing::Legibility::report(problems);
}

// Beside the run history the form keeps to its column in both appearances: every control
// ends inside the form's viewport, which never scrolls sideways.
TEST_F(SearchesAtMinimumSize, TheFormFitsBesideTheRunHistory) {
  auto* detail = qobject_cast<SearchDetail*>(content->workspace()->detailColumn());
  ASSERT_NE(detail, nullptr);
  ASSERT_TRUE(detail->inspector()->isVisible());
  EXPECT_EQ(window->width(), MainWindow::minimumContentWidth) << "the window's minimum width grew";
  // The places list scrolls itself; the form is the scroll area around it.
  auto* form = qobject_cast<QScrollArea*>(testing::scrollAreaOf(list->parentWidget()));
  ASSERT_NE(form, nullptr) << "the form is not in a scroll area";
  for (const char* appearance : {"light", "dark"}) {
    SCOPED_TRACE(appearance);
    Snapshot::setAppearance(appearance);
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    EXPECT_FALSE(form->horizontalScrollBar()->isVisible())
        << "the form scrolls sideways: it needs " << form->widget()->minimumSizeHint().width() << " px and gets "
        << form->viewport()->width() << " px in a " << window->width() << " px window";
    const std::string beyond = testing::beyondViewport(*form);
    EXPECT_TRUE(beyond.empty()) << beyond;
    EXPECT_GE(detail->inspector()->width(), detail->inspector()->minimumWidth());
    std::vector<std::string> problems;
    for (const auto& problem : testing::Legibility::check(*window)) {
      if (problem.find("SearchDetail") != std::string::npos || problem.find("FormPage") != std::string::npos ||
          problem.find("FormSection") != std::string::npos || problem.find("scroll") != std::string::npos) {
        problems.push_back(problem);
      }
    }
    EXPECT_TRUE(problems.empty()) << testing::Legibility::report(problems);
  }
  Snapshot::setAppearance("light");
}

// Places kept by their names (typed in setup, written by an assistant) have the longest
// radius text, "by name, no radius".
class SearchesByNameAtMinimumSize : public SearchesAtMinimumSize {
 protected:
  std::vector<SearchPlace> places() override {
    std::vector<SearchPlace> places;
    for (const char* name : {"Bagsv\u00e6rd, Capital Region of Denmark", "Aarhus", "Frederiksberg Municipality",
                             "Odense, Region of Southern Denmark"}) {
      SearchPlace place;
      place.name = name;
      places.push_back(place);
    }
    return places;
  }
};

// Beside the run history every place row keeps its radius text and chevron inside the
// list's viewport, drawn whole, in both appearances; a name that does not fit ends in an
// ellipsis before them.
TEST_F(SearchesByNameAtMinimumSize, EachRowKeepsItsRadiusColumnInSight) {
  // Run History opened beside a form already laid out over the whole column, as a user
  // opens it.
  model->setShowingSearchRuns(false);
  for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
  model->setShowingSearchRuns(true);
  for (const char* appearance : {"light", "dark"}) {
    SCOPED_TRACE(appearance);
    Snapshot::setAppearance(appearance);
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    // The list as shown now (a save may have made it anew).
    QListWidget* list = nullptr;
    for (auto* shown : window->findChildren<QListWidget*>("places")) {
      if (shown->isVisible()) list = shown;
    }
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 4);
    const QRect viewport = list->viewport()->rect();
    for (int row = 0; row < list->count(); ++row) {
      QWidget* widget = list->itemWidget(list->item(row));
      ASSERT_NE(widget, nullptr);
      auto* radius = widget->findChild<QLabel*>("place-radius");
      ASSERT_NE(radius, nullptr);
      const QRect radiusArea(radius->mapTo(list->viewport(), QPoint(0, 0)), radius->size());
      EXPECT_TRUE(viewport.contains(radiusArea))
          << "row " << row << ": the radius text lies at " << radiusArea.left() << "-" << radiusArea.right()
          << " in a viewport " << viewport.width() << " px wide";
      EXPECT_EQ(radius->text().toStdString(), "by name, no radius");
      EXPECT_LE(radius->fontMetrics().horizontalAdvance(radius->text()), radius->contentsRect().width());
      for (auto* part : widget->findChildren<QWidget*>()) {
        if (!part->isVisibleTo(widget)) continue;
        const QRect area(part->mapTo(list->viewport(), QPoint(0, 0)), part->size());
        EXPECT_LE(area.right(), viewport.right())
            << "row " << row << ": " << part->metaObject()->className() << " reaches past the list";
      }
      // The name reads whole or ends in an ellipsis; it is never cut mid-word by the edge.
      const auto rows = qobject_cast<SearchDetail*>(content->workspace()->detailColumn())->placeRows();
      QLabel* name = nullptr;
      for (auto* label : widget->findChildren<QLabel*>()) {
        if (label->accessibleName() == rows[static_cast<std::size_t>(row)].first) name = label;
      }
      ASSERT_NE(name, nullptr) << "row " << row << " shows no name";
      EXPECT_TRUE(name->text() == name->accessibleName() || name->text().endsWith(QChar(0x2026)))
          << "row " << row << " shows \"" << name->text().toStdString() << "\" in " << name->width() << " px";
    }
    std::vector<std::string> problems;
    for (const auto& problem : testing::Legibility::check(*window)) {
      if (problem.find("SearchDetail") != std::string::npos || problem.find(" px wide in ") != std::string::npos) {
        problems.push_back(problem);
      }
    }
    EXPECT_TRUE(problems.empty()) << testing::Legibility::report(problems);
  }
  Snapshot::setAppearance("light");
}

// A search of five ordinary job titles and one city has a subtitle longer than two lines
// of the searches list, at the usual window size and at the smallest: it is drawn as two
// whole lines, the second ending in an ellipsis, in both appearances; the whole subtitle
// is its tooltip and what assistive technology reads.
TEST_F(ContentViewTest, ALongSearchSubtitleIsDrawnAsTwoWholeLinesEndingInAnEllipsis) {
  prepareSetup();
  auto search = model->mainContext().fetch<SearchQuery>().front();
  search->setTerms({"Data engineer", "Analytics engineer", "Data platform engineer", "Machine learning engineer",
                    "Business intelligence developer"});
  SearchPlace city;
  city.name = "Copenhagen, Capital Region of Denmark";
  city.latitude = 55.68;
  city.longitude = 12.57;
  city.radiusKm = 25;
  search->setPlaces({city});
  model->mainContext().save();
  const QString subtitle = QString::fromStdString(search->subtitle());
  auto o = options();
  o.pages = WorkspacePages::standard();
  MainWindow window(*model);
  window.setContent(new ContentView(*model, o));
  window.show();
  model->setSidebar(SidebarItem::searches);

  const QSize smallest = window.minimumSizeHint().expandedTo(window.minimumSize());
  for (const QSize size : {QSize(1180, 760), smallest}) {
    window.resize(size);
    for (const char* appearance : {"light", "dark"}) {
      SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + ", " + appearance);
      Snapshot::setAppearance(appearance);
      for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
      QPointer<QLabel> line;
      ASSERT_TRUE(spinUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        line = nullptr;
        for (auto* label : window.findChildren<QLabel*>()) {
          if (label->isVisible() && label->accessibleName() == subtitle) line = label;
        }
        return line && line->width() < line->fontMetrics().horizontalAdvance(subtitle) / 2;
      })) << "the subtitle never showed in a column narrower than half of it";

      // What the label paints: two lines, together the start of the subtitle, ending in an
      // ellipsis.
      const QString painted = testing::paintedText(*line);
      EXPECT_TRUE(painted.endsWith(QChar(0x2026))) << painted.toStdString();
      EXPECT_TRUE(subtitle.simplified().startsWith(painted.chopped(1).simplified())) << painted.toStdString();
      const QStringList lines = line->text().split(QLatin1Char('\n'));
      EXPECT_EQ(lines.size(), 2) << line->text().toStdString();
      EXPECT_EQ(line->toolTip().toStdString(), subtitle.toStdString());
      // Both lines are drawn whole: none cut at the top, the bottom or the side.
      std::vector<std::string> problems;
      for (const auto& problem : testing::Legibility::check(window)) {
        if (problem.find("SearchRow") != std::string::npos) problems.push_back(problem);
      }
      EXPECT_TRUE(problems.empty()) << testing::Legibility::report(problems);
      EXPECT_GE(line->contentsRect().height(), 2 * line->fontMetrics().height());
    }
  }
  Snapshot::setAppearance("light");
}

// The agent passed its test, then its program went (an uninstall, a moved folder). The
// window says so at launch, in the sidebar foot, before the user presses Run: the runner's
// own sentence, drawn whole and legibly in both appearances; a click opens Settings at the AI agent
// page, and the row goes once the program is back.
TEST_F(ContentViewTest, AVerifiedAgentWhoseProgramIsGoneIsSaidAtLaunch) {
  prepareSetup();
  model->setAgentReadyOverride(std::nullopt);
  testing::TemporaryFolder folder;
  std::filesystem::create_directories(folder / "empty");
  std::filesystem::create_directories(folder / "bin");
  const auto writeScript = [](const std::filesystem::path& file, const std::string& body) {
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  };
  // The login shell's search path holds no agent.
  writeScript(folder / "login-shell", "PATH='" + (folder / "empty").string() + "'; eval \"$2\"");
  testing::SavedVariable savedShell("SHELL");
  ::setenv("SHELL", (folder / "login-shell").c_str(), 1);
  Shell::resetForTesting();
  std::optional<AgentEngine> chosen;
  for (const auto& engine : AgentEngine::allCases()) {
    if (!chosen && !Shell::resolve(engine.rawValue())) chosen = engine;
  }
  ASSERT_TRUE(chosen) << "Every agent program is installed in a folder each lookup searches besides the "
                         "search path (/usr/local/bin, say); this test needs one that is not.";
  const AgentEngine engine = *chosen;
  const auto program = folder / "bin" / engine.rawValue();
  writeScript(program, "exit 0");
  defaults->set(AgentEngine::engineKey, UserDefaults::Value(engine.rawValue()));
  defaults->set(engine.pathKey(), UserDefaults::Value(program.string()));
  model->setVerifiedAgentConfiguration(AppModel::configuration(engine));
  std::filesystem::remove(program);

  bool settingsOpened = false;
  auto o = options();
  o.openSettings = [&settingsOpened] { settingsOpened = true; };
  MainWindow window(*model);
  window.setContent(new ContentView(*model, o));
  window.show();
  window.resize(window.minimumSizeHint().expandedTo(window.minimumSize()));
  auto* content = qobject_cast<ContentView*>(window.content());
  ASSERT_NE(content, nullptr);
  SidebarStatus* foot = content->workspace()->status();
  const std::string sentence =
      engine.displayName() + " is not installed, or this app cannot see it on the PATH. Open Settings to check.";
  ASSERT_TRUE(spinUntil([&] { return foot->row() == Row::agentMissing && foot->shell()->isVisible(); }))
      << "the foot says \"" << foot->firstLine().toStdString() << "\" after the launch";
  EXPECT_EQ(foot->firstLine().toStdString(), sentence);
  EXPECT_EQ(foot->help().toStdString(), sentence);
  EXPECT_EQ(foot->symbol(), "exclamationmark.triangle");
  for (const char* appearance : {"light", "dark"}) {
    SCOPED_TRACE(appearance);
    Snapshot::setAppearance(appearance);
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    // The whole sentence is drawn inside the foot, wrapped to its width, and reads: no
    // line cut at the foot's edge or below its widget.
    std::vector<QLabel*> lines;
    for (auto* label : foot->shell()->findChildren<QLabel*>()) {
      if (label->isVisible() && !label->text().isEmpty()) lines.push_back(label);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->text().toStdString(), sentence);
    EXPECT_LE(lines[0]->mapTo(foot, QPoint(lines[0]->width(), 0)).x(), foot->width());
    EXPECT_GE(lines[0]->height(), lines[0]->heightForWidth(lines[0]->width()));
    std::vector<std::string> problems;
    for (const auto& problem : testing::Legibility::check(window)) {
      if (problem.find("StatusShell") != std::string::npos) problems.push_back(problem);
    }
    EXPECT_TRUE(problems.empty()) << testing::Legibility::report(problems);
  }
  Snapshot::setAppearance("light");

  foot->shell()->tap();
  EXPECT_TRUE(settingsOpened);
  EXPECT_EQ(model->settingsTab(), SettingsTab::agent);

  // The program is back and found again: the foot has nothing more to say about it.
  writeScript(program, "exit 0");
  model->refreshInstalledEngines();
  EXPECT_TRUE(spinUntil([&] { return foot->row() != Row::agentMissing; }));
  Shell::resetForTesting();
}

TEST_F(ContentViewTest, ALeftMatchListNoLongerMovesTheSelection) {
  auto top = seed("Data Scientist", 88);
  auto unscored = seed("Unscored", std::nullopt);
  WorkspaceView workspace(*model, pages());
  ASSERT_TRUE(spinUntil([&] { return model->selection().has_value(); }));
  EXPECT_EQ(*model->selection(), top->persistentModelID());
  QPointer<QWidget> oldList = workspace.contentColumn();

  // The new page sets the selection at once, before the old list is deleted; a posting
  // the list does not show and no selection at all both stay as set.
  model->setSidebar(SidebarItem::searches);
  ASSERT_FALSE(oldList.isNull());
  model->setSelection(unscored->persistentModelID());
  EXPECT_EQ(*model->selection(), unscored->persistentModelID());
  model->setSelection(std::nullopt);
  EXPECT_FALSE(model->selection().has_value());
  spinUntil([] { return false; }, std::chrono::milliseconds(700));
  EXPECT_FALSE(model->selection().has_value());
}

// The list, the detail and the sidebar foot share the app's one match reader: one thread of
// each of its kinds, and a page shown again filters the rows read before, reading nothing
// and making no thread.
TEST_F(ContentViewTest, APageShownAgainReusesTheOneReaderAndReadsNothing) {
  prepareSetup();
  seed("Data Scientist", 88);
  seed("Engineer", 70);
  addWaitingJob("Waiting");
  const std::vector<std::string> kinds = {"list-store", "list-changes", "detail-store"};
  WorkspaceView workspace(*model, pages());
  auto shown = [&] {
    auto* list = qobject_cast<MatchesList*>(workspace.contentColumn());
    auto* detail = qobject_cast<MatchDetail*>(workspace.detailColumn());
    return list && list->rows()->count() == 2 && detail && detail->current() && !detail->current()->showsPlaceholder() &&
           workspace.status()->row() == Row::waiting && !readerProbe->applyingSaves();
  };
  ASSERT_TRUE(spinUntil(shown));
  const auto threads = threadsNamed(kinds);
  for (const auto& [name, count] : threads) EXPECT_EQ(count, 1) << name;
  const int reads = readerProbe->storeReads();

  for (int round = 0; round < 2; ++round) {
    model->setSidebar(SidebarItem::searches);
    model->setSidebar(SidebarItem::matches);
    ASSERT_TRUE(spinUntil(shown));
  }
  auto* list = qobject_cast<MatchesList*>(workspace.contentColumn());
  EXPECT_EQ(list->reader(), model->matchReader());
  EXPECT_EQ(readerProbe->storesMade(), 1);
  EXPECT_EQ(readerProbe->storeReads(), reads) << "a page shown again read the store";
  EXPECT_EQ(threadsNamed(kinds), threads) << "a page switch made threads";
}

TEST_F(ContentViewTest, TheSidebarToggleHidesAndShowsTheSidebarColumn) {
  ContentView content(*model, options());
  auto* workspace = content.workspace();
  EXPECT_TRUE(workspace->isSidebarShown());
  content.toggleSidebar();
  EXPECT_FALSE(workspace->isSidebarShown());
  EXPECT_EQ(workspace->splitter()->indexOf(workspace->sidebar()), 0);
  content.toggleSidebar();
  EXPECT_TRUE(workspace->isSidebarShown());
}

TEST_F(ContentViewTest, TheToolbarToggleHidesTheToolbarRowAlsoOnPagesBuiltLater) {
  ContentView content(*model, options());
  auto* workspace = content.workspace();
  auto toolbar = [&] { return qobject_cast<MatchesList*>(workspace->contentColumn())->toolbar(); };
  ASSERT_TRUE(toolbar());
  EXPECT_FALSE(toolbar()->isHidden());
  content.toggleToolbar();
  EXPECT_TRUE(toolbar()->isHidden());
  // Away and back: the rebuilt match list keeps the choice.
  model->setSidebar(SidebarItem::searches);
  model->setSidebar(SidebarItem::matches);
  ASSERT_TRUE(toolbar());
  EXPECT_TRUE(toolbar()->isHidden());
  content.toggleToolbar();
  EXPECT_FALSE(toolbar()->isHidden());
}

TEST_F(ContentViewTest, SheetsFollowTheirFlags) {
  ContentView content(*model, options());
  EXPECT_EQ(content.progressSheet(), nullptr);

  // The progress sheet without a progress has no content.
  model->setShowingProgress(true);
  ASSERT_NE(content.progressSheet(), nullptr);
  EXPECT_EQ(content.progressContent(), nullptr);
  auto progress = std::make_shared<ScrapeProgress>(std::make_shared<RunCancellation>());
  model->setRun(progress);
  auto* view = qobject_cast<ScrapeProgressView*>(content.progressContent());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->progress(), progress);
  view->backgroundButton()->click();
  EXPECT_FALSE(model->isShowingProgress());
  EXPECT_EQ(content.progressSheet(), nullptr);
  EXPECT_EQ(model->run(), progress);  // dismissing never touches the run

  model->setShowingSetup(true);
  ASSERT_NE(content.setupSheet(), nullptr);
  EXPECT_EQ(content.setupContent()->objectName(), "setup-view");
  EXPECT_TRUE(content.setupContent()->isEnabled());
  coordinator().closeAdmission();
  EXPECT_FALSE(content.setupContent()->isEnabled());
  EXPECT_TRUE(model->isShowingSetup());  // still presented while quitting
  content.setupSheet()->reject();
  EXPECT_FALSE(model->isShowingSetup());
}

// Return on a button of the progress sheet presses that button only: Stop never also closes
// the sheet through its default button, "Run in Background".
TEST_F(ContentViewTest, ReturnOnAProgressSheetButtonPressesThatButtonOnly) {
  ContentView content(*model, options());
  model->setShowingProgress(true);
  model->setRun(std::make_shared<ScrapeProgress>(std::make_shared<RunCancellation>()));
  auto* view = qobject_cast<ScrapeProgressView*>(content.progressContent());
  ASSERT_NE(view, nullptr);
  QApplication::setActiveWindow(content.progressSheet());
  ASSERT_TRUE(QTest::qWaitForWindowActive(content.progressSheet()));
  ASSERT_TRUE(view->stopButton()->isVisible());
  ASSERT_TRUE(view->backgroundButton()->isDefault());
  int stops = 0;
  QObject::connect(view->stopButton(), &QPushButton::clicked, view, [&] { ++stops; });
  view->stopButton()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(view->stopButton()->hasFocus());
  QTest::keyClick(view->stopButton(), Qt::Key_Return);
  EXPECT_EQ(stops, 1) << "Stop was pressed";
  EXPECT_TRUE(model->isShowingProgress()) << "Run in Background was pressed too";
}

// Keyboard only during a run: Shift+Tab from the foot's Stop reaches the run row, whose
// Return opens the progress sheet; Stop keeps its focus while the progress changes and the
// store saves (as a run does every half second), so Space stops the run instead of being
// typed into the match list's search field.
TEST_F(ContentViewTest, AKeyboardUserOpensAndStopsARunFromTheFoot) {
  prepareScoringThatEndsOnlyWhenStopped();
  ASSERT_NO_FATAL_FAILURE(showWindow());
  SidebarStatus* foot = shownFoot;
  model->scoreBacklog(true);
  ASSERT_TRUE(spinUntil([&] { return foot->row() == Row::activity && foot->button() && foot->button()->isVisible(); }))
      << "no run row showed";

  QPointer<QToolButton> stop = foot->button();
  stop->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(stop->hasFocus());
  QTest::keyClick(stop, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), foot->shell()) << "Shift+Tab from Stop went to " << focusedName();
  QTest::keyClick(foot->shell(), Qt::Key_Return);
  EXPECT_TRUE(model->isShowingProgress() && shownContent->progressSheet()) << "Return on the run row opened no sheet";
  model->setShowingProgress(false);
  QApplication::setActiveWindow(shownWindow.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(shownWindow.get()));

  ASSERT_TRUE(stop);
  stop->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(stop->hasFocus());
  auto progress = model->run();
  ASSERT_NE(progress, nullptr);
  for (const char* detail : {"Reading 1 of 2", "Reading 2 of 2"}) {
    auto state = progress->state();
    state.detail = detail;
    progress->setState(state);
  }
  addWaitingJob("Three");
  ASSERT_TRUE(testing::settle());
  EXPECT_TRUE(stop && stop->hasFocus()) << "focus went to " << focusedName();
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  QTest::keyClick(focused, Qt::Key_Space);
  EXPECT_TRUE(shownList->toolbar()->searchField()->text().isEmpty())
      << "the Space went into the search field: \"" << shownList->toolbar()->searchField()->text().toStdString()
      << "\"";
  EXPECT_TRUE(spinUntil([&] { return coordinator().active() == nullptr; })) << "the run goes on";
}

// Space on "Score Now" starts scoring and Space on "Stop" ends the run; each time the foot
// changes its kind of row, by way of the busy row, which has nothing to focus, the keyboard
// focus stays in the foot and goes on to the row that comes, never to the match list's
// search field, where the next Space would narrow the list.
TEST_F(ContentViewTest, SpaceOnScoreNowAndOnStopKeepsTheFocusInTheFoot) {
  prepareScoringThatEndsOnlyWhenStopped();
  ASSERT_NO_FATAL_FAILURE(showWindow());
  SidebarStatus* foot = shownFoot;
  const auto inFoot = [foot] {
    QWidget* focused = QApplication::focusWidget();
    return focused && (focused == foot || foot->isAncestorOf(focused));
  };

  ASSERT_TRUE(spinUntil([&] { return foot->row() == Row::waiting && foot->button() && foot->button()->isVisible(); }))
      << "no \"Score Now\" showed";
  foot->button()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(foot->button()->hasFocus());
  QTest::keyClick(foot->button(), Qt::Key_Space);
  ASSERT_TRUE(spinUntil([&] { return foot->row() == Row::activity; })) << "Space on \"Score Now\" started no run";
  ASSERT_TRUE(testing::settle());
  EXPECT_TRUE(inFoot()) << "after Space on \"Score Now\", focus went to " << focusedName();
  EXPECT_EQ(QApplication::focusWidget(), foot->shell()) << "the run row did not take the focus: " << focusedName();

  ASSERT_TRUE(foot->button());
  foot->button()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(foot->button()->hasFocus());
  QTest::keyClick(foot->button(), Qt::Key_Space);
  ASSERT_TRUE(spinUntil([&] { return coordinator().active() == nullptr && foot->row() == Row::waiting; }))
      << "Space on \"Stop\" did not end the run";
  ASSERT_TRUE(testing::settle());
  EXPECT_TRUE(inFoot()) << "after Space on \"Stop\", focus went to " << focusedName();
  EXPECT_EQ(QApplication::focusWidget(), foot->button()) << "\"Score Now\" did not take the focus: " << focusedName();
  EXPECT_TRUE(shownList->toolbar()->searchField()->text().isEmpty());
}

// Notes the first paint of the widget it watches.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(std::vector<std::string>& events) : events_(events) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      events_.push_back("painted");
    }
    return false;
  }

 private:
  std::vector<std::string>& events_;
  bool seen_ = false;
};

TEST_F(ContentViewTest, TheStartupTaskBeginsOnceTheFirstFrameIsDrawn) {
  std::vector<std::string> events;
  auto o = options();
  o.hooks->learnSearchPath = [&events]() -> QCoro::Task<> {
    events.push_back("task");
    co_return;
  };
  ContentView content(*model, std::move(o));
  FirstPaint paints(events);
  content.installEventFilter(&paints);
  content.resize(1180, 760);
  content.show();
  ASSERT_TRUE(spinUntil([&] { return events.size() >= 2; })) << "never drawn, or the task never began";
  // Its reads, its worker and the login shell never compete with the first frame.
  EXPECT_EQ(events, (std::vector<std::string>{"painted", "task"}));
  ASSERT_TRUE(spinUntil([&] { return !content.isStartupTaskRunning(); }));
}

// A main window with its content, shown while a save of this process is committing, so the
// list's first read waits until `letTheReadGo`; `events` records in order "task" (the
// start-up task began), "rows" (the list's first rows) and "appeared" (the start tasks).
class ContentViewStartWork : public ContentViewTest {
 protected:
  void showWithTheReadHeld() {
    auto o = options();
    o.hooks->learnSearchPath = [this]() -> QCoro::Task<> {
      events.push_back("task");
      co_return;
    };
    committing = std::shared_lock(model->container()->core()->commits);
    window = std::make_unique<MainWindow>(*model);
    content = new ContentView(*model, std::move(o));
    window->setContent(content);
    auto* list = qobject_cast<MatchesList*>(content->workspace()->contentColumn());
    ASSERT_NE(list, nullptr);
    list->refresh()->observe([this, list] {
      if (!rows && !list->snapshot().visible.empty()) {
        rows = true;
        events.push_back("rows");
      }
    });
    QObject::connect(window.get(), &MainWindow::contentAppeared, [this] { events.push_back("appeared"); });
    window->resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
    window->show();
  }
  void letTheReadGo() { committing.unlock(); }
  void TearDown() override {
    if (committing.owns_lock()) committing.unlock();
    window.reset();  // before the store it shows goes
    ContentViewTest::TearDown();
  }

  std::vector<std::string> events;
  bool rows = false;
  std::shared_lock<std::shared_mutex> committing;
  std::unique_ptr<MainWindow> window;
  ContentView* content = nullptr;
};

// The work that starts with the app (the start-up task, and the window's start tasks: the
// endpoint, the updater, the counts) waits for the list's first rows as well as the first
// frame, so its threads never take the processors from that read; never more than a grace
// period, whatever the read does.
TEST_F(ContentViewStartWork, TheStartWorkWaitsForTheListsFirstRowsAtMostAGracePeriod) {
  seed("Data Scientist", 82);
  struct Case {
    const char* name;
    std::chrono::milliseconds heldFor;  // how long the list's first read is kept waiting
    bool rowsFirst;
  };
  const std::vector<Case> cases{
      {"a read done soon", std::chrono::milliseconds(400), true},
      {"a read that takes longer than the grace", ContentView::firstRowsGrace * 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case an app started anew, whose reader has read nothing yet.
    if (&c != &cases.front()) {
      window.reset();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      model = std::make_unique<AppModel>(container);
      model->setClientsFactory([this] { return outside.clients(); });
    }
    events.clear();
    rows = false;
    QElapsedTimer clock;
    clock.start();
    showWithTheReadHeld();
    spinUntil([] { return false; }, c.heldFor);
    letTheReadGo();
    ASSERT_TRUE(spinUntil([&] { return events.size() >= 3; })) << "only " << ::testing::PrintToString(events);
    // The task and the start tasks both come after the first rows, or both at the grace.
    EXPECT_EQ(std::find(events.begin(), events.end(), "rows") - events.begin(), c.rowsFirst ? 0 : 2)
        << ::testing::PrintToString(events);
    if (!c.rowsFirst) {
      EXPECT_GE(clock.elapsed(), ContentView::firstRowsGrace.count());
    }
    ASSERT_TRUE(spinUntil([&] { return !content->isStartupTaskRunning(); }));
    window.reset();
  }
}

// A quit begun while the start work waits for the first rows ends that wait: neither the
// start-up task nor the window's start tasks begin, as work begun then would outlive the
// event loop (a login shell started during the quit sequence).
TEST_F(ContentViewStartWork, AQuitBegunBeforeTheFirstRowsStartsNoStartWork) {
  seed("Data Scientist", 82);
  showWithTheReadHeld();
  spinUntil([] { return false; }, std::chrono::milliseconds(300));
  model->runCoordinator().closeAdmission();
  letTheReadGo();
  ASSERT_TRUE(spinUntil([&] { return rows; })) << "the list's first rows never came";
  // Past the grace too.
  spinUntil([] { return false; }, ContentView::firstRowsGrace + std::chrono::milliseconds(300));
  EXPECT_EQ(events, (std::vector<std::string>{"rows"}));
  EXPECT_FALSE(content->isStartupTaskRunning());
}

// Notes the first paint of the list's rows once it has rows, and of the selected posting's
// page, in `events`.
class RowsAndDetailPaints : public QObject {
 public:
  RowsAndDetailPaints(std::vector<std::string>& events, MatchesList* list) : events_(events), list_(list) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    if (!rows_ && list_ && watched == list_->rows()->viewport() && list_->rows()->count() > 0) {
      rows_ = true;
      events_.push_back("rows drawn");
    }
    if (!detail_ && watched->objectName() == "match-page") {
      detail_ = true;
      events_.push_back("detail drawn");
    }
    return false;
  }

 private:
  std::vector<std::string>& events_;
  QPointer<MatchesList> list_;
  bool rows_ = false;
  bool detail_ = false;
};

// The start work begins once the first rows and the selected posting's detail are drawn,
// not merely read: the login shell it starts copies the process, after which the first
// write to each page (the window's pixels among them) faults, so a repaint after it costs
// the GUI thread many times its own work.
TEST_F(ContentViewStartWork, TheStartWorkBeginsOnceTheRowsAndTheirDetailAreDrawn) {
  seed("Data Scientist", 82);
  showWithTheReadHeld();
  auto* list = qobject_cast<MatchesList*>(content->workspace()->contentColumn());
  ASSERT_NE(list, nullptr);
  RowsAndDetailPaints paints(events, list);
  qApp->installEventFilter(&paints);
  letTheReadGo();
  const auto has = [this](const char* name) { return std::find(events.begin(), events.end(), name) != events.end(); };
  const bool began = spinUntil([&] { return has("task") && has("appeared"); });
  qApp->removeEventFilter(&paints);
  ASSERT_TRUE(began) << "the start work never began: " << ::testing::PrintToString(events);
  const auto at = [this](const char* name) { return std::find(events.begin(), events.end(), name) - events.begin(); };
  for (const char* drawn : {"rows drawn", "detail drawn"}) {
    SCOPED_TRACE(drawn);
    ASSERT_TRUE(has(drawn)) << ::testing::PrintToString(events);
    EXPECT_LT(at(drawn), at("task")) << ::testing::PrintToString(events);
    EXPECT_LT(at(drawn), at("appeared")) << ::testing::PrintToString(events);
  }
  ASSERT_TRUE(spinUntil([&] { return !content->isStartupTaskRunning(); }));
}

TEST_F(ContentViewTest, ShowingTheContentRunsTheStartupTaskOnceAndRenders) {
  prepareSetup();
  seed("Data Scientist", 82, [](Seed& s) { s.strengths = {"Python"}; });
  ContentView content(*model, options());
  expectRenders(content, "content", QSize(1180, 760));
  ASSERT_TRUE(spinUntil([&] { return !content.isStartupTaskRunning(); }));
  ASSERT_TRUE(spinUntil([&] {
    auto* detail = qobject_cast<MatchDetail*>(content.workspace()->detailColumn());
    return detail && detail->current() && !detail->current()->showsPlaceholder();
  }));
  expectRenders(content, "content-loaded", QSize(1180, 760));
}

}  // namespace
}  // namespace korvani
