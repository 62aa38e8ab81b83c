/*
 * These tests call MCPService tools by name with JSON text and compare the replies word for word.
 * A test sets values on a FakeSource and calls a tool; the service turns the arguments into a
 * source call, and the source records what it got and answers through the reply callback, which
 * fulfils a promise the test waits on. Source settings have to be in place before the call that
 * should see them. Later tests hold answers back to check overlapping calls and lifetime. The last
 * ones send JSON-RPC bodies through a server and transport with the service attached.
 */
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "KorvaniKit/MCP/MCPService.h"
#include "KorvaniKit/MCP/MCPTools.h"

namespace {

using namespace korvani;
using json::Json;
using mcp::CallToolResult;

// Both constants are dereferenced without a check, so their texts have to stay parseable; an edit
// that breaks one is undefined behaviour during static initialisation, before a test can report
// it.
const UUID kId = *UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
// The same id as kId in lower case. Tests send this form and expect the upper-case one in replies,
// which shows that ids are parsed and written anew rather than echoed.
const char* const kIdLower = "0f8fad5b-d9cb-469f-a165-70867728950e";
const Instant kWhen = *instant::parseISO8601("2025-01-31T09:30:00Z");

// A data source over plain values. It records each operation with its arguments and
// answers with the configured value or failure, at once or when the test releases it.
class FakeSource final : public MCPDataSource {
 public:
  // All three facts true means setup is complete: get_setup_status then reports 3 of 3 steps and
  // names no blocker.
  SetupProgress::Facts facts{true, true, true};
  std::vector<MCPMatchSummary> matches;
  MCPMatchDetail detail;
  std::vector<MCPSearch> searches;
  // The update_search reply checked below shows which value is which: 25 is radiusKm, 14 is
  // maxAgeDays, the empty braces are portals, true is isEnabled and 20 is resultLimit.
  MCPSearch search{kId, "Rust", {"rust"}, {{"Berlin", 25}}, 14, {}, true, 20, kWhen};
  // A run that has not finished. The overlap test looks for its "isFinished":false and the
  // in-flight test for its id, so changing either value here breaks them.
  MCPRunStatus runStatus{kId, false, false, kWhen, std::nullopt, {}, 1, 0, 0, std::nullopt, {}, {}};
  MCPRescoreStatus rescore{3, std::nullopt, std::nullopt};
  ProfileDraft profileDraft;

  std::exception_ptr failure;  // answered as the failure when set
  // Has an effect only while failure is set, since answer() tests both together.
  bool throwInstead = false;   // throw it from the call instead of answering
  // Like failure and throwInstead, this is read in answer() without the mutex. Change it only when
  // no call is still on its way to the source, for example after pendingCount() has shown that the
  // earlier calls arrived.
  bool defer = false;          // keep answers until release()

  // What the service passed.
  std::optional<MatchFilter> filter;
  // -1 marks "not called yet". The clamp test shows limits passed on as 1 to 200 and negative
  // windows raised to 0, so -1 cannot be mistaken for a clamped value.
  std::int64_t limit = -1, withinDays = -1;
  std::string key;
  // Two levels tell two cases apart: the outer optional is empty until a call with an id parameter
  // arrives, while a set outer with an empty inner means run_search came without a uuid.
  std::optional<std::optional<UUID>> uuid;
  // Optional, so that a draft with all its fields absent differs from no draft having been passed.
  std::optional<MCPSearchDraft> draft;
  std::optional<MCPProfilePatch> patch;

