// The scoring loop (selection, retries, pauses, stops) and the backlog, rescore and
// single-posting operations, on a temporary store with a fake agent.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>

#include "Korvani/Services/Runs/RunFailureNotes.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "Support/FakeAgent.h"
#include "Support/ScrapeWorkerFixture.h"

using namespace korvani;
using namespace korvani::testing;
using namespace std::chrono_literals;
using Completion = ScrapeWorker::Outcome::Completion;

namespace {

// A fake agent that answers by posting title.
class ScriptedAgent {
 public:
  using Answer = std::function<ScoreReply(int attempt)>;

  // A second answer for the same title replaces the first while the attempt counts stay, so a test
  // can change a posting's script between two passes.
  void on(const std::string& title, Answer answer) { answers_[title] = std::move(answer); }
  // Attempt counts go along with the answers, so a test that calls SetUp again sees each title
  // begin at attempt 1. The last request is kept until the next call overwrites it.
  void reset() {
    std::lock_guard lock(mutex_);
    answers_.clear();
    attempts_.clear();
    calls_.clear();
  }

  ScrapeClients::Score client() {
    // The function keeps a pointer to this object, so the object must stay alive and in place for
    // as long as the function can be called.
    return [this](const ScoringRequest& request, std::stop_token stop) -> ScoreReply {
      // A call whose stop is already requested throws before anything is recorded, so it shows up
      // neither in calls() nor in the attempt counts.
      if (stop.stop_requested()) throw CancellationError();
      int attempt;
      {
        std::lock_guard lock(mutex_);
        // A title not seen before starts at zero and is counted up first, so answers receive 1 on
        // the first try, then 2 and 3 on the retries.
        attempt = ++attempts_[request.posting.title];
        calls_.push_back(request.posting.title);
        lastRequest_ = request;
      }
      // The lock is released by now, so an answer may block for long while another thread reads
      // calls(). A title without an answer gets an overall score of 80, which is why tests script
      // only the postings that need something else.
      auto found = answers_.find(request.posting.title);
      return found == answers_.end() ? replyWithOverall(80) : found->second(attempt);
    };
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  ScoringRequest lastRequest() const {
    std::lock_guard lock(mutex_);
    return lastRequest_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> attempts_;
  std::vector<std::string> calls_;
  ScoringRequest lastRequest_;
};

// It never returns, yet it is declared with a ScoreReply so that a call can stand in one branch of
// a conditional expression whose other branch is a real reply.
[[noreturn]] ScoreReply fail(const std::string& detail) {
  throw AgentRunner::Failure::failed(AgentEngine::claude, detail);
}

class ScoringLoopTest : public WorkerFixture {
 protected:
  // The base fixture goes first and the scripted client is put in after it. Several tests call
  // SetUp again by hand for each case. The agent member survives that, so it has to be reset here.
  // A test that wants its own scoring function assigns clients.score afterwards.
  void SetUp() override {
    WorkerFixture::SetUp();
    agent.reset();
    clients.score = agent.client();
  }
  ScriptedAgent agent;
};

TEST_F(ScoringLoopTest, BacklogScoresEveryWaitingPostingOldestFirstAndCountsStrongFits) {
  const UUID searchID;
  input.searches.push_back(SearchInput());
  input.searches.back().uuid = searchID;
  input.searches.back().title = "Rust jobs";
  // The last argument is the age in minutes. The ages 30, 20, 10 and 5 fix the order in which the
  // four eligible postings must reach the agent.
  auto oldest = addJob("Exactly 75", "new", "text", 30);
  oldest->setSearchID(searchID);
  oldest->setSearchPlace("Zurich");
  oldest->setSearchRadiusKm(25);
  oldest->setPostedDate(instant::fromSecondsSince1970(1'700'000'000));
  seedContext->save();
  addJob("Only 74", "new", "text", 20);
  addJob("Vetoed 90", "new", "text", 10);
  addJob("Unreachable", "unreachable", "text");
  // An empty description keeps a posting out of the backlog, while the three spaces of the next
  // one do not: "Blank" is sent to the agent and gets the default 80.
  addJob("Empty", "new", "");
  addJob("Blank", "new", "   ", 5);
  // The deadline has words after its date. Only the leading day is expected to be stored, as
  // midnight UTC on 2030-05-01.
  agent.on("Exactly 75", [](int) { return reply(75, 75, 75, 75, "PASS", "PASS", "2030-05-01 and later"); });
  agent.on("Only 74", [](int) { return replyWithOverall(74); });
  agent.on("Vetoed 90", [](int) { return replyWithOverall(90, "FAIL"); });

  const auto outcome = runOperation(request("backlog"), AgentEngine::codex);

  EXPECT_EQ(outcome.completion, Completion::completed);
  EXPECT_EQ(outcome.scored, 4);
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_EQ(agent.calls(), (std::vector<std::string>{"Exactly 75", "Only 74", "Vetoed 90", "Blank"}));
  ASSERT_EQ(outcome.searches.size(), 1u);
  EXPECT_EQ(outcome.searches.at(searchID).title, "Rust jobs");
  // Four postings were scored, but only "Exactly 75" carries this search's identifier, so the
  // search is credited with one.
  EXPECT_EQ(outcome.searches.at(searchID).scored, 1);

  const auto first = storedJob("Exactly 75");
  EXPECT_EQ(first->status(), "scored");
  ASSERT_TRUE(first->score());
  EXPECT_EQ(first->score()->engine(), "Codex");
  EXPECT_EQ(first->score()->profileFingerprint(), "fp-1");
  EXPECT_EQ(first->deadline(), instant::parseISO8601("2030-05-01T00:00:00Z"));
  EXPECT_EQ(storedJob("Unreachable")->status(), "unreachable");
  EXPECT_FALSE(storedJob("Empty")->score());

  // The first request carried the posting's place and its posted day.
  const auto finalState = worker->finalProgress();
  ASSERT_TRUE(finalState.has_value());
  // The two are "Exactly 75" and "Blank" with its default 80, so the threshold of 75 is inclusive
  // and a FAIL outweighs a high number.
  EXPECT_EQ(finalState->strongFits, 2) << "75 counts, 74 and a vetoed 90 do not";
  EXPECT_EQ(finalState->phase("score")->state, ScrapeProgressState::PhaseState::done);
  EXPECT_EQ(finalState->toScore, 4);
  const auto events = sink.events();
  ASSERT_GE(events.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<ScrapeProgressSink::ScoringResumes>(events[1]));
  // A ScoringResumes event with a date announces a pause. This one has none, so the run starts
  // without a pause in force.
  EXPECT_FALSE(std::get<ScrapeProgressSink::ScoringResumes>(events[1]).date.has_value());
  const auto runs = storedRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]->scored(), 4);
  EXPECT_TRUE(runs[0]->finishedAt().has_value());
}

TEST_F(ScoringLoopTest, TheRequestCarriesThePostingTheCommuteRuleAndTheCapturedAgent) {
  auto job = addJob("Backend", "new", "Build things.");
  job->setSearchPlace("Zurich");
  job->setSearchRadiusKm(25);
  job->setLocation("Zurich, CH");
  // Half an hour before midnight UTC, so the expected day 2026-03-04 would become the 5th if the
  // date were formatted in a zone one hour ahead.
  job->setPostedDate(instant::parseISO8601("2026-03-04T23:30:00Z"));
  seedContext->save();
  // The effort is changed before the run starts, and the request must carry the whole agent
  // configuration with that empty value in it.
  input.agent.effort = "";
  runOperation(request("backlog"));
  const auto r = agent.lastRequest();
  EXPECT_EQ(r.configuration, input.agent);
  EXPECT_EQ(r.posting.title, "Backend");
  EXPECT_EQ(r.posting.location, "Zurich, CH");
  EXPECT_EQ(r.posting.postedDate, "2026-03-04");
  EXPECT_EQ(r.posting.description, "Build things.");
  ASSERT_TRUE(r.commute.has_value());
  EXPECT_EQ(r.commute->place, "Zurich");
  // The expected prompt is built from the request's own posting and commute. This ties the prompt
  // to the fields sent beside it without fixing its wording here.
  EXPECT_EQ(r.prompt, Prompts::scoring("Profile summary", r.posting, r.commute));
}

TEST_F(ScoringLoopTest, RetriesAfterFiveAndTwentySecondsThenGivesThePostingUp) {
  addJob("Flaky", "new", "text", 30);
  addJob("Broken", "new", "text", 20);
  addJob("Fine", "new", "text", 10);
  // Attempts 1 and 2 throw and attempt 3 returns 60, so this posting succeeds on the last try it
  // is allowed.
  agent.on("Flaky", [](int attempt) { return attempt < 3 ? fail("hiccup") : replyWithOverall(60); });
  agent.on("Broken", [](int) -> ScoreReply { fail("always"); });

  const auto outcome = runOperation(request("backlog"));

  EXPECT_EQ(outcome.completion, Completion::completed);
  EXPECT_EQ(outcome.scored, 2);
  EXPECT_EQ(agent.calls(), (std::vector<std::string>{"Flaky", "Flaky", "Flaky", "Broken", "Broken", "Broken", "Fine"}));
  // Each of the two failing postings waits 5 s before its second try and 20 s before its third.
  // Nothing is waited after a third failure, nor for "Fine", which succeeds at once.
  EXPECT_EQ(clock->waits(), (std::vector<std::chrono::nanoseconds>{5s, 20s, 5s, 20s}));
  const std::string description = AgentRunner::Failure::failed(AgentEngine::claude, "always").what();
  EXPECT_EQ(outcome.errors, std::vector<std::string>{"Scoring Broken: " + std::string(description)});
  // Giving a posting up leaves its status unchanged, so a later backlog pass can select it again.
  EXPECT_EQ(storedJob("Broken")->status(), "new");
  EXPECT_EQ(worker->finalProgress()->phase("score")->state, ScrapeProgressState::PhaseState::failed);
  EXPECT_EQ(worker->finalProgress()->detail, "1 postings could not be scored. Try again from the Jobs menu.");
  // The first error reaches the error line only when it is empty.
  EXPECT_EQ(sink.errors().back(), "Scoring Broken: " + std::string(description) + " [ifEmpty]");
}

TEST_F(ScoringLoopTest, FivePostingsGivenUpInARowStopScoring) {
  // Ages run from 60 down to 54 minutes, so the postings are tried in the order of their numbers
  // and "Bad 0" is first.
  for (int i = 0; i < 7; ++i) addJob("Bad " + std::to_string(i), "new", "text", 60 - i);
  agent.on("Bad 0", [](int) -> ScoreReply { throw AgentOutput::Failure::noJSONFound("no json here"); });
  for (int i = 1; i < 7; ++i) agent.on("Bad " + std::to_string(i), [](int) -> ScoreReply { fail("nope"); });

  const auto outcome = runOperation(request("backlog"));

  EXPECT_EQ(outcome.errors.size(), 5u);
  // A reply without JSON is reported with the runner's fixed text, not with the parser's own
  // message "no json here".
  EXPECT_EQ(outcome.errors[0], std::string("Scoring Bad 0: ") + AgentRunner::unreadableReplyText);
  EXPECT_EQ(agent.calls().size(), 15u) << "three tries for each of five postings";
  const auto nope = std::string(AgentRunner::Failure::failed(AgentEngine::claude, "nope").what());
  // The message quotes the latest failure. The count of 7 includes the five postings given up,
  // since they are still unscored, plus the two never tried.
  EXPECT_EQ(worker->finalProgress()->detail, "Stopped after 5 postings in a row failed. " + nope + ". 7 still to score.");
  // The failure that stops the loop is sent without its posting's title and without the [ifEmpty]
  // mark, so it replaces what the error line shows.
  EXPECT_EQ(sink.errors().front(), nope);
}

// Five postings the agent never manages to score, oldest of all: they stop the first pass, as
// a broken agent would, but no later pass reaches them before the postings never tried.
TEST_F(ScoringLoopTest, PostingsGivenUpWaitBehindThoseNeverTried) {
  std::vector<std::string> bad;
  for (int i = 0; i < 5; ++i) {
    bad.push_back("Unscorable " + std::to_string(i));
    addJob(bad.back(), "new", "text", 60 - i);
    agent.on(bad.back(), [](int) -> ScoreReply { fail("no"); });
  }
  const std::vector<std::string> good{"Good 0", "Good 1", "Good 2"};
  for (int i = 0; i < 3; ++i) addJob(good[i], "new", "text", 10 - i);
  // Reads the stored attempt counter of each title, in the order given, so a whole group can be
  // compared with one vector.
  const auto attempts = [&](const std::vector<std::string>& titles) {
    std::vector<std::int64_t> counts;
    for (const auto& title : titles) counts.push_back(storedJob(title)->scoreAttempts());
    return counts;
  };
  // The store and the agent's call list carry over from pass to pass, so the checks below count
  // calls from the start of the test.
  const auto nextPass = [&] {
    nextRun();
    return runOperation(request("backlog"));
  };

  const auto first = runOperation(request("backlog"));
  EXPECT_EQ(first.scored, 0);
  EXPECT_EQ(agent.calls().size(), 15u);
  EXPECT_EQ(worker->finalProgress()->detail.rfind("Stopped after 5 postings in a row failed.", 0), 0u)
      << worker->finalProgress()->detail;
  // A posting given up adds one to its counter, although the agent was called three times for it.
  // Postings the pass never reached stay at 0.
  EXPECT_EQ(attempts(bad), std::vector<std::int64_t>(5, 1));
  EXPECT_EQ(attempts(good), std::vector<std::int64_t>(3, 0));

  const auto second = nextPass();
  EXPECT_EQ(second.scored, 3);
  const auto calls = agent.calls();
  ASSERT_GE(calls.size(), 18u);
  // The first pass made calls 0 to 14, so 15 to 17 are the first three of the second pass. They go
  // to the untried postings even though the others are up to an hour old.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 15, calls.begin() + 18), good) << "oldest first among them";
  for (const auto& title : good) EXPECT_EQ(storedJob(title)->status(), "scored") << title;
  // The five were tried again after them, and given up again.
  EXPECT_EQ(calls.size(), 33u);
  EXPECT_EQ(attempts(bad), std::vector<std::int64_t>(5, 2));

  // A pass a usage limit cuts short gives nothing up.
  agent.on(bad[0], [](int) -> ScoreReply {
    throw AgentRunner::Failure::rateLimited(AgentEngine::claude, "usage limit", std::nullopt);
  });
  nextPass();
  EXPECT_EQ(attempts(bad), std::vector<std::int64_t>(5, 2));
}

// Prompts reach the agent on standard input, whatever their length: a long profile and a
// posting longer than one command-line argument could carry are scored, and postings an
// earlier version marked too long to score wait again and are scored too.
TEST_F(ScoringLoopTest, LongPromptsAreScoredAndEarlierTooLongMarksWaitAgain) {
  // The real runner between the loop and a fake claude.
  FakeAgent claude(folder / "bin", "claude");
  claude.reply(R"({"is_error":false,"result":"scored"})");
  input.agent.executable = claude.path().string();
  // The prompt really travels through the runner to the fake program, but its answer is ignored
  // and a fixed 80 returned, so only delivery is under test.
  clients.score = [](const ScoringRequest& request, std::stop_token stop) {
    ScrapeClients::runner(request.configuration).complete(request.prompt, stop);
    return replyWithOverall(80);
  };
  constexpr std::size_t oneArgument = 131072;
  input.profile = ProfileInput{std::string(oneArgument, 'p'), "fp-long", true, true};
  addJob("Huge", "new", std::string(2 * oneArgument, 'x'), 30);
  addJob("Marked", ScrapeWorker::unsendableStatus, std::string(oneArgument, 'm'), 20);

  const auto outcome = runOperation(request("backlog"));

  EXPECT_TRUE(outcome.errors.empty()) << ::testing::PrintToString(outcome.errors);
  EXPECT_EQ(outcome.scored, 2);
  // One run for each posting: a failed delivery would have been retried and raised the count.
  EXPECT_EQ(claude.runs(), 2);
  // The shorter of the two prompts is that of "Marked": 131072 characters of profile and 131072 of
  // description make 262144, and the prompt's own wording has to come on top.
  EXPECT_GT(claude.standardInput().size(), 2 * oneArgument) << "the last prompt arrived cut";
  for (const char* title : {"Huge", "Marked"}) {
    EXPECT_TRUE(storedJob(title)->score()) << title;
    EXPECT_EQ(storedJob(title)->status(), "scored") << title;
  }
}

TEST_F(ScoringLoopTest, ComposedStopMessagesEndEachSentenceOnce) {
  // Texts from elsewhere may end in a full stop (a store's error, an agent's complaint).
  for (int i = 0; i < 6; ++i) addJob("Bad " + std::to_string(i), "new", "text", 60 - i);
  // The detail already ends in a full stop, so a message that simply added its own would read
  // "nope..".
  for (int i = 0; i < 6; ++i) agent.on("Bad " + std::to_string(i), [](int) -> ScoreReply { fail("nope."); });
  runOperation(request("backlog"));
  const auto detail = worker->finalProgress()->detail;
  // Five postings given up and one never tried leave 6 to score.
  EXPECT_EQ(detail, "Stopped after 5 postings in a row failed. Claude Code failed: nope. 6 still to score.");
  EXPECT_EQ(detail.find(".."), std::string::npos) << detail;
}

TEST_F(ScoringLoopTest, AFailedRunLeavesItsSentenceInItsRecord) {
  auto defaults = std::make_shared<InMemoryUserDefaults>();
  // The failure notes are kept in the user defaults, so an in-memory store is put in place. Both
  // cases share it, and the one whose lock is brief runs first because it expects no notes at all.
  UserDefaults::setStandard(defaults);
  const std::string sentence =
      "Could not save changes: database is locked. The operation stopped; only previously saved jobs and scores "
      "are kept.";
  for (const bool lockLasts : {false, true}) {
    // Called by hand for each case, so that the second one starts with its own store and exactly
    // one run record.
    SetUp();
    addJob("A", "new", "text", 10);
    int saves = 0;
    // The run record is saved; then another connection holds the store's write lock, for a
    // moment or for good.
    clients.faults.beforeSave = [&saves, lockLasts] {
      ++saves;
      // Save 1 stores the run record and save 2 fails the run. With a brief lock, save 3 can write
      // the failure into the record; with a lasting one every save from the second on throws.
      if (saves == 2 || (lockLasts && saves > 2)) throw std::runtime_error("database is locked.");
    };
    const auto outcome = runOperation(request("backlog"));
    EXPECT_EQ(outcome.completion, Completion::failed);
    ASSERT_FALSE(outcome.errors.empty());
    // The thrown text ends in a full stop and the sentence goes on after it, so this also checks
    // that the stop is not doubled.
    EXPECT_EQ(outcome.errors.back(), sentence);

    const auto runs = storedRuns();
    ASSERT_EQ(runs.size(), 1u);
    // When even the failure cannot be saved, the record stays unfinished and the sentence is kept
    // as a note under the run's identifier. When the record could be saved, no note may remain.
    if (lockLasts) {
      EXPECT_FALSE(runs[0]->finishedAt().has_value());
      EXPECT_EQ(RunFailureNotes::all(), (std::map<std::string, std::string>{{runID.string(), sentence}}));
    } else {
      EXPECT_TRUE(runs[0]->finishedAt().has_value());
      EXPECT_EQ(runs[0]->errorText(), sentence);
      EXPECT_TRUE(RunFailureNotes::all().empty());
    }
    worker.reset();
  }
  // A fresh set of defaults replaces the one that now holds a note, so the note does not reach
  // later tests.
  UserDefaults::setStandard(std::make_shared<InMemoryUserDefaults>());
}

// Another connection can hold the store for seconds while a failed run's record is saved; a
// Stop or a quit, which take the run's result lock on the main thread, never wait for it,
// and the record is still written.
TEST_F(ScoringLoopTest, AStopOrAQuitNeverWaitsForTheSaveOfAFailedRunsRecord) {
  UserDefaults::setStandard(std::make_shared<InMemoryUserDefaults>());
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "a quit" : "a Stop");
    SetUp();
    addJob("A", "new", "text", 10);
    std::promise<void> saving;
    std::promise<void> release;
    int saves = 0;
    // The run record is saved, the next save fails, and the failure's record waits.
    clients.faults.beforeSave = [&saves, &saving, released = release.get_future().share()] {
      if (++saves == 2) throw std::runtime_error("database is locked.");
      if (saves == 3) {
        saving.set_value();
        released.wait();
      }
    };
    // The run goes to another thread because its third save blocks, and this thread has to be free
    // to stop or quit meanwhile.
    auto run = std::async(std::launch::async, [this] { return runOperation(request("backlog")); });
    // Waits until the failure's record is being saved. Without this the stop could arrive earlier
    // and the test would prove nothing about that save.
    saving.get_future().wait();
    // The helper receives the promise because the blocked save must be released by someone: the
    // get() on the next line would otherwise never return.
    EXPECT_FALSE(stopWaitsFor(quit, release)) << "it waited for the save";
    EXPECT_EQ(run.get().completion, Completion::failed);
    const auto runs = storedRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0]->finishedAt().has_value());
    EXPECT_NE(runs[0]->errorText().find("database is locked."), std::string::npos) << runs[0]->errorText();
    EXPECT_TRUE(RunFailureNotes::all().empty());
    worker.reset();
  }
  UserDefaults::setStandard(std::make_shared<InMemoryUserDefaults>());
}

