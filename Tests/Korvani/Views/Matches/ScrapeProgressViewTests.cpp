/*
 * Checks what the progress sheet of a search or scoring run says and offers at each point of the
 * run. The first tests call ScrapeProgressRules with plain state values and need no window. The
 * later ones build a ScrapeProgressView over a shared progress object and change that object, or a
 * real run, underneath it. The small builders at the top produce the states for both groups. Tests
 * that start operations call prepareSetup first, and whatever they hold back must be let go before
 * they wait for the coordinator to become idle.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <future>

#include "Korvani/DevAids/Snapshot.h"
#include "Korvani/UI/AppStyle.h"
#include "Korvani/Views/Matches/ScrapeProgressView.h"
#include "Support/FocusMarks.h"
#include "Support/MatchViewsFixture.h"
#include "Support/ShownText.h"

namespace korvani {
namespace {

using Phase = ScrapeProgressState::Phase;
using PhaseState = ScrapeProgressState::PhaseState;
using testing::spinUntil;

// Keeps the default phases of a fresh state, which the view tests below index by position and
// expect to be three. The flag changes just the wording, as the title and explanation tests show.
ScrapeProgressState daily(bool firstRun = false) {
  ScrapeProgressState state;
  state.isFirstRun = firstRun;
  return state;
}

// Replaces the default phases with a single one whose id is "score". Both parts matter: a lone
// phase with another id is titled like a daily run. The two empty values are the fraction and the
// remaining seconds.
ScrapeProgressState scoringOnly() {
  ScrapeProgressState state;
  state.phases = {Phase{"score", "Score them against your profile", PhaseState::active, std::nullopt, std::nullopt}};
  return state;
}

// Names the combinations of isCancelled, isFinished and stoppedReason that the rules tell apart.
enum class Stage { running, cancelling, cancelled, stoppedEarly, done };

// Works on its own copy, so one base state can serve several stages. Cancelling sets isCancelled
// alone, while cancelled sets isFinished too. Cancelled leaves stoppedReason empty, and the button
// test below relies on that.
ScrapeProgressState at(ScrapeProgressState state, Stage stage) {
  switch (stage) {
    case Stage::running: break;
    case Stage::cancelling: state.isCancelled = true; break;
    case Stage::cancelled: state.isCancelled = state.isFinished = true; break;
    case Stage::stoppedEarly: state.isFinished = true; state.stoppedReason = "Five scoring failures in a row."; break;
    case Stage::done: state.isFinished = true; break;
  }
  return state;
}

// Runs every stage against the three kinds of run. A cancelled state is also finished, yet its
// title is "Search stopped" for each kind, so cancellation has to be looked at before the finished
// titles.
TEST(ScrapeProgressRulesTest, TitlesByStateAndKind) {
  struct Case {
    Stage stage;
    const char* scoring;
    const char* first;
    const char* other;
  };
  const std::vector<Case> cases = {
      {Stage::cancelled, "Search stopped", "Search stopped", "Search stopped"},
      {Stage::cancelling, "Stopping search", "Stopping search", "Stopping search"},
      {Stage::stoppedEarly, "Scoring stopped early", "Today's run stopped early", "Today's run stopped early"},
      {Stage::done, "Everything is scored", "Korvani is set up", "Today's run is done"},
      {Stage::running, "Scoring what was waiting", "Setting up Korvani", "Finding your matches"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScrapeProgressRules::title(at(scoringOnly(), c.stage)), c.scoring);
    EXPECT_EQ(ScrapeProgressRules::title(at(daily(true), c.stage)), c.first);
    EXPECT_EQ(ScrapeProgressRules::title(at(daily(), c.stage)), c.other);
  }
  // One phase that is not "score" is a daily-style run.
  auto single = daily();
  single.phases = {Phase{"search", "Search the job portals", PhaseState::active, std::nullopt, std::nullopt}};
  EXPECT_EQ(ScrapeProgressRules::title(single), "Finding your matches");
  // The tiles follow the same distinction as the title: a scoring run would begin with "to score"
  // here.
  EXPECT_EQ(ScrapeProgressRules::tiles(single).front().label, "found");
}

TEST(ScrapeProgressRulesTest, ExplanationOnlyWhileWorking) {
  EXPECT_TRUE(ScrapeProgressRules::explanation(scoringOnly())->starts_with("These postings were read"));
  EXPECT_TRUE(ScrapeProgressRules::explanation(daily(true))->starts_with("The first run is the slow one"));
  EXPECT_FALSE(ScrapeProgressRules::explanation(daily()));
  // Finishing takes the explanation away even from a first run, which had one while it was
  // working.
  EXPECT_FALSE(ScrapeProgressRules::explanation(at(daily(true), Stage::done)));
}

TEST(ScrapeProgressRulesTest, TilesAndLeft) {
  auto state = scoringOnly();
  state.toScore = 10;
  // More scored than was counted: 10 - 12 would be -2, and the "left" tile must stop at 0.
  state.scored = 12;
  const auto tiles = ScrapeProgressRules::tiles(state);
  ASSERT_EQ(tiles.size(), 4u);
  EXPECT_EQ(tiles[0], (ScrapeProgressRules::Tile{10, "to score"}));
  EXPECT_EQ(tiles[2], (ScrapeProgressRules::Tile{0, "left"}));
  // A count that was never set stays empty instead of turning into 0, so the tile can tell
  // "unknown" from "none".
  EXPECT_EQ(tiles[3], (ScrapeProgressRules::Tile{std::nullopt, "strong fits"}));
  // Without a total there is nothing to subtract from, so left has no value, although scored is
  // still 12.
  state.toScore.reset();
  EXPECT_FALSE(ScrapeProgressRules::left(state));
  state.toScore = 7;
  // A missing scored count is taken as zero once the total is known: 7 - 0 = 7.
  state.scored.reset();
  EXPECT_EQ(ScrapeProgressRules::left(state), 7);

  auto run = daily();
  run.found = 12;
  std::vector<std::string> labels;
  for (const auto& tile : ScrapeProgressRules::tiles(run)) labels.push_back(tile.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"found", "new", "scored", "strong fits"}));
  // An unknown value is drawn as a dash, but the accessible text says "no found", since a dash
  // tells a screen reader user little.
  EXPECT_EQ(ScrapeProgressRules::tileValue(std::nullopt), "\u2014");
  EXPECT_EQ(ScrapeProgressRules::tileAccessibility({12, "found"}), "12 found");
  EXPECT_EQ(ScrapeProgressRules::tileAccessibility({std::nullopt, "found"}), "no found");
}

TEST(ScrapeProgressRulesTest, StatusLineButtonsAndPhaseExtras) {
  auto state = daily();
  state.detail = "Reading 3 of 9";
  EXPECT_EQ(ScrapeProgressRules::statusLine(state).kind, ScrapeProgressRules::StatusLine::Kind::detail);
  // The detail set above is still there, so this shows that a stop reason wins over it.
  state.stoppedReason = "The agent is out of usage.";
  EXPECT_EQ(ScrapeProgressRules::statusLine(state).text, "The agent is out of usage.");
  EXPECT_EQ(ScrapeProgressRules::statusLine(daily()).kind, ScrapeProgressRules::StatusLine::Kind::none);

  const auto working = ScrapeProgressRules::buttons(daily());
  EXPECT_TRUE(working.stop && working.runInBackground);
  EXPECT_FALSE(working.seeMatches || working.scoreTheRest);
  const auto done = ScrapeProgressRules::buttons(at(daily(), Stage::done));
  EXPECT_TRUE(done.seeMatches);
  EXPECT_FALSE(done.stop || done.runInBackground || done.scoreTheRest);
  // A run that stopped early offers "Score the Rest" only when something waits to be scored:
  // what its scoring counted, else what it stored beyond what it scored.
  struct Waiting {
    std::optional<int> toScore, stored, scored;
    bool offered;
  };
  // With no toScore the difference is stored minus scored: 4 - 1 = 3 is offered, 4 - 4 = 0 is not.
  // With toScore the stored count no longer matters: 10 - 3 = 7 is offered, but 10 - 10 = 0 is
  // not, although 12 - 10 would leave 2.
  for (const Waiting& w : std::vector<Waiting>{{std::nullopt, std::nullopt, std::nullopt, false},
                                               {std::nullopt, 0, 0, false},
                                               {std::nullopt, 4, 1, true},
                                               {std::nullopt, 4, 4, false},
                                               {10, 12, 3, true},
                                               {10, 12, 10, false},
                                               {0, std::nullopt, std::nullopt, false}}) {
    auto stopped = at(daily(), Stage::stoppedEarly);
    stopped.toScore = w.toScore;
    stopped.stored = w.stored;
    stopped.scored = w.scored;
    // In the failure message -1 stands for a count that is not set.
    EXPECT_EQ(ScrapeProgressRules::buttons(stopped).scoreTheRest, w.offered)
        << w.toScore.value_or(-1) << " to score, " << w.stored.value_or(-1) << " stored, " << w.scored.value_or(-1);
    // A cancelled run offers it only when a reason was recorded.
    auto cancelled = at(daily(), Stage::cancelled);
    // The same counts again, including those that leave 3 or 7 waiting; the missing stop reason
    // alone withholds the button.
    cancelled.toScore = w.toScore;
    cancelled.stored = w.stored;
    cancelled.scored = w.scored;
    EXPECT_FALSE(ScrapeProgressRules::buttons(cancelled).scoreTheRest);
  }

  // A finished phase can still carry its last fraction and estimate, here 0.5 and 90 seconds, and
  // neither may be shown any more.
  Phase phase{"read", "Read the new postings", PhaseState::done, 0.5, 90};
  EXPECT_FALSE(ScrapeProgressRules::timeLeft(phase));
  EXPECT_FALSE(ScrapeProgressRules::bar(phase));
  // A phase yet to begin may show how long it will take, but has no progress to draw as a bar.
  phase.state = PhaseState::pending;
  EXPECT_EQ(ScrapeProgressRules::timeLeft(phase), ScrapeProgressState::describe(90));
  EXPECT_FALSE(ScrapeProgressRules::bar(phase));
  phase.state = PhaseState::active;
  EXPECT_EQ(ScrapeProgressRules::bar(phase), 0.5);
}

class ScrapeProgressViewTest : public testing::MatchViewsFixture {
 protected:
  // Gives each progress its own cancellation object. The caller keeps a shared pointer to what the
  // view shows, so a test can call setState later and see the view follow.
  std::shared_ptr<ScrapeProgress> progress(ScrapeProgressState state) {
    auto made = std::make_shared<ScrapeProgress>(std::make_shared<RunCancellation>());
    made->setState(std::move(state));
    return made;
  }
};

TEST_F(ScrapeProgressViewTest, APortalsDetailShowsAsWrittenInTheTooltip) {
  auto state = daily(true);
  state.phases[0].state = PhaseState::active;
  state.detail = testing::markupAndAmpersand.toStdString();
  ScrapeProgressView view(*model, progress(state), [] {});
  // Compares what the tooltip shows with the original text, so characters that look like markup
  // must come out as characters and not be interpreted.
  EXPECT_EQ(testing::shownToolTip(view.statusHelp()), testing::markupAndAmpersand);
}

TEST_F(ScrapeProgressViewTest, FollowsTheProgressLive) {
  auto state = daily(true);
  state.phases[0].state = PhaseState::active;
  state.phases[0].fraction = 0.25;
  state.phases[0].eta = 600;
  state.found = 12;
  state.detail = "Searching jobindex";
  auto shown = progress(state);
  int dismissed = 0;
  ScrapeProgressView view(*model, shown, [&] { ++dismissed; });

  EXPECT_EQ(view.title(), "Setting up Korvani");
  EXPECT_TRUE(view.showsExplanation());
  ASSERT_EQ(view.tiles().size(), 4u);
  EXPECT_EQ(view.tiles()[0]->valueText(), "12");
  // Only found was set, so the neighbouring tile shows the dash and reads "no new".
  EXPECT_EQ(view.tiles()[1]->valueText(), "\u2014");
  EXPECT_EQ(view.tiles()[1]->accessibleName(), "no new");
  ASSERT_EQ(view.phaseRows().size(), 3u);
  EXPECT_TRUE(view.phaseRows()[0]->showsBar());
  EXPECT_EQ(view.phaseRows()[0]->timeLeft().toStdString(), ScrapeProgressState::describe(600));
  // The second phase is not active yet, so it has no bar even while the run is going.
  EXPECT_FALSE(view.phaseRows()[1]->showsBar());
  EXPECT_EQ(view.statusText(), "Searching jobindex");
  EXPECT_FALSE(view.stopButton()->isHidden());
  EXPECT_FALSE(view.backgroundButton()->isHidden());
  EXPECT_TRUE(view.backgroundButton()->isDefault());
  EXPECT_TRUE(view.seeMatchesButton()->isHidden());

  view.backgroundButton()->click();
  EXPECT_EQ(dismissed, 1);

  // The run ends early with postings left to score: finished title, stop reason over the
  // detail, Score the Rest.
  state.isFinished = true;
  state.stoppedReason = "Five scoring failures in a row.";
  // 9 to score less 4 scored leaves 5, enough for Score the Rest to be offered. Nothing else is
  // running, so it is enabled too.
  state.toScore = 9;
  state.scored = 4;
  // The view has to be up to date when this returns: the checks below do not wait for the event
  // loop.
  shown->setState(state);
  EXPECT_EQ(view.title(), "Today's run stopped early");
  EXPECT_FALSE(view.showsExplanation());
  EXPECT_EQ(view.statusText(), "Five scoring failures in a row.");
  EXPECT_TRUE(view.stopButton()->isHidden());
  EXPECT_FALSE(view.scoreRestButton()->isHidden());
  EXPECT_TRUE(view.scoreRestButton()->isEnabled());
  EXPECT_TRUE(view.seeMatchesButton()->isDefault());

  // Starts from another page, so that the switch to the matches can be seen.
  model->setSidebar(SidebarItem::profile);
  view.seeMatchesButton()->click();
  EXPECT_EQ(model->sidebar(), SidebarItem::matches);
  EXPECT_EQ(dismissed, 2);
}

TEST_F(ScrapeProgressViewTest, StopAndScoreTheRestGoThroughTheAppState) {
  prepareSetup();
  testing::Gate gate;
  // Keeps the coordinator busy with an unrelated operation until the gate opens.
  auto started = coordinator().start(profileBuild(gate), RunCoordinator::Admission::exclusive);
  auto state = at(scoringOnly(), Stage::stoppedEarly);
  state.toScore = 3;
  ScrapeProgressView view(*model, progress(state), [] {});
  // Busy: the button is there but cannot start another operation.
  EXPECT_FALSE(view.scoreRestButton()->isEnabled());
  ScrapeProgressView running(*model, progress(scoringOnly()), [] {});
  running.stopButton()->click();
  // The view's progress has a cancellation object of its own, yet the click must reach the
  // operation the coordinator is running.
  EXPECT_TRUE(started.handle->stopToken().stop_requested());
  gate.open();
  finish(started.handle);
  // The first view is not rebuilt or told anything by the test; it has to notice by itself that
  // the coordinator is free again.
  ASSERT_TRUE(spinUntil([&] { return view.scoreRestButton()->isEnabled(); }));

  addWaitingJob("Waiting");
  view.scoreRestButton()->click();
  ASSERT_NE(coordinator().active(), nullptr);
  EXPECT_EQ(coordinator().active()->kind, RunCoordinator::Kind::backlog);
  // Finishes the newly started operation too, so that it does not run on past the end of the test.
  auto handle = coordinator().active();
  finish(handle);
}

// Stop says so at once, while the step under way goes on (a long posting's check, held here
// until the test lets it go); the run then ends stopped.
TEST_F(ScrapeProgressViewTest, StopSaysStoppingAtOnceWhileTheStepUnderWayGoesOn) {
  prepareSetup();
  // One posting means one check. A second call would throw, because a promise can be fulfilled
  // just once.
  outside.postings = 1;
  std::promise<void> checking;
  std::promise<void> release;
  auto clients = outside.clients();
  // The shared future keeps the lambda copyable, which a plain future would not. The promise
  // captured by reference is declared before the service and therefore outlives it. The stop token
  // is ignored on purpose, so a stop request cannot cut the held step short.
  clients.check = [&checking, released = release.get_future().share()](std::string_view text, bool isHTML,
                                                                        std::stop_token) {
    checking.set_value();
    released.wait();
    return PostingGuard::scan(text, isHTML);
  };
  ScrapeService service(*model, clients);
  model->startRun(service, AgentEngine::claude, "sonnet", false);
  auto checked = checking.get_future();
  ASSERT_TRUE(spinUntil([&] {
    // The zero timeout only asks whether the check has begun, without blocking the loop that is
    // polling. The run must exist as well, since the view is built from it.
    return model->run() && checked.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  })) << "the run never reached the posting's check";
  ScrapeProgressView view(*model, model->run(), [] {});
  ASSERT_EQ(view.title().toStdString(), "Finding your matches");

  view.stopButton()->click();
  // Read straight after the click, with the check still held, so the wording cannot come from the
  // run having ended.
  EXPECT_EQ(view.title().toStdString(), "Stopping search");
  EXPECT_EQ(view.statusText().toStdString(), "Stopping\u2026");
  // Has to come before the wait below: until it is released, the check does not return and the run
  // cannot end.
  release.set_value();
  ASSERT_TRUE(spinUntil([&] { return coordinator().active() == nullptr; }));
  EXPECT_EQ(view.title().toStdString(), "Search stopped");
}

TEST_F(ScrapeProgressViewTest, AProgressWithoutPhasesAfterAFailedStart) {
  ScrapeProgressState failed;
  // Takes out the default phases, leaving the view with no rows to build and no counts for its
  // tiles.
  failed.phases.clear();
  failed.stoppedReason = "Korvani is shutting down and cannot start another operation.";
  failed.isFinished = true;
  failed.detail = *failed.stoppedReason;
  ScrapeProgressView view(*model, progress(failed), [] {});
  EXPECT_EQ(view.title(), "Today's run stopped early");
  EXPECT_TRUE(view.phaseRows().empty());
  for (auto* tile : view.tiles()) EXPECT_EQ(tile->valueText(), "\u2014");
  EXPECT_EQ(view.statusText().toStdString(), *failed.stoppedReason);
  // Nothing was read, so nothing is offered for scoring.
  EXPECT_TRUE(view.scoreRestButton()->isHidden());
  expectRenders(view, "progress-failed", QSize(560, 420));
}

// A keyboard user sees where Tab has taken them: every Tab stop of the sheet, while the run goes
// on and once it stopped early, is drawn otherwise with the focus than without, in both
// appearances.
TEST_F(ScrapeProgressViewTest, EveryTabStopShowsTheFocus) {
  AppStyle::install();  // drawn in the app's own style
  auto running = daily(true);
  running.phases[0].state = PhaseState::active;
  running.detail = "Searching jobindex";
  auto stopped = at(scoringOnly(), Stage::stoppedEarly);
  stopped.toScore = 3;
  stopped.stoppedReason = "Five scoring failures in a row.";
  for (const char* appearance : {"light", "dark"}) {
    Snapshot::setAppearance(appearance);
    for (const auto& [name, state] : std::vector<std::pair<std::string, ScrapeProgressState>>{
             {"running", running}, {"stopped early", stopped}}) {
      SCOPED_TRACE(std::string(appearance) + ", " + name);
      // Each combination gets a fresh view, four in all, so no focus is carried over from the one
      // before.
      ScrapeProgressView view(*model, progress(state), [] {});
      view.show();
      QApplication::setActiveWindow(&view);
      // Widgets take the keyboard focus only in an active window, so the marks cannot be compared
      // before this.
      ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
      testing::FocusMarks::expectEveryStopMarked(view);
    }
  }
  // The appearance is set apart from any view and would otherwise stay dark for the tests that
  // follow.
  Snapshot::setAppearance("light");
}

}  // namespace
}  // namespace korvani