  std::vector<std::string> calls() {
    // The copy is made under the lock because the source may be called from a thread other than
    // the test's.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Delivers the kept answers from another thread, as the app's main thread would.
  void release() {
    // The answers are moved out under the lock and delivered without it. A reply that led to
    // another source call would otherwise lock the non-recursive mutex_ a second time on the same
    // thread.
    std::vector<std::function<void()>> pending;
    {
      std::lock_guard lock(mutex_);
      pending.swap(pending_);
    }
    // The join means that all kept replies have been called by the time release() returns. Tests
    // still wait on their futures for the finished result.
    std::thread([pending] {
      for (const auto& deliver : pending) deliver();
    }).join();
  }
  // Tests poll this to learn that a call has reached the source, because start() can return before
  // that happens.
  std::size_t pendingCount() {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

  void setupFacts(Reply<SetupProgress::Facts> reply) override { answer("setupFacts", reply, facts); }
  void listMatches(MatchFilter f, std::int64_t l, Reply<std::vector<MCPMatchSummary>> reply) override {
    // Arguments are stored before answer() runs, here and in the other overrides. answer() may
    // fulfil the test's promise at once, and the test then reads these fields without a lock,
    // relying on the writes having come first.
    filter = f;
    limit = l;
    answer("listMatches", reply, matches);
  }
  void match(std::string k, Reply<MCPMatchDetail> reply) override {
    key = k;
    answer("match", reply, detail);
  }
  void listSearches(Reply<std::vector<MCPSearch>> reply) override { answer("listSearches", reply, searches); }
  void createSearch(MCPSearchDraft d, Reply<MCPSearch> reply) override {
    draft = d;
    answer("createSearch", reply, search);
  }
  void updateSearch(UUID u, MCPSearchDraft d, Reply<MCPSearch> reply) override {
    uuid = u;
    draft = d;
    answer("updateSearch", reply, search);
  }
  void deleteSearch(UUID u, Reply<std::monostate> reply) override {
    uuid = u;
    answer("deleteSearch", reply, std::monostate{});
  }
  void runSearch(std::optional<UUID> u, Reply<MCPRunStatus> reply) override {
    // Even an empty u fills the outer optional: assigning an optional<UUID> here stores it as the
    // value, so *uuid is then an empty optional.
    uuid = u;
    answer("runSearch", reply, runStatus);
  }
  void run(UUID u, Reply<MCPRunStatus> reply) override {
    uuid = u;
    answer("run", reply, runStatus);
  }
  void rescoreOutdated(std::int64_t days, std::int64_t l, Reply<MCPRescoreStatus> reply) override {
    withinDays = days;
    limit = l;
    answer("rescoreOutdated", reply, rescore);
  }
  void profile(Reply<ProfileDraft> reply) override { answer("profile", reply, profileDraft); }
  void updateProfile(MCPProfilePatch p, Reply<ProfileDraft> reply) override {
    patch = p;
    // The answer is the patch laid over profileDraft, so fields the patch leaves out come back
    // with the draft's values. That is why a patch of summary and dealBreakers still returns the
    // name "Ada".
    answer("updateProfile", reply, p.applied(profileDraft));
  }

 private:
  void record(const std::string& name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
  }

  // The shared path behind the overrides. T has to be the payload type of the reply, so
  // deleteSearch passes std::monostate where there is nothing to return.
  template <typename T>
  void answer(const std::string& name, Reply<T> reply, T value) {
    // Recorded before anything else, so calls that throw or are held back count too. The check
    // that bad arguments reach no source operation depends on this.
    record(name);
    // Leaves without calling the reply, like a source that fails before it can answer. The service
    // has to turn the exception into a result itself.
    if (failure && throwInstead) std::rethrow_exception(failure);
    // Value and failure are captured by copy, so an answer kept for later holds what was
    // configured at the time of the call, even if the test changes the fields before release().
    auto deliver = [reply, value, error = failure] {
      reply(error ? MCPOutcome<T>::failure(error) : MCPOutcome<T>(value));
    };
    if (defer) {
      std::lock_guard lock(mutex_);
      pending_.push_back(deliver);
    } else {
      // Called with the mutex free, for the same reason as in release().
      deliver();
    }
  }

  // Guards calls_ and pending_ only. The public fields are unguarded and rely on the test touching
  // them while no call is using them.
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::function<void()>> pending_;
};

class MCPServiceTest : public ::testing::Test {
 protected:
  using Future = std::future<CallToolResult>;

  // Takes arguments as JSON text. Leaving them out sends no arguments at all, which is a different
  // input from "{}", though the service reads both as an empty object.
  Future start(const std::string& name, std::optional<std::string> arguments = std::nullopt) {
    // Shared with the callback because the answer can arrive after start() has returned. A promise
    // takes one value, so a second answer to the same call would throw std::future_error.
    auto promise = std::make_shared<std::promise<CallToolResult>>();
    auto future = promise->get_future();
    std::optional<Json> parsed;
    if (arguments) parsed = Json::parse(*arguments);
    service->call(name, parsed, [promise](CallToolResult result) { promise->set_value(std::move(result)); });
    return future;
  }

  static CallToolResult wait(Future& future) {
    // The time limit turns a missing answer into a test failure instead of a hang. get() below
    // empties the future, so each future can be waited on once.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return CallToolResult::failure("no answer");
    }
    return future.get();
  }

  CallToolResult call(const std::string& name, std::optional<std::string> arguments = std::nullopt) {
    auto future = start(name, std::move(arguments));
    return wait(future);
  }

  // The one text item of a successful reply.
  static std::string success(const CallToolResult& result) {
    // Success means that isError is absent, not false; the served reply further down accordingly
    // has no such key.
    EXPECT_FALSE(result.isError.has_value());
    EXPECT_EQ(result.content.size(), 1u);
    EXPECT_FALSE(result.structuredContent.has_value());
    // The checks above do not stop the test, so an empty content list has to be handled before the
    // first item is read.
    return result.content.empty() ? "" : result.content[0].text;
  }
  // The one text item of a failure.
  static std::string failure(const CallToolResult& result) {
    // An absent isError also fails here, since an empty optional does not equal true.
    EXPECT_EQ(result.isError, true);
    EXPECT_EQ(result.content.size(), 1u);
    return result.content.empty() ? "" : result.content[0].text;
  }

  // GoogleTest builds a new fixture for each test, so recorded calls and settings do not carry
  // over. source has to stay declared before service, because members are initialised in that
  // order and service is made from it.
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<MCPService> service = MCPService::make(source);
};

// ---- arguments, defaults and clamps ----

TEST_F(MCPServiceTest, ListMatchesWithoutArgumentsUsesTheDefaultFilterAndLimit) {
  source->matches = {MCPMatchSummary{"k1", "Dev", "Acme", "Berlin", "https://jobs.example/a/1", "board", "2025-01-02",
                                     std::nullopt, kWhen, "scored", 77, "Strong Fit", false}};
  const auto text = success(call("list_matches"));
  // Keys come out in alphabetical order, and the summary's one empty optional adds no key at all
  // rather than a null.
  EXPECT_EQ(text,
            R"([{"band":"Strong Fit","company":"Acme","firstSeen":"2025-01-31T09:30:00Z","isScoreStale":false,"key":"k1",)"
            R"("location":"Berlin","overall":77,"portal":"board","postedDate":"2025-01-02","status":"scored",)"
            R"("title":"Dev","url":"https://jobs.example/a/1"}])");
  // Asserted because the dereference below would be undefined on an empty optional.
  ASSERT_TRUE(source->filter);
  // Setting the fields here keeps the expectation apart from MatchFilter's own defaults, except
  // for places and portals, which stay as constructed.
  MatchFilter expected;
  expected.sort = MatchFilter::Sort::score;
  expected.isAscending = false;
  expected.showsClosed = true;
  expected.showsGateFailures = false;
  expected.showsUnreachable = true;
  expected.minimumScore = 0;
  expected.foundWithinDays = 0;
  EXPECT_EQ(*source->filter, expected);
  EXPECT_EQ(source->limit, 50);
}

TEST_F(MCPServiceTest, ListMatchesPassesItsArgumentsAndIgnoresOthers) {
  success(call("list_matches", R"({"minimumScore":-4,"foundWithinDays":400,"places":["Berlin","Berlin","Rome"],)"
                               R"("portals":["b"],"showsClosed":false,"showsGateFailures":true,"limit":null,)"
                               R"("sort":"company","isAscending":true,"showsUnreachable":false})"));
  ASSERT_TRUE(source->filter);
  EXPECT_EQ(source->filter->minimumScore, -4);  // no range check
  EXPECT_EQ(source->filter->foundWithinDays, 400);
  // The list arrives as a set, so the second "Berlin" disappears.
  EXPECT_EQ(source->filter->places, (std::set<std::string>{"Berlin", "Rome"}));
  EXPECT_EQ(source->filter->portals, (std::set<std::string>{"b"}));
  EXPECT_FALSE(source->filter->showsClosed);
  EXPECT_TRUE(source->filter->showsGateFailures);
  // Not the client's to change.
  EXPECT_EQ(source->filter->sort, MatchFilter::Sort::score);
  EXPECT_FALSE(source->filter->isAscending);
  EXPECT_TRUE(source->filter->showsUnreachable);
  // The request sent "limit":null, which counts as absent and gives the default of 50 rather than
  // an error.
  EXPECT_EQ(source->limit, 50);
}

TEST_F(MCPServiceTest, LimitsAndWindowsAreClamped) {
  // Pairs of value sent and value passed on, for a range of 1 to 200. 0 and -5 rise to 1, 201 and
  // 10000 drop to 200, and both bounds go through unchanged.
  const std::pair<const char*, std::int64_t> limits[] = {{"0", 1},    {"-5", 1},    {"1", 1},     {"37", 37},
                                                         {"200", 200}, {"201", 200}, {"10000", 200}};
  for (const auto& [sent, passed] : limits) {
    success(call("list_matches", std::string(R"({"limit":)") + sent + "}"));
    EXPECT_EQ(source->limit, passed) << "list_matches " << sent;
    success(call("rescore_matches", std::string(R"({"limit":)") + sent + "}"));
    EXPECT_EQ(source->limit, passed) << "rescore_matches " << sent;
    EXPECT_EQ(source->withinDays, 7);
  }
  // Windows are raised to 0 at the bottom, and 365 passes unchanged. 0 is kept as a real value,
  // while null falls back to the default of 7.
  const std::pair<const char*, std::int64_t> windows[] = {{"-3", 0}, {"0", 0}, {"365", 365}, {"null", 7}};
  for (const auto& [sent, passed] : windows) {
    success(call("rescore_matches", std::string(R"({"withinDays":)") + sent + "}"));
    EXPECT_EQ(source->withinDays, passed) << sent;
    EXPECT_EQ(source->limit, 50);
  }
}

TEST_F(MCPServiceTest, UnusableArgumentsFailBeforeTheSourceIsCalled) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* text;
  };
  // The wording depends on what is wrong: an absent field is "Missing", null "needs" a type, and a
  // wrong type "should be" another. 2.5 and 99999999999999999999, which is beyond 64 bits, are
  // numbers that do not fit and "could not be read". An error inside a list names the element,
  // such as "Index 0", not the list. Blank titles and terms count as none, and a null profile
  // field as not sent.
  const Case cases[] = {
      {"get_match", "{}", "Missing argument \"key\"."},
      {"get_match", R"({"key":42})", "Argument \"key\" should be String."},
      {"get_match", R"({"key":null})", "Argument \"key\" needs a String."},
      {"list_matches", R"({"limit":"5"})", "Argument \"limit\" should be Int."},
      {"list_matches", R"({"limit":2.5})", "Could not read argument \"limit\"."},
      {"list_matches", R"({"limit":99999999999999999999})", "Could not read argument \"limit\"."},
      {"list_matches", R"({"places":[1]})", "Argument \"Index 0\" should be String."},
      {"list_matches", R"({"showsClosed":"yes"})", "Argument \"showsClosed\" should be Bool."},
      {"rescore_matches", R"({"withinDays":[]})", "Argument \"withinDays\" should be Int."},
      {"create_search", R"({"title":"T","terms":["x"],"places":[{"name":"Berlin"}]})", "Missing argument \"radiusKm\"."},
      {"create_search", R"({"title":"  \n","terms":["x"]})", "A new search needs a title."},
      {"create_search", R"({"terms":["x"]})", "A new search needs a title."},
      {"create_search", R"({"title":"T","terms":[" "]})", "A new search needs at least one term to look for."},
      {"delete_search", R"({"uuid":"abc"})", "\"abc\" is not a search id. Use the uuid from list_searches."},
      {"delete_search", "{}", "Missing argument \"uuid\"."},
      {"delete_search", R"({"uuid":"{0F8FAD5B-D9CB-469F-A165-70867728950E}"})",
       "\"{0F8FAD5B-D9CB-469F-A165-70867728950E}\" is not a search id. Use the uuid from list_searches."},
      {"update_search", R"({"title":5})", "Missing argument \"uuid\"."},
      // The uuid is judged before the other fields.
      {"update_search", R"({"uuid":"nope","title":5})", "\"nope\" is not a search id. Use the uuid from list_searches."},
      {"update_search", R"({"uuid":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":5})",
       "Argument \"title\" should be String."},
      {"run_search", R"({"uuid":""})", "\"\" is not a search id. Use the uuid from list_searches."},
      {"run_search", R"({"uuid":7})", "Argument \"uuid\" should be String."},
      {"get_run", R"({"id":"abc"})", "\"abc\" is not a run id. Use the id run_search returned."},
      {"get_run", R"({"id":" 0F8FAD5B-D9CB-469F-A165-70867728950E"})",
       "\" 0F8FAD5B-D9CB-469F-A165-70867728950E\" is not a run id. Use the id run_search returned."},
      {"update_profile", "{}", "Nothing to change. Send the fields you want to set; send a field as \"\" or [] to clear it."},
      {"update_profile", R"({"summary":null,"extra":1})",
       "Nothing to change. Send the fields you want to set; send a field as \"\" or [] to clear it."},
      {"update_profile", R"({"name":"A","languages":[{"name":"French"}]})", "Missing argument \"level\"."},
      {"update_profile", R"({"dealBreakers":"none"})", "Argument \"dealBreakers\" should be Array."},
      {"List_Matches", "{}", "Korvani has no tool called List_Matches."},
      {"", "{}", "Korvani has no tool called ."},
  };
  for (const auto& c : cases) {
    // Adds the tool and its arguments to a failure message, as all the rows share the one check
    // below.
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    EXPECT_EQ(failure(call(c.tool, std::string(c.arguments))), c.text);
  }
  // The source's call list grows over the whole loop, so this single check covers each row above.
  EXPECT_TRUE(source->calls().empty());
  // No arguments at all reads as an empty object.
  EXPECT_EQ(failure(call("get_match")), "Missing argument \"key\".");
}