TEST_F(ScoringLoopTest, AStoredScoreResetsTheFailureStreak) {
  for (int i = 0; i < 9; ++i) addJob("P" + std::to_string(i), "new", "text", 60 - i);
  for (int i = 0; i < 9; ++i) {
    // P4 is left to the default reply of 80, which splits the failures into two rows of four.
    // Without the reset, P5 would be the fifth failure and end the loop with 5 errors, not 8.
    if (i != 4) agent.on("P" + std::to_string(i), [](int) -> ScoreReply { fail("nope"); });
  }
  const auto outcome = runOperation(request("backlog"));
  EXPECT_EQ(outcome.scored, 1);
  EXPECT_EQ(outcome.errors.size(), 8u);
  EXPECT_EQ(worker->finalProgress()->detail, "8 postings could not be scored. Try again from the Jobs menu.");
}

TEST_F(ScoringLoopTest, UsageLimitsPauseAndMissingAgentsStop) {
  struct Case {
    std::string name;
    std::function<ScoreReply(int)> answer;
    // An empty Instant marks a limit that names no time, for which the loop has to choose the end
    // of the pause itself.
    std::optional<Instant> resumesAt;  // none: no pause event expected
  };
  const auto reset = instant::fromSecondsSince1970(1'900'000'000);
  const std::vector<Case> cases{
      {"limit with a time",
       [=](int) -> ScoreReply { throw AgentRunner::Failure::rateLimited(AgentEngine::claude, "limit", reset); }, reset},
      {"limit without a time",
       [](int) -> ScoreReply { throw AgentRunner::Failure::rateLimited(AgentEngine::claude, "limit", std::nullopt); },
       Instant{}},
      {"not installed", [](int) -> ScoreReply { throw AgentRunner::Failure::notInstalled(AgentEngine::claude); },
       std::nullopt},
      {"signed out",
       [](int) -> ScoreReply { throw AgentRunner::Failure::authenticationFailed(AgentEngine::claude, "login"); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store, and SetUp also clears the scripted agent, so neither calls nor
    // answers leak from the case before.
    TearDown();
    SetUp();
    addJob("First", "new", "text", 10);
    addJob("Second", "new", "text", 5);
    agent.on("First", c.answer);
    const auto outcome = runOperation(request("backlog"));

    EXPECT_EQ(agent.calls(), std::vector<std::string>{"First"}) << "one try, nothing after it";
    ASSERT_EQ(outcome.errors.size(), 1u);
    const auto& text = outcome.errors[0];
    // The failure's sentence, ended once, then the count.
    const auto& detail = worker->finalProgress()->detail;
    EXPECT_TRUE(detail.starts_with(text)) << detail;
    // "First" failed without being scored and "Second" was not tried, so both are counted.
    EXPECT_TRUE(detail.ends_with(". 2 still to score.")) << detail;
    EXPECT_EQ(detail.find(".."), std::string::npos) << detail;
    const auto events = sink.events();
    std::vector<std::string> order;
    std::optional<Instant> pausedUntil;
    for (const auto& event : events) {
      // Undated ScoringResumes events are skipped, because only a dated one is a pause. Errors
      // marked ifEmpty are skipped below for a similar reason: the test follows only the error
      // that stops the loop.
      if (auto resumes = std::get_if<ScrapeProgressSink::ScoringResumes>(&event); resumes && resumes->date) {
        order.push_back("resumes");
        pausedUntil = resumes->date;
      }
      if (auto error = std::get_if<ScrapeProgressSink::Error>(&event); error && !error->ifEmpty) order.push_back("error");
    }
    if (c.resumesAt) {
      // The pause must be announced before the error, so whoever handles the error already knows
      // when scoring resumes.
      EXPECT_EQ(order, (std::vector<std::string>{"resumes", "error"}));
      if (*c.resumesAt == Instant{}) {
        // With no time given, the pause lasts 1800 seconds, half an hour, from the run clock's
        // current time.
        EXPECT_EQ(pausedUntil, clock->date() + std::chrono::seconds(1800));
      } else {
        EXPECT_EQ(pausedUntil, c.resumesAt);
      }
    } else {
      EXPECT_EQ(order, std::vector<std::string>{"error"});
    }
  }
}

TEST_F(ScoringLoopTest, NoCompleteProfileScoresNothing) {
  addJob("Waiting");
  input.profile = ProfileInput{"s", "fp", false, true};
  makeWorker();
  on([&] {
    ScrapeProgressState progress;
    ScrapeWorker::Outcome outcome;
    auto run = std::make_shared<ScrapeRun>();
    // The loop is called directly, without the operation around it, to show that the profile check
    // itself refuses and reports through the outcome and the phase.
    worker->scorePending(AgentEngine::claude, "", progress, *run, outcome);
    EXPECT_EQ(outcome.errors, std::vector<std::string>{ScrapeWorker::noProfileScoringText});
    EXPECT_EQ(progress.scored, 0);
    EXPECT_EQ(progress.phase("score")->state, ScrapeProgressState::PhaseState::failed);
  });
  EXPECT_TRUE(agent.calls().empty());
  // The refusal comes before any event is sent, so the sink stays empty.
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(ScoringLoopTest, AStopDuringAnAgentCallKeepsWhatWasScored) {
  addJob("One", "new", "text", 30);
  addJob("Two", "new", "text", 20);
  addJob("Three", "new", "text", 10);
  clients.score = [this](const ScoringRequest& request, std::stop_token stop) -> ScoreReply {
    if (request.posting.title == "One") return replyWithOverall(80);
    // The user stops: the coordinator requests cancellation and cancels the task.
    cancellation->request();
    // Both signals are given: the request is what the worker can check between steps, and the stop
    // token is what makes the running agent call give way with a CancellationError.
    task.request_stop();
    if (stop.stop_requested()) throw CancellationError();
    return replyWithOverall(80);
  };
  const auto outcome = runOperation(request("backlog"));
  EXPECT_EQ(outcome.completion, Completion::cancelled);
  EXPECT_EQ(outcome.scored, 1);
  // The interrupted posting adds no error of its own and keeps its status, so a stop is not
  // treated as a failed try.
  EXPECT_EQ(outcome.errors, std::vector<std::string>{ScrapeWorker::stoppedByYouText});
  EXPECT_EQ(storedJob("One")->status(), "scored");
  EXPECT_EQ(storedJob("Two")->status(), "new");
  EXPECT_TRUE(worker->finalProgress()->isCancelled);
  EXPECT_EQ(worker->finalProgress()->detail, "Stopped. Saved jobs and scores are preserved.");
}

TEST_F(ScoringLoopTest, RevokedResultsDropAReplyThatArrivesLate) {
  addJob("Late");
  clients.score = [this](const ScoringRequest&, std::stop_token) {
    // Revoking is stronger than a request to stop: the reply comes back normally, yet neither
    // score nor status may be written.
    cancellation->revokeResults();  // the app quits while the agent works
    return replyWithOverall(80);
  };
  const auto outcome = runOperation(request("backlog"));
  EXPECT_EQ(outcome.completion, Completion::cancelled);
  EXPECT_EQ(storedJob("Late")->status(), "new");
  EXPECT_FALSE(storedJob("Late")->score());
}

TEST_F(ScoringLoopTest, ScoresAreSavedInBatches) {
  // Time stands still, so only the count closes batches (trailing saves never come due).
  clock = std::make_shared<ManualRunClock>(false);
  for (int i = 0; i < 60; ++i) addJob("P" + std::to_string(i), "new", "text", 100 - i);
  const auto outcome = runOperation(request("backlog"));
  EXPECT_EQ(outcome.scored, 60);
  // The last ten scores do not fill a batch of 25, so they are stored only by the save at the
  // loop's end.
  EXPECT_EQ(worker->committer().saves, 5) << "prepare, the 25th and 50th score, the loop's end and completion";
  EXPECT_EQ(worker->metrics().saves, 5);
  EXPECT_EQ(worker->metrics().mainThreadSaves, 0);
}

TEST_F(ScoringLoopTest, ATrailingSaveComesDueWhileTheAgentIsStillWorking) {
  clock = std::make_shared<ManualRunClock>(false);
  addJob("First", "new", "text", 20);
  addJob("Second", "new", "text", 10);
  std::atomic<bool> savedMeanwhile{false};
  agent.on("Second", [&](int) {
    // The first score's save was put off; its trailing save must not wait for this call.
    EXPECT_TRUE(clock->awaitSleepers(1));
    clock->advance(250ms);
    // Polls the store for at most 6000 times 5 ms, about 30 seconds of real time, so a missing
    // save fails the test and does not hang it.
    for (int i = 0; i < 6000 && !savedMeanwhile; ++i) {
      savedMeanwhile = storedJob("First")->status() == "scored";
      if (!savedMeanwhile) std::this_thread::sleep_for(5ms);
    }
    return replyWithOverall(80);
  });
  const auto outcome = runOperation(request("backlog"));
  EXPECT_EQ(outcome.scored, 2);
  EXPECT_TRUE(savedMeanwhile);
}

// ---- rescore and single ----

class RescoreTest : public ScoringLoopTest {
 protected:
  // Stores a posting with a score of 50, a value none of the agent's replies here use, so an
  // overwritten score can be told from an untouched one. A missing fingerprint and an empty one
  // are distinct inputs.
  std::shared_ptr<Job> addScored(const std::string& title, std::optional<std::string> fingerprint, int ageMinutes) {
    auto job = addJob(title, "scored", "text", ageMinutes);
    auto score = std::make_shared<Score>();
    score->setOverall(50);
    score->setProfileFingerprint(std::move(fingerprint));
    seedContext->insert(score);
    score->setJob(job);
    seedContext->save();
    return job;
  }
};

TEST_F(RescoreTest, SelectsScoresMadeAgainstAnotherProfile) {
  addScored("Old profile", "fp-0", 30);
  addScored("No fingerprint", std::nullopt, 20);
  addScored("Empty fingerprint", "", 10);
  addScored("Current", "fp-1", 5);
  // 60 * 24 * 10 minutes are ten days, outside the seven-day window used first.
  addScored("Too old", "fp-0", 60 * 24 * 10);
  makeWorker();
  const auto titles = on([&] {
    std::vector<std::string> out;
    for (const auto& id : worker->outdatedScoreIDs(std::string("fp-1"), 7, 50, instant::now())) {
      out.push_back(worker->readJob(id)->title());
    }
    // Without a current fingerprint nothing can be called outdated, so an empty or absent one
    // selects nothing and does not select everything.
    EXPECT_TRUE(worker->outdatedScoreIDs(std::string(""), 7, 50, instant::now()).empty());
    EXPECT_TRUE(worker->outdatedScoreIDs(std::nullopt, 7, 50, instant::now()).empty());
    EXPECT_TRUE(worker->outdatedScoreIDs(std::string("fp-1"), 7, 0, instant::now()).empty());
    // Zero means different things in the two numbers: as a count it selects nothing, as a number
    // of days it lifts the age limit. That adds "Too old" to the three others, while "Current"
    // stays out.
    EXPECT_EQ(worker->outdatedScoreIDs(std::string("fp-1"), 0, 50, instant::now()).size(), 4u);
    EXPECT_EQ(worker->outdatedScoreIDs(std::string("fp-1"), 0, 2, instant::now()).size(), 2u);
    return out;
  });
  EXPECT_EQ(titles, (std::vector<std::string>{"Old profile", "No fingerprint", "Empty fingerprint"}));
}

TEST_F(RescoreTest, EachPostingGetsOneTryAndKeepsItsOneScore) {
  addScored("A", "fp-0", 30);
  addScored("B", "fp-0", 20);
  addScored("C", "fp-0", 10);
  agent.on("B", [](int) -> ScoreReply { fail("bad"); });
  agent.on("C", [](int) { return replyWithOverall(91); });
  auto r = request("rescore");
  const auto outcome = runOperation(r);
  EXPECT_EQ(outcome.completion, Completion::completed);
  EXPECT_EQ(outcome.scored, 2);
  // Rescoring puts only the title before the failure, unlike the backlog, which begins with
  // "Scoring".
  EXPECT_EQ(outcome.errors,
            std::vector<std::string>{"B: " + std::string(AgentRunner::Failure::failed(AgentEngine::claude, "bad").what())});
  EXPECT_TRUE(clock->waits().empty()) << "rescoring never waits";
  const auto c = storedJob("C");
  EXPECT_EQ(c->score()->overall(), 91);
  EXPECT_EQ(c->score()->profileFingerprint(), "fp-1");
  // A failed try leaves the old score and its fingerprint alone, so the posting still counts as
  // outdated and can be selected again.
  EXPECT_EQ(storedJob("B")->score()->profileFingerprint(), "fp-0");
  ModelContext context(container->core());
  EXPECT_EQ(context.fetch<Score>().size(), 3u) << "scores are updated in place";
}

TEST_F(RescoreTest, AUsageLimitDoesNotPauseRescoring) {
  addScored("A", "fp-0", 30);
  addScored("B", "fp-0", 20);
  clients.score = [](const ScoringRequest&, std::stop_token) -> ScoreReply {
    throw AgentRunner::Failure::rateLimited(AgentEngine::claude, "limit", std::nullopt);
  };
  const auto outcome = runOperation(request("rescore"));
  EXPECT_EQ(outcome.completion, Completion::completed);
  EXPECT_EQ(outcome.scored, 0);
  // One error for each posting shows that the second was tried after the limit, where the backlog
  // loop would have stopped at the first.
  EXPECT_EQ(outcome.errors.size(), 2u);
  EXPECT_TRUE(sink.all<ScrapeProgressSink::ScoringResumes>().empty());
  EXPECT_EQ(sink.errors(), std::vector<std::string>{outcome.errors[0] + " [ifEmpty]"});
}

TEST_F(RescoreTest, AStopBetweenPostingsAddsOneStopLine) {
  addScored("A", "fp-0", 30);
  addScored("B", "fp-0", 20);
  clients.score = [this](const ScoringRequest&, std::stop_token) {
    cancellation->request();  // the reply still arrives and is written
    return replyWithOverall(70);
  };
  const auto outcome = runOperation(request("rescore"));
  EXPECT_EQ(outcome.completion, Completion::cancelled);
  // The stop is noticed before B is started: A's finished reply counts, and B adds neither a score
  // nor an error.
  EXPECT_EQ(outcome.scored, 1);
  EXPECT_EQ(outcome.errors, std::vector<std::string>{ScrapeWorker::rescoreStoppedText});
}

TEST_F(RescoreTest, SingleScoringFailsOnAnyAgentFailure) {
  auto job = addJob("Picked", "new", "text");
  agent.on("Picked", [](int) -> ScoreReply { throw AgentRunner::Failure::notInstalled(AgentEngine::claude); });
  auto r = request("single");
  r.jobID = job->persistentModelID();
  const auto outcome = runOperation(r);
  EXPECT_EQ(outcome.completion, Completion::failed);
  // The single operation reports the agent's sentence as it is, without the posting's title, and
  // fails as a whole where a rescore would complete.
  EXPECT_EQ(outcome.errors.back(), AgentRunner::Failure::notInstalled(AgentEngine::claude).what());
  EXPECT_EQ(storedJob("Picked")->status(), "new");

  // Starting over also clears the scripted failure, so the same title now gets the default reply.
  TearDown();
  SetUp();
  job = addJob("Picked", "new", "text");
  // The request is reused, but the posting was created anew in a fresh store, so its identifier
  // has to be set again.
  r.jobID = job->persistentModelID();
  const auto scored = runOperation(r);
  EXPECT_EQ(scored.completion, Completion::completed);
  EXPECT_EQ(scored.scored, 1);
  EXPECT_EQ(storedJob("Picked")->status(), "scored");
  EXPECT_EQ(storedRuns().front()->kind(), "single");
}

}  // namespace
