/*
 * Checks the match list and single-match reads against a store in a temporary folder. The
 * fixture's helpers write through the container's main context and save; the reads then run on the
 * executor of the views object, with that object's own context, so an edit shows up in them once
 * it is saved. Expected results are either spelt out or computed by running the filter over all
 * stored postings, with the two lists of keys compared. The process-wide time zone and locale are
 * set before main, and a test that changes one puts it back for those that follow.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Store/Models.h"
#include "Korvani/Services/MCP/MCPMatchViews.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "Support/TemporaryFolder.h"

using namespace korvani;
using namespace std::chrono_literals;

namespace {

// The user of this program lives in Los Angeles (eight hours behind UTC in winter) and reads
// Thai with Thai digits and the Buddhist calendar: day texts must still be Gregorian, ASCII
// and the days the dates were read as, not the evening before in Los Angeles. Set before
// main, so before the day formatter is first made.
const bool userSettings = [] {
  // The default zone takes ownership of the object passed in, so nothing here deletes it.
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/Los_Angeles"));
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("th_TH@numbers=thai"), status);
  // A failed assertion cannot be reported this early, so the outcome is kept in the constant and
  // SetUp asserts it.
  return U_SUCCESS(status);
}();

// The text must be a valid ISO 8601 moment, because the parse result is dereferenced without a
// check.
Instant at(const char* text) { return *instant::parseISO8601(text); }

class MCPMatchViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion ends SetUp here, before a store is opened under the wrong locale.
    ASSERT_TRUE(userSettings);
    container = openModelContainer(folder / "views.store");
    views = std::make_unique<MCPMatchViews>(container);
  }

  // Writes go through this context. The reads under test use another one, so a change made here
  // needs a save before they can return it.
  ModelContext& context() { return container->mainContext(); }

  // The single skill is part of the prompt summary that the fingerprint is taken from; the
  // staleness test later changes it to make a score stale. The returned object stays attached to
  // the main context, so a test can edit it and save again.
  std::shared_ptr<Profile> addProfile(const std::string& name) {
    auto profile = std::make_shared<Profile>();
    profile->setName(name);
    profile->setPrimarySkills({"Python"});
    context().insert(profile);
    context().save();
    return profile;
  }

  // Computes the mark a score would get if it were made now, from the first stored profile. With
  // no profile it gives nullopt, which addJob stores as a score without a mark, so call addProfile
  // first when a current score is wanted.
  std::optional<std::string> fingerprint() {
    auto profiles = context().fetch<Profile>();
    if (profiles.empty()) return std::nullopt;
    return ScoreProvenance::fingerprint(profiles.front()->promptSummary());
  }

  // A posting; scored with `overall` when given, against `scoredFingerprint`.
  std::shared_ptr<Job> addJob(const std::string& key, std::optional<std::int64_t> overall,
                              std::optional<std::string> scoredFingerprint = std::nullopt,
                              const std::string& status = "", const std::string& band = "Good Fit") {
    // Title, company, link and description all derive from the key, so a test can tell from any of
    // them which posting it got back.
    auto job = std::make_shared<Job>(key, "Title " + key, "Company " + key, "https://jobs.example/" + key);
    job->setLocation("Aarhus");
    job->setPortal("jobindex");
    job->setRawDescription("About " + key);
    // One hour old by default; tests that examine the age window or the newest-first tie-break set
    // their own moment afterwards.
    job->setFirstSeen(instant::now() - 1h);
    if (overall) {
      auto score = std::make_shared<Score>();
      // The four part scores are offset by 1 to 4, so two swapped fields would show: an overall of
      // 82 gives 83, 84, 85 and 86.
      score->setTechnical(*overall + 1);
      score->setExperience(*overall + 2);
      score->setBehavioral(*overall + 3);
      score->setCareer(*overall + 4);
      score->setOverall(*overall);
      score->setBand(band);
      score->setLocationVerdict("PASS");
      score->setLanguageGate("FLAG");
      score->setStrengths({"SQL", "Python"});
      score->setGaps({"No Kubernetes"});
      score->setEngine("Claude Code");
      score->setScoredAt(at("2024-05-01T10:00:00Z"));
      score->setProfileFingerprint(std::move(scoredFingerprint));
      job->setScore(score);
      job->setStatus("scored");
    }
    // Runs after the scored branch, so an explicit status wins over "scored". This is how a
    // posting can have a score and still be skipped or expired.
    if (!status.empty()) job->setStatus(status);
    context().insert(job);
    context().save();
    return job;
  }

  // Runs the query on the executor that the views' context belongs to and blocks until it is done,
  // which is why the lambda may capture the arguments by reference. Pass `now` when the result is
  // compared with another reading of the clock; the default is taken afresh at each call.
  std::vector<MCPMatchSummary> list(const MatchFilter& filter, std::int64_t limit, Instant now = instant::now()) {
    return views->executor().run([&] { return mcpMatchesIn(views->context(), filter, limit, now); }).get();
  }
  // A fault thrown on the executor comes out of get() on the calling thread, so tests can catch
  // MCPFault around this call.
  MCPMatchDetail detail(const std::string& key) {
    return views->executor().run([&] { return mcpMatchIn(views->context(), key); }).get();
  }
  std::vector<std::string> keys(const std::vector<MCPMatchSummary>& summaries) {
    std::vector<std::string> out;
    for (const auto& s : summaries) out.push_back(s.key);
    return out;
  }
  // What the list was before it became a query: the filter over every whole posting.
  std::vector<std::string> reference(const MatchFilter& filter, std::int64_t limit, Instant now) {
    // A fresh context on the same container sees the saved postings, as the views do, and not the
    // main context's pending edits.
    ModelContext reading(*container);
    const auto kept = filter.apply(reading.fetch<Job>(), "", now);
    std::vector<std::string> out;
    for (const auto& job : kept) {
      // Tested before the key is added, so a limit of 0 gives an empty list.
      if (static_cast<std::int64_t>(out.size()) == limit) break;
      out.push_back(job->key());
    }
    return out;
  }

  // Members are destroyed in reverse order: the views go first, then the container, and the folder
  // with the store's file last. Keep the folder declared above the other two.
  korvani::testing::TemporaryFolder folder;
  std::shared_ptr<ModelContainer> container;
  std::unique_ptr<MCPMatchViews> views;
};

// ---- the records ----

TEST_F(MCPMatchViewsTest, AScoredPostingCarriesItsFieldsScoreAndDayTextsInBothViews) {
  addProfile("Ada");
  auto job = addJob("a", 82, fingerprint());
  job->setPostedDate(at("2024-03-11T00:00:00Z"));  // the 11th, read as that day's midnight UTC
  job->setDeadline(at("2024-03-31T00:00:00Z"));    // the 10th and the 30th in Los Angeles
  // addJob saved before the two dates were set, so they need a save of their own to reach the
  // views.
  context().save();

  const auto listed = list(MatchFilter{}, 50);
  ASSERT_EQ(listed.size(), 1u);
  const auto& s = listed[0];
  EXPECT_EQ(s.key, "a");
  EXPECT_EQ(s.title, "Title a");
  EXPECT_EQ(s.company, "Company a");
  EXPECT_EQ(s.location, "Aarhus");
  EXPECT_EQ(s.url, "https://jobs.example/a");
  EXPECT_EQ(s.portal, "jobindex");
  EXPECT_EQ(s.postedDate, "2024-03-11");
  EXPECT_EQ(s.deadline, "2024-03-31");
  EXPECT_EQ(s.firstSeen, job->firstSeen());
  EXPECT_EQ(s.status, "scored");
  EXPECT_EQ(s.overall, 82);
  EXPECT_EQ(s.band, "Good Fit");
  EXPECT_FALSE(s.isScoreStale);

  const auto d = detail("a");
  // The list entry was checked field by field above, so this one comparison covers the same fields
  // in the detail.
  EXPECT_EQ(d.summary, s);
  EXPECT_EQ(d.description, "About a");
  EXPECT_EQ(d.technical, 83);
  EXPECT_EQ(d.experience, 84);
  EXPECT_EQ(d.behavioral, 85);
  EXPECT_EQ(d.career, 86);
  EXPECT_EQ(d.locationVerdict, "PASS");
  EXPECT_EQ(d.languageGate, "FLAG");
  EXPECT_EQ(d.strengths, (std::vector<std::string>{"SQL", "Python"}));
  EXPECT_EQ(d.gaps, std::vector<std::string>{"No Kubernetes"});
  EXPECT_EQ(d.scoredAt, at("2024-05-01T10:00:00Z"));
  EXPECT_EQ(d.scoringModel, "Claude Code");
}

// A posted date and a deadline are days, stored as that day's midnight UTC (as a run reads
// them): get_match and list_matches give that day in every zone.
TEST_F(MCPMatchViewsTest, DayTextsAreTheGregorianAsciiDaysReadInEveryZone) {
  // At midnight UTC it is still the evening before in zones west of Greenwich, so a local reading
  // would turn 2024-01-01 into 2023-12-31. The set also has a leap day and 2024-03-10, when Los
  // Angeles moves its clocks forward.
  const char* days[] = {"2024-03-10", "2024-01-01", "2024-02-29", "2026-12-20", "2099-12-31"};
  addProfile("Ada");
  // An owned copy of the zone in force, needed because the loop below replaces the default.
  const std::unique_ptr<icu::TimeZone> before(icu::TimeZone::createDefault());
  // The program's own zone first: the first day written may set up what writes them all.
  for (const char* zone : {"America/Los_Angeles", "UTC", "Europe/Berlin", "America/New_York", "Pacific/Auckland"}) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
    for (const char* day : days) {
      SCOPED_TRACE(std::string(zone) + " " + day);
      // Zone and day together keep keys unique over the 25 postings, as in "UTC2024-03-10".
      const std::string key = std::string(zone) + day;
      auto job = addJob(key, 70, fingerprint());
      job->setPostedDate(at((std::string(day) + "T00:00:00Z").c_str()));
      job->setDeadline(at((std::string(day) + "T00:00:00Z").c_str()));
      context().save();
      const auto d = detail(key);
      EXPECT_EQ(d.summary.postedDate, day);
      EXPECT_EQ(d.summary.deadline, day);
    }
    // The list also holds the postings written under earlier zones, so their days are read again
    // under this one. It grows from 5 to 25 entries, well below the limit of 200.
    for (const auto& s : list(MatchFilter{}, 200)) {
      EXPECT_EQ(s.postedDate, s.key.substr(s.key.size() - 10)) << zone << " " << s.key;  // keys end with the day
    }
  }
  // setDefault copies the zone, so `before` keeps its own object to delete. The checks above are
  // non-fatal, so a mismatch still reaches this line and later tests run in the zone they expect.
  icu::TimeZone::setDefault(*before);
}

// A single match can be read by key whether or not it has a score, while the list leaves unscored
// postings out. Absent score values must come back as nullopt or empty lists, not as zeros or
// empty texts.
TEST_F(MCPMatchViewsTest, APostingNeverScoredIsReturnedWhateverItsStatusWithoutScoreFields) {
  addProfile("Ada");
  for (const std::string status : {"new", "skipped", "expired", "unreachable"}) {
    SCOPED_TRACE(status);
    addJob(status, std::nullopt, std::nullopt, status);
    const auto d = detail(status);
    EXPECT_EQ(d.summary.key, status);
    EXPECT_EQ(d.summary.status, status);
    EXPECT_EQ(d.summary.postedDate, std::nullopt);
    EXPECT_EQ(d.summary.deadline, std::nullopt);
    EXPECT_EQ(d.summary.overall, std::nullopt);
    EXPECT_EQ(d.summary.band, std::nullopt);
    EXPECT_FALSE(d.summary.isScoreStale);
    EXPECT_EQ(d.description, "About " + status);
    EXPECT_EQ(d.technical, std::nullopt);
    EXPECT_EQ(d.experience, std::nullopt);
    EXPECT_EQ(d.behavioral, std::nullopt);
    EXPECT_EQ(d.career, std::nullopt);
    EXPECT_EQ(d.locationVerdict, std::nullopt);
    EXPECT_EQ(d.languageGate, std::nullopt);
    EXPECT_TRUE(d.strengths.empty());
    EXPECT_TRUE(d.gaps.empty());
    EXPECT_EQ(d.scoredAt, std::nullopt);
    EXPECT_EQ(d.scoringModel, std::nullopt);
  }
  // None of them is scored, so the list shows none.
  EXPECT_TRUE(list(MatchFilter{}, 200).empty());
}

TEST_F(MCPMatchViewsTest, AnEmptyBandLeavesTheBandOutButKeepsTheOverallScore) {
  // The last two arguments are the status, left empty so that "scored" stands, and an empty band.
  addJob("plain", 55, std::nullopt, "", "");
  const auto d = detail("plain");
  EXPECT_EQ(d.summary.overall, 55);
  EXPECT_EQ(d.summary.band, std::nullopt);
  // In the JSON the band's name is missing altogether, rather than present with an empty or null
  // value.
  EXPECT_EQ(d.summary.toJson().contains("band"), false);
}

TEST_F(MCPMatchViewsTest, AKeyThatIsNotStoredIsNoSuchMatchWithThatKey) {
  addJob("stored", 60);
  // The lookup must be exact: a difference in case or one trailing space is a different key, and
  // the empty key gets the same fault as any other unknown one.
  for (const std::string key : {"missing", "", "STORED", "stored "}) {
    SCOPED_TRACE(key);
    try {
      detail(key);
      // Reached when the read returned normally, which would otherwise let the test pass without a
      // fault.
      ADD_FAILURE() << "no fault";
    } catch (const MCPFault& fault) {
      EXPECT_EQ(fault, MCPFault::noSuchMatch(key));
    }
  }
}

// ---- staleness ----

TEST_F(MCPMatchViewsTest, WithoutAProfileEveryScoredPostingIsStaleAndAnUnscoredOneIsNot) {
  // The mark's text does not matter here: with no stored profile there is nothing for it to match,
  // so the score counts as stale.
  addJob("scored", 80, "profile-v1:abc");
  addJob("unscored", std::nullopt);
  const auto listed = list(MatchFilter{}, 50);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].isScoreStale);
  EXPECT_FALSE(detail("unscored").summary.isScoreStale);
}

TEST_F(MCPMatchViewsTest, AProfileChangeMakesEarlierScoresStaleOnlyWhenItsPromptSummaryChanges) {
  auto profile = addProfile("Ada");
  // Three kinds of mark: one equal to the present profile's, none, and an empty one. The last two
  // both count as stale.
  addJob("current", 80, fingerprint());
  addJob("unmarked", 70, std::nullopt);
  addJob("emptyMark", 60, "");
  // Queries the list again at each call, so it shows the effect of the latest save.
  auto staleness = [&] {
    std::map<std::string, bool> out;
    for (const auto& s : list(MatchFilter{}, 50)) out[s.key] = s.isScoreStale;
    return out;
  };
  EXPECT_EQ(staleness(), (std::map<std::string, bool>{{"current", false}, {"unmarked", true}, {"emptyMark", true}}));

  // The e-mail address is not part of the prompt: the scores stay current.
  profile->setEmail("ada@example.com");
  context().save();
  EXPECT_FALSE(staleness()["current"]);

  // Changing the skills changes the prompt summary and so its fingerprint. The score's own mark is
  // untouched; staleness is worked out when the posting is read.
  profile->setPrimarySkills({"Python", "Rust"});
  context().save();
  EXPECT_TRUE(staleness()["current"]);
  EXPECT_TRUE(detail("current").summary.isScoreStale);
}

// ---- the list ----

TEST_F(MCPMatchViewsTest, TheListFollowsTheFilterAndItsOrderAndStopsAtTheLimit) {
  addProfile("Ada");
  const auto fp = fingerprint();
  addJob("s90", 90, fp);
  addJob("s50", 50, fp);
  addJob("s70", 70, fp);
  // Has the highest score of all, so it would lead the list if skipped postings were let in.
  addJob("skipped", 99, fp, "skipped");
  addJob("closed", 85, fp, "expired");
  addJob("unscored", std::nullopt);

  MatchFilter byScore;  // highest first, closed shown
  EXPECT_EQ(keys(list(byScore, 50)), (std::vector<std::string>{"s90", "closed", "s70", "s50"}));
  // The cut comes after the ordering: of 90, 85, 70 and 50 the first two remain, whatever order
  // they were stored in.
  EXPECT_EQ(keys(list(byScore, 2)), (std::vector<std::string>{"s90", "closed"}));
  EXPECT_TRUE(list(byScore, 0).empty());

  // Of 90, 85, 70 and 50, hiding closed postings drops the 85 and the minimum of 60 drops the 50;
  // ascending order then puts 70 before 90.
  MatchFilter narrowed;
  narrowed.showsClosed = false;
  narrowed.minimumScore = 60;
  narrowed.isAscending = true;
  EXPECT_EQ(keys(list(narrowed, 200)), (std::vector<std::string>{"s70", "s90"}));

  MatchFilter nothing;
  // addJob puts its postings on "jobindex", so none can match this portal.
  nothing.portals = {"another-portal"};
  EXPECT_TRUE(list(nothing, 200).empty());
}

// The list is a query with its limit now; it must keep exactly what the filter keeps over
// every stored posting, in the filter's order (ties included), cut at the limit.
// The first choices every order is checked with: the order alone, then with gate failures
// shown, closed postings hidden and a minimum score. Returns the last, for more choices.
MatchFilter firstChoices(std::vector<MatchFilter>& filters, MatchFilter::Sort sort, bool ascending) {
  MatchFilter filter;
  filter.sort = sort;
  filter.isAscending = ascending;
  // The vector stores a copy, so the changes made to `filter` afterwards leave this entry as it
  // is.
  filters.push_back(filter);
  filter.showsGateFailures = true;
  filter.showsClosed = false;
  filter.minimumScore = 70;
  filters.push_back(filter);
  return filter;
}

TEST_F(MCPMatchViewsTest, TheQueriedListEqualsTheFilterOverEveryPostingForEveryChoice) {
  addProfile("Ada");
  const auto fp = fingerprint();
  const Instant now = instant::now();
  const char* places[] = {"Aarhus", "Berlin", ""};
  const char* portals[] = {"jobindex", "arbeitnow", "remotive"};
  const char* statuses[] = {"scored", "scored", "expired", "unreachable", "skipped", "new"};
  for (int i = 0; i < 90; ++i) {
    // Properties come from different remainders of i, so that they mix. Scores are 40 + (7i mod
    // 50): i = 0 and i = 50 both get 40. i = 54 has the status "scored" but no score, since 54 mod
    // 11 is 10.
    const std::string key = "p" + std::to_string(i);
    // Scores repeat and first-seen moments repeat, so the tie-breaks decide.
    auto job = addJob(key, i % 11 == 10 ? std::nullopt : std::optional<std::int64_t>(40 + (i * 7) % 50),
                      i % 4 == 0 ? std::nullopt : fp, statuses[i % 6]);
    job->setSearchPlace(places[i % 3]);
    // Dividing by 3 first keeps the portal independent of the search place: i = 0 to 8 covers all
    // nine pairs of the two.
    job->setPortal(portals[(i / 3) % 3]);
    job->setCompany(i % 5 == 0 ? "zeta" : (i % 5 == 1 ? "Zeta" : "\xC3\x84lpha " + std::to_string(i % 4)));
    job->setLocation(i % 2 ? "\xC3\xB6rebro" : "Oslo");
    // Whole days back, plus a minute for odd i: i = 1 is a day and a minute old, i = 9 one minute,
    // and i = 10 exactly one day, which lies on the edge of a one-day window.
    job->setFirstSeen(now - std::chrono::hours(24 * (i % 9)) - std::chrono::minutes(i % 2));
    // Multiples of 3 get no deadline, so an order by deadline has to place missing values as well
    // as repeated ones.
    if (i % 3 != 0) job->setDeadline(now + std::chrono::hours(24 * (i % 5)));
    // The null check is needed: i = 21 is a multiple of 7 but was stored without a score. The same
    // happens below with i = 65, a multiple of 13.
    if (const auto score = job->score(); score && i % 7 == 0) score->setLocationVerdict("FAIL");
    if (const auto score = job->score(); score && i % 13 == 0) score->setLanguageGate("FAIL");
    context().save();
  }

  std::vector<MatchFilter> filters;
  for (const auto sort : MatchFilter::allSorts) {
    for (const bool ascending : {false, true}) {
      // The returned filter still shows gate failures, hides closed postings and asks for at least
      // 70; the choices below are added on top of these. That makes six filters for each direction
      // and twelve for each sort.
      MatchFilter filter = firstChoices(filters, sort, ascending);
      filter.showsUnreachable = false;
      filter.foundWithinDays = 7;
      filter.places = {"Aarhus"};
      filters.push_back(filter);
      filter.places = {"Aarhus", ""};
      filter.portals = {"remotive"};
      filters.push_back(filter);
      filter.places = {};
      filter.portals = {"remotive", "jobindex"};
      filter.foundWithinDays = 1;
      filters.push_back(filter);
      filter.places = {"Aarhus", "Berlin", ""};
      filter.portals = {"jobindex", "arbeitnow"};
      filter.foundWithinDays = 0;
      filters.push_back(filter);
    }
  }
  for (const auto& filter : filters) {
    // Limits that keep one row, cut partway, and lie above the 90 stored postings so that nothing
    // is cut.
    for (const std::int64_t limit : {1, 7, 200}) {
      // Both judge the age window at one moment: a posting found exactly a day before `now`
      // is in one and out of the other a moment later.
      const auto listed = list(filter, limit, now);
      EXPECT_EQ(keys(listed), reference(filter, limit, now)) << filter.stored() << " limit " << limit;
      for (const auto& summary : listed) {
        // The list and the single read must describe a posting identically, staleness and day
        // texts included.
        EXPECT_EQ(summary, detail(summary.key).summary) << summary.key;
      }
    }
  }
}

// The user's language for the text orders, for one scope; the user's own is put back after.
class UserLanguage {
 public:
  // The old locale is copied before the new one is set. The initialiser must stay ahead of set(),
  // or the destructor would restore the wrong language.
  explicit UserLanguage(const char* localeID) : previous_(icu::Locale::getDefault()) { set(icu::Locale(localeID)); }
  ~UserLanguage() { set(previous_); }
  // A copy would restore the old locale a second time, possibly in the middle of another scope.
  UserLanguage(const UserLanguage&) = delete;
  UserLanguage& operator=(const UserLanguage&) = delete;

 private:
  static void set(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(locale, status);
    EXPECT_TRUE(U_SUCCESS(status)) << "ICU did not take " << locale.getName() << " as the user's language.";
  }
  // Held by value, because getDefault() returns a reference to the default that set() replaces.
  icu::Locale previous_;
};

// The company and location orders are the query's own now: in the user's language, case
// ignored, ties broken by the better score, the newer posting and the order of storing.
TEST_F(MCPMatchViewsTest, TheTextOrdersFollowTheUsersLanguageAndTheFiltersTieBreaks) {
  addProfile("Ada");
  const auto fp = fingerprint();
  const Instant now = instant::now();
  const Instant earlier = now - 2h;
  // A few postings whose order is spelt out, in their own search place.
  struct Posting {
    const char* key;
    const char* company;
    const char* location;
    std::int64_t score;
    Instant firstSeen;
  };
  const Posting spelt[] = {
      {"zug", "Zug", "Zug", 70, earlier},
      {"oberg", "\xC3\x96" "berg", "\xC3\x96rebro", 70, earlier},  // Öberg, Örebro
      {"olsen", "olsen", "Oslo", 70, earlier},
      {"acme-stored-first", "Acme", "Aarhus", 70, earlier},
      {"acme-stored-second", "ACME", "aarhus", 70, earlier},       // equal: the order of storing
      {"acme-newer", "acme", "AARHUS", 70, now},                    // equal: newer first
      {"acme-better", "ACme", "Aarhus", 90, earlier},               // equal: better score first
      {"alpha", "\xC3\x81lpha", "\xC3\x85mal", 70, earlier},    // Álpha, Åmal
  };
  // Postings are added and saved one by one, so the array's order is the order of storing, which
  // is the last tie-break.
  for (const auto& p : spelt) {
    auto job = addJob(p.key, p.score, fp);
    job->setCompany(p.company);
    job->setLocation(p.location);
    job->setFirstSeen(p.firstSeen);
    // A search place of their own lets the filters below pick out these eight, even after more
    // postings are stored.
    job->setSearchPlace("Spelt");
    context().save();
  }
  MatchFilter byCompany;
  byCompany.sort = MatchFilter::Sort::company;
  byCompany.isAscending = true;
  byCompany.places = {"Spelt"};
  MatchFilter byLocation = byCompany;
  byLocation.sort = MatchFilter::Sort::location;
  {
    UserLanguage swedish("sv_SE");  // Ö and Å after Z
    // The four spellings of Acme are equal without case, so they are ordered by score 90, then by
    // the newer moment, then by storing. Álpha follows them because its accent does not move it
    // away from A.
    EXPECT_EQ(keys(list(byCompany, 50)), (std::vector<std::string>{"acme-better", "acme-newer", "acme-stored-first",
                                                                   "acme-stored-second", "alpha", "olsen", "zug",
                                                                   "oberg"}));
    // Here Åmal moves behind Zug and ahead of Örebro, as the Swedish alphabet ends in Z, Å, Ä, Ö.
    EXPECT_EQ(keys(list(byLocation, 50)), (std::vector<std::string>{"acme-better", "acme-newer", "acme-stored-first",
                                                                    "acme-stored-second", "olsen", "zug", "alpha",
                                                                    "oberg"}));
  }
  {
    UserLanguage german("de_DE");  // Ö with O, Å with A
    EXPECT_EQ(keys(list(byCompany, 50)), (std::vector<std::string>{"acme-better", "acme-newer", "acme-stored-first",
                                                                   "acme-stored-second", "alpha", "oberg", "olsen",
                                                                   "zug"}));
    // Descending order turns the names round but not the tie-breaks: the Aarhus group moves to the
    // end, yet still runs from better score to newer to first stored. Reversing an ascending list
    // would get this wrong.
    byLocation.isAscending = false;
    EXPECT_EQ(keys(list(byLocation, 50)), (std::vector<std::string>{"zug", "olsen", "oberg", "alpha", "acme-better",
                                                                    "acme-newer", "acme-stored-first",
                                                                    "acme-stored-second"}));
    EXPECT_EQ(keys(list(byLocation, 3)), (std::vector<std::string>{"zug", "olsen", "oberg"}));
  }

  // Many more, with every filter choice, against the filter over every posting.
  const char* companies[] = {"Zeta", "zeta", ("\xC3\x96" "berg"), "oberg", "\xC3\x84lpha", "alpha", "B\xC3\xA9ta", "beta"};
  // Accented names stand next to their plain forms, which some languages sort together and others
  // apart; one location is empty.
  const char* locations[] = {"\xC3\x96rebro", "orebro", "Z\xC3\xBCrich", "zurich", "\xC3\x85mal", "Aarhus", ""};
  const char* places[] = {"Aarhus", "Berlin", ""};
  const char* portals[] = {"jobindex", "arbeitnow", "remotive"};
  const char* statuses[] = {"scored", "scored", "expired", "unreachable", "skipped", "new"};
  for (int i = 0; i < 72; ++i) {
    // Names, scores and days repeat, so the tie-breaks decide often.
    auto job = addJob("p" + std::to_string(i), i % 11 == 10 ? std::nullopt : std::optional<std::int64_t>(60 + 10 * (i % 3)),
                      fp, statuses[i % 6]);
    job->setCompany(companies[i % 8]);
    job->setLocation(locations[i % 7]);
    job->setSearchPlace(places[i % 3]);
    job->setPortal(portals[(i / 3) % 3]);
    // The moment changes every 16 postings and repeats after 48, so i = 12 and i = 60 share
    // company, score 60 and first-seen time. The order of storing alone separates them.
    job->setFirstSeen(now - std::chrono::hours(24 * ((i / 16) % 3)));
    if (const auto score = job->score(); score && i % 7 == 0) score->setLocationVerdict("FAIL");
    if (const auto score = job->score(); score && i % 13 == 0) score->setLanguageGate("FAIL");
    context().save();
  }
  std::vector<MatchFilter> filters;
  for (const auto sort : {MatchFilter::Sort::company, MatchFilter::Sort::location}) {
    for (const bool ascending : {true, false}) {
      MatchFilter filter = firstChoices(filters, sort, ascending);
      filter.showsUnreachable = false;
      filter.places = {"Aarhus", ""};
      filter.portals = {"remotive"};
      filter.foundWithinDays = 1;
      filters.push_back(filter);
      // Starts again from the defaults, dropping the minimum score, age window and hidden postings
      // gathered above, so that many more rows take part in the ordering.
      filter = MatchFilter{};
      filter.sort = sort;
      filter.isAscending = ascending;
      filter.places = {"Aarhus", "Berlin", "Spelt"};
      // No posting has the portal "nowhere"; naming it must not affect what the other two let
      // through.
      filter.portals = {"jobindex", "arbeitnow", "nowhere"};
      filters.push_back(filter);
    }
  }
  // Sixteen filters with three limits in three languages make 144 comparisons. The last language
  // is the one set before main.
  for (const char* language : {"sv_SE", "de_DE", "th_TH@numbers=thai"}) {
    // Lives for one pass of the loop, so the earlier language is back before the next one is set.
    UserLanguage user(language);
    for (const auto& filter : filters) {
      for (const std::int64_t limit : {1, 5, 200}) {
        EXPECT_EQ(keys(list(filter, limit, now)), reference(filter, limit, now))
            << language << " " << filter.stored() << " limit " << limit;
      }
    }
  }
}

// The score of 95 would put the pending posting at the head of the list if the views could see
// unsaved work. It is inserted in the main context without a save, and must be missing from the
// list and unknown to the single read.
TEST_F(MCPMatchViewsTest, ReadsSeeWhatIsSavedNotPendingEditsOfAnotherContext) {
  addJob("saved", 80);
  auto pending = std::make_shared<Job>("pending", "t", "c", "u");
  auto score = std::make_shared<Score>();
  score->setOverall(95);
  pending->setScore(score);
  context().insert(pending);
  EXPECT_EQ(keys(list(MatchFilter{}, 50)), std::vector<std::string>{"saved"});
  EXPECT_THROW(detail("pending"), MCPFault);
  // Drops the unsaved insert, so nothing is left pending when the fixture is torn down.
  context().rollback();
}

TEST_F(MCPMatchViewsTest, TheAwaitableReadsRunOnTheStoresExecutorAndResumeOnTheMainThread) {
  addJob("a", 80);
  // The lambda captures nothing and takes the views as a parameter. The reference stays valid
  // across the suspensions because waitFor below blocks until the coroutine has finished.
  auto read = [](MCPMatchViews& views) -> QCoro::Task<std::pair<std::size_t, std::string>> {
    auto pendingList = mcpMatches(views, MatchFilter{}, 10);
    auto matches = co_await pendingList;
    std::string failure;
    try {
      auto pendingMatch = mcpMatch(views, "nope");
      // The fault raised by the read is thrown again here, at the await, so an ordinary try block
      // in the coroutine catches it.
      co_await pendingMatch;
    } catch (const MCPFault& fault) {
      failure = fault.message();
    }
    // Checked after both awaits, one that succeeded and one that failed: neither may leave the
    // coroutine running on the store's executor.
    EXPECT_FALSE(views.executor().isCurrent());
    co_return std::make_pair(matches.size(), failure);
  };
  // waitFor runs an event loop on this thread until the task ends, which lets the coroutine resume
  // here. A plain blocking wait would leave nothing to deliver the resumption.
  auto [count, failure] = QCoro::waitFor(read(*views));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(failure, "No match with key nope.");
}

}  // namespace