TEST_F(MCPServiceTest, IdsAreAcceptedInEitherCaseAndAbsenceIsPassedOn) {
  const std::string lower = std::string(R"({"uuid":")") + kIdLower + "\"}";
  for (const char* tool : {"delete_search", "update_search", "run_search"}) {
    // Cleared before each call, so a value left by the previous tool cannot pass for this one's.
    source->uuid.reset();
    call(tool, lower);
    ASSERT_TRUE(source->uuid.has_value()) << tool;
    EXPECT_EQ(*source->uuid, kId) << tool;
  }
  source->uuid.reset();
  success(call("get_run", std::string(R"({"id":")") + kIdLower + "\"}"));
  EXPECT_EQ(*source->uuid, kId);

  for (const char* arguments : {"{}", R"({"uuid":null})"}) {
    source->uuid.reset();
    success(call("run_search", std::string(arguments)));
    ASSERT_TRUE(source->uuid.has_value());
    EXPECT_EQ(*source->uuid, std::nullopt) << arguments;
  }
}

TEST_F(MCPServiceTest, SearchToolsPassTheirDrafts) {
  // The reply is the fake's configured search whatever the draft holds, so it shows how a search
  // is written, not the effect of an update.
  EXPECT_EQ(success(call("update_search", std::string(R"({"uuid":")") + kIdLower + "\"}")),
            R"({"createdAt":"2025-01-31T09:30:00Z","isEnabled":true,"maxAgeDays":14,"places":[{"name":"Berlin","radiusKm":25}],)"
            R"("portals":[],"resultLimit":20,"terms":["rust"],"title":"Rust","uuid":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");
  // Unlike update_profile, which refuses a request that changes nothing, update_search hands an
  // empty draft on.
  EXPECT_EQ(source->draft, MCPSearchDraft{});  // every field absent, and still passed on

  success(call("update_search", std::string(R"({"uuid":")") + kIdLower + R"(","places":[],"isEnabled":false})"));
  MCPSearchDraft expected;
  // A present but empty list has to stay distinct from an absent one, since an update replaces the
  // whole list with what was sent.
  expected.places = std::vector<MCPPlace>{};
  expected.isEnabled = false;
  EXPECT_EQ(source->draft, expected);

  success(call("create_search", R"({"title":" Rust ","terms":["","rust"],"maxAgeDays":-1})"));
  ASSERT_TRUE(source->draft);
  // The service checks that title and terms are not all blank but passes them as sent: the spaces,
  // the empty first term and the negative age all reach the source.
  EXPECT_EQ(source->draft->title, " Rust ");
  EXPECT_EQ(source->draft->terms, (std::vector<std::string>{"", "rust"}));
  EXPECT_EQ(source->draft->maxAgeDays, -1);

  source->searches = {source->search};
  EXPECT_EQ(success(call("list_searches", R"({"anything":1})")).front(), '[');

  EXPECT_EQ(success(call("delete_search", std::string(R"({"uuid":")") + kIdLower + "\"}")),
            "Deleted. This cannot be undone.");
}

TEST_F(MCPServiceTest, ProfileToolsWriteTheWholeDraftAndPassPresentFields) {
  source->profileDraft.name = "Ada";
  source->profileDraft.languages = {ProfileDraft::Language("English", "C2")};
  // Empty texts and lists are written out as "" and [], unlike empty optionals, which are left out
  // of replies.
  EXPECT_EQ(success(call("get_profile", R"({"ignored":true})")),
            R"({"careerGoals":[],"certifications":[],"dealBreakers":[],"education":[],"email":"","experience":[],)"
            R"("headline":"","languages":[{"level":"C2","name":"English"}],"location":"","name":"Ada","phone":"",)"
            R"("primarySkills":[],"secondarySkills":[],"suggestedSearchTitles":[],"summary":""})");

  const auto text = success(call("update_profile", R"({"summary":"","dealBreakers":[]})"));
  ASSERT_TRUE(source->patch);
  // "" and [] are values that clear a field, so they reach the patch. null or absence leaves the
  // patch field unset, as with name below.
  EXPECT_EQ(source->patch->summary, "");
  EXPECT_EQ(source->patch->dealBreakers, std::vector<std::string>{});
  EXPECT_EQ(source->patch->name, std::nullopt);
  EXPECT_EQ(Json::parse(text)["name"], "Ada");
}

// ---- setup status ----

TEST_F(MCPServiceTest, SetupStatusFollowsTheSetupRules) {
  struct Case {
    SetupProgress::Facts facts;
    const char* reply;
  };
  // Steps count in order up to the first gap. {false, true, true} gives 0 finished steps although
  // two facts hold, and {true, false, true} gives 1. With no gap, blocker and blockingStep are
  // left out.
  const Case cases[] = {
      {{false, true, true},
       R"({"blocker":"the AI has not been tested yet — open Settings and test it","blockingStep":"AI","finishedSteps":0,"isReady":false,"totalSteps":3})"},
      {{true, false, true},
       R"({"blocker":"there is no profile yet — import a CV on the Profile page","blockingStep":"Your profile","finishedSteps":1,"isReady":false,"totalSteps":3})"},
      {{true, true, false},
       R"({"blocker":"there is no search to run yet","blockingStep":"First search","finishedSteps":2,"isReady":false,"totalSteps":3})"},
      {{true, true, true}, R"({"finishedSteps":3,"isReady":true,"totalSteps":3})"},
  };
  for (const auto& c : cases) {
    source->facts = c.facts;
    EXPECT_EQ(success(call("get_setup_status", R"({"junk":[1,2]})")), c.reply);
  }
  // One setupFacts call for each of the four cases and no other operation: the status is worked
  // out from the facts alone and asked for anew each time.
  EXPECT_EQ(source->calls(), std::vector<std::string>(4, "setupFacts"));
}

// ---- failures from the source ----

TEST_F(MCPServiceTest, SourceFailuresBecomeErrorResultsWithTheirTexts) {
  struct Case {
    std::exception_ptr error;
    const char* text;
  };
  // MCPFault values carry their own client texts, while another standard exception contributes its
  // what() text unchanged.
  const Case cases[] = {
      {std::make_exception_ptr(MCPFault::notSetUp("there is no search to run yet")),
       "Korvani is not ready: there is no search to run yet"},
      {std::make_exception_ptr(MCPFault::noSuchSearch(kId)), "No search with id 0F8FAD5B-D9CB-469F-A165-70867728950E."},
      {std::make_exception_ptr(MCPFault::busy()), "Korvani is busy building a profile or running another operation."},
      {std::make_exception_ptr(MCPFault::startupFailed("The agent is missing.")),
       "The operation could not start: The agent is missing."},
      {std::make_exception_ptr(std::runtime_error("The store could not be saved.")), "The store could not be saved."},
  };
  // Each failure is tried first as an answered outcome and then as an exception thrown from the
  // source call; both have to give the client the same text.
  for (const bool thrown : {false, true}) {
    source->throwInstead = thrown;
    for (const auto& c : cases) {
      source->failure = c.error;
      EXPECT_EQ(failure(call("run_search")), c.text) << thrown;
      EXPECT_EQ(failure(call("get_run", std::string(R"({"id":")") + kIdLower + "\"}")), c.text) << thrown;
      EXPECT_EQ(failure(call("get_setup_status")), c.text) << thrown;
    }
  }
}

// ---- replies ----

TEST_F(MCPServiceTest, NumbersThatAreNotFiniteFailTheCallInsteadOfWritingNull) {
  // The five values are id, title, state, fraction and eta, as the reply further down shows. JSON
  // cannot express infinity, so the call fails and names the path of the value.
  source->runStatus.phases = {{"score", "Scoring", "active", 0.5, std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(failure(call("run_search")),
            "The reply could not be written as JSON: the value of \"phases[0].eta\" is not a finite number.");
  source->runStatus.phases = {{"score", "Scoring", "active", std::nan(""), std::nullopt}};
  // Copies the status with its NaN into the rescore reply, so it has to follow the line above. The
  // error path grows to match: run.phases[0].fraction.
  source->rescore.run = source->runStatus;
  EXPECT_EQ(failure(call("rescore_matches")),
            "The reply could not be written as JSON: the value of \"run.phases[0].fraction\" is not a finite number.");

  // Finite numbers pass, and a whole double keeps its fraction: 12.0 is written as 12.0, not 12.
  source->runStatus.phases = {{"score", "Scoring", "active", 0.5, 12.0}};
  const auto text = success(call("run_search"));
  EXPECT_NE(text.find(R"("phases":[{"eta":12.0,"fraction":0.5,"id":"score","state":"active","title":"Scoring"}])"),
            std::string::npos)
      << text;
}

TEST_F(MCPServiceTest, RepliesAreCompactSortedAndKeepSlashesAndText) {
  source->detail.summary = MCPMatchSummary{"k", "Dev/Ops", "Ærø", "Zürich", "https://jobs.example/x?y=1", "b",
                                           std::nullopt, std::nullopt, kWhen, "new", std::nullopt, std::nullopt, false};
  // 0xFF cannot occur in UTF-8. The reply replaces it with U+FFFD, the bytes EF BF BD, instead of
  // failing. The length 9 is four letters, the newline, three letters and the bad byte.
  source->detail.description = std::string("line\nbad\xFF", 9);
  const auto text = success(call("get_match", R"({"key":"k"})"));
  EXPECT_EQ(text,
            "{\"description\":\"line\\nbad\xEF\xBF\xBD\",\"gaps\":[],\"strengths\":[],\"summary\":{\"company\":\"Ærø\","
            "\"firstSeen\":\"2025-01-31T09:30:00Z\",\"isScoreStale\":false,\"key\":\"k\",\"location\":\"Zürich\","
            "\"portal\":\"b\",\"status\":\"new\",\"title\":\"Dev/Ops\",\"url\":\"https://jobs.example/x?y=1\"}}");
  EXPECT_EQ(source->key, "k");
}

// ---- never blocking, overlapping calls ----

TEST_F(MCPServiceTest, CallsDoNotWaitForTheSourceAndMayOverlap) {
  source->defer = true;
  auto first = start("run_search");
  auto second = start("list_searches");
  // Both calls reached the source and nothing waits on this thread for the answers.
  for (int i = 0; i < 15000 && source->pendingCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The loop above polls for up to 15000 times 2 ms, about 30 seconds, and ends as soon as both
  // calls are held.
  ASSERT_EQ(source->pendingCount(), 2u);
  // A short wait that has to run out: the call has reached the source but must stay unanswered
  // until release().
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);

  // Meanwhile a call that needs nothing from the source is answered.
  source->defer = false;
  EXPECT_EQ(failure(call("nope")), "Korvani has no tool called nope.");

  source->release();
  // Waited on in the opposite order to the calls, so each answer has to find its own caller. The
  // list is empty because no searches were configured.
  EXPECT_EQ(success(wait(second)), "[]");
  EXPECT_NE(success(wait(first)).find("\"isFinished\":false"), std::string::npos);
}

TEST_F(MCPServiceTest, ACallInFlightOutlivesTheLastOutsideReference) {
  source->defer = true;
  auto pending = start("run_search");
  // The call has to reach the source before the reference is dropped, so that what follows tests
  // an answer arriving at a service that only the call keeps alive.
  for (int i = 0; i < 15000 && source->pendingCount() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  service.reset();  // the listener let go; the call still holds the service
  source->release();
  EXPECT_NE(success(wait(pending)).find("0F8FAD5B-D9CB-469F-A165-70867728950E"), std::string::npos);
}

// ---- server handlers ----

struct Served {
  // Holds the server and transport but not the service, so a test can let the service go and keep
  // posting.
  std::shared_ptr<mcp::Server> server;
  std::shared_ptr<mcp::StatelessHTTPTransport> transport;

  std::string post(const std::string& body) {
    auto promise = std::make_shared<std::promise<mcp::HTTPResponse>>();
    auto future = promise->get_future();
    transport->handleRequest({"POST", {}, body}, [promise](mcp::HTTPResponse r) { promise->set_value(std::move(r)); });
    // As in wait(), a lost answer becomes a comparison failure, not a hang. The promise is shared,
    // so a late response still has somewhere to go.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return "no answer";
    return future.get().body.value_or("");
  }
};

// Starts the server on its transport and then attaches the service's handlers. Requests are posted
// only once both are done.
Served serve(const std::shared_ptr<MCPService>& service, const std::string& version) {
  Served served{service->makeServer(version), mcp::StatelessHTTPTransport::make()};
  served.server->start(served.transport);
  service->attach(*served.server, version);
  return served;
}

TEST_F(MCPServiceTest, InitializeAnswersASupportedVersionAsAskedAndOthersWithTheLatest) {
  auto served = serve(service, "2.0");
  // Pairs of version asked for and version answered. The four known ones come back as sent; an
  // unknown one and an empty string both get 2025-11-25.
  const std::pair<const char*, const char*> cases[] = {{"2024-11-05", "2024-11-05"},
                                                       {"2025-03-26", "2025-03-26"},
                                                       {"2025-06-18", "2025-06-18"},
                                                       {"2025-11-25", "2025-11-25"},
                                                       {"2023-01-01", "2025-11-25"},
                                                       {"", "2025-11-25"}};
  for (const auto& [asked, answered] : cases) {
    // A second initialize on the same server is answered the same way.
    for (int round = 0; round < 2; ++round) {
      const auto reply = Json::parse(served.post(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize",)") +
                                                 R"("params":{"protocolVersion":")" + asked + R"("}})"));
      EXPECT_EQ(reply["result"]["protocolVersion"], answered) << asked;
      EXPECT_EQ(reply["result"]["serverInfo"], Json::parse(R"({"name":"korvani","version":"2.0"})"));
    }
  }
  // A version that is not a string is a protocol error with the JSON-RPC code for invalid params,
  // not a reason to fall back to the latest.
  EXPECT_EQ(served.post(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":20250326}})"),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Invalid params: \"protocolVersion\" must be a string."}})");
  EXPECT_EQ(served.server->info().name, "korvani");
  EXPECT_EQ(served.server->instructions(), MCPTools::instructions);
}

TEST_F(MCPServiceTest, ToolCallsThroughTheServerAndAfterTheServiceIsGone) {
  auto served = serve(service, "2.0");
  source->facts = {true, true, true};
  // The tool's JSON travels as a string inside the JSON-RPC reply, hence the escaped quotes.
  EXPECT_EQ(served.post(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_setup_status"}})"),
            R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"finishedSteps\":3,\"isReady\":true,\"totalSteps\":3}"}]}})");
  // A tool failure is a result, never a JSON-RPC error.
  EXPECT_EQ(served.post(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"x","arguments":{}}})"),
            R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"Korvani has no tool called x."}],"isError":true}})");

  // The service goes once the listener lets go and the calls in flight have ended.
  std::weak_ptr<MCPService> weak = service;
  service.reset();
  // Allows up to about 30 seconds, because a call that has already been answered may still hold
  // the service for a moment while it ends.
  for (int i = 0; i < 30000 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(weak.expired());
  // The attached handlers do not keep the service alive, and a tool call that finds it gone still
  // gets a normal result marked as an error.
  EXPECT_EQ(served.post(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"get_setup_status"}})"),
            R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"Korvani is shutting down."}],"isError":true}})");
  // The other handlers never needed the service.
  EXPECT_NE(served.post(R"({"jsonrpc":"2.0","id":6,"method":"tools/list"})").find("\"update_profile\""),
            std::string::npos);
  EXPECT_NE(served.post(R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"x"}})")
                .find("\"version\":\"2.0\""),
            std::string::npos);
}

}  // namespace
