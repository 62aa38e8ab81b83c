/*
 * Runs MatchFilter over small lists of hand-made candidates and checks which rows it keeps, in
 * what order, and how its settings are written to JSON and read back. Candidate stands in for a
 * stored match, and make() and shown() turn a test into names in, names out. Fixed moments,
 * locales and time zones are passed in, so results do not hang on the machine's clock. The larger
 * tests run many searches over one PreparedMatches, which carries state from search to search, and
 * compare the result with a new preparation or with the rule written out plainly.
 */
#include "KorvaniKit/Rules/MatchFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Rules/TextSortKeys.h"

namespace korvani {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// Dereferences the parse result at once, so it is meant for literals known to be valid ISO 8601.
Instant at(const char* iso) { return *instant::parseISO8601(iso); }

// The moment most tests pass as now: noon UTC, which is 14:00 in Berlin's summer time. Ages are
// written relative to it. It has to stand above Candidate and make(), whose default found time is
// worked out from it.
const Instant kNow = at("2024-05-20T12:00:00Z");

// The defaults describe a row an untouched filter keeps: scored, not vetoed, with no deadline.
// They are searched too, so the word "acme", "berlin" or "jobboard" finds a candidate whose
// company, location or portal a test left alone.
struct Candidate final : MatchCandidate {
  std::string name;  // the test's handle; used as the title
  // Empty means not yet scored, which differs from a score of 0: the default filter has a minimum
  // of 0 and still leaves such a row out, as the visibility test shows.
  std::optional<std::int64_t> score = 75;
  Instant foundAt = kNow - 1h;
  std::string company = "Acme";
  std::string location = "Berlin";
  std::string portal = "jobboard";
  // Kept apart from location, because the filter uses them differently: the places setting
  // compares this one, while searching and the location sort read location.
  std::string place = "Berlin";
  std::optional<Instant> deadline;
  std::string status = "scored";
  bool vetoed = false;

  std::string matchTitle() const override { return name; }
  std::string matchCompany() const override { return company; }
  std::string matchLocation() const override { return location; }
  std::string matchPortal() const override { return portal; }
  std::string matchPlace() const override { return place; }
  std::optional<std::int64_t> matchScore() const override { return score; }
  Instant matchFoundAt() const override { return foundAt; }
  std::optional<Instant> matchDeadline() const override { return deadline; }
  std::string matchStatus() const override { return status; }
  bool matchIsVetoed() const override { return vetoed; }
};

// Sets only what most tests vary. Rows made without a found time share one moment, so equal scores
// among them fall through to the order they were given in.
Candidate make(std::string name, std::optional<std::int64_t> score, Instant foundAt = kNow - 1h) {
  Candidate candidate;
  candidate.name = std::move(name);
  candidate.score = score;
  candidate.foundAt = foundAt;
  return candidate;
}

// Locale first, then time zone. The locale decides how texts are ordered, the zone decides when a
// calendar day begins.
const MatchFilter::Environment kBerlin{"en_US", "Europe/Berlin"};

// Gives back the names in the order the filter returned them, so one comparison checks both which
// rows are kept and how they are sorted.
Names shown(const MatchFilter& filter, const std::vector<Candidate>& candidates, std::string_view search = "",
            Instant now = kNow, const MatchFilter::Environment& environment = kBerlin) {
  Names names;
  for (const auto& candidate : filter.apply(candidates, search, now, environment)) names.push_back(candidate.name);
  return names;
}

// ---- which candidates are kept ----

std::vector<Candidate> mixedStatuses() {
  // The scores 95, 99, 80, 70 and 60 all differ, so the expected order in each visibility case is
  // settled by score alone. The skipped row has the highest score of all, so it would head the
  // list if it slipped through.
  auto vetoed = make("vetoed", 95);
  vetoed.vetoed = true;
  auto skipped = make("skipped", 99);
  skipped.status = "skipped";
  auto expired = make("expired", 80);
  expired.status = "expired";
  auto unreachable = make("unreachable", 70);
  unreachable.status = "unreachable";
  // The status is matched by its exact letters: hiding closed rows removes "expired" at 80 but
  // leaves this one, because "EXPIRED" is treated as some other status.
  auto expiredUpper = make("EXPIRED", 60);
  expiredUpper.status = "EXPIRED";
  return {make("unscored", std::nullopt), vetoed,      skipped, make("scored", 85),
          expired,                        unreachable, expiredUpper};
}

// Each case changes one setting from the default. The unscored and the skipped row appear in no
// expected list, so no switch tried here brings them back. With a minimum of 80, the row at
// exactly 80 stays and those at 70 and 60 go.
TEST(MatchFilterTest, VisibilitySwitches) {
  const struct {
    const char* label;
    void (*change)(MatchFilter&);
    Names shown;
  } cases[] = {
      {"default", [](MatchFilter&) {}, {"scored", "expired", "unreachable", "EXPIRED"}},
      {"gate failures", [](MatchFilter& f) { f.showsGateFailures = true; },
       {"vetoed", "scored", "expired", "unreachable", "EXPIRED"}},
      {"no closed", [](MatchFilter& f) { f.showsClosed = false; }, {"scored", "unreachable", "EXPIRED"}},
      {"no unreachable", [](MatchFilter& f) { f.showsUnreachable = false; }, {"scored", "expired", "EXPIRED"}},
      {"minimum score", [](MatchFilter& f) { f.minimumScore = 80; }, {"scored", "expired"}},
  };
  for (const auto& c : cases) {
    MatchFilter filter;
    c.change(filter);
    EXPECT_EQ(shown(filter, mixedStatuses()), c.shown) << c.label;
  }
}

// With a minimum of 70 the row at 69 goes and the one at 70 stays. Lowering it to 69 admits both,
// and "b" comes first although it was given second, since the higher score leads.
TEST(MatchFilterTest, MinimumScoreIsInclusive) {
  MatchFilter filter;
  filter.minimumScore = 70;
  EXPECT_THAT(shown(filter, {make("a", 69), make("b", 70)}), ElementsAre("b"));
  filter.minimumScore = 69;
  EXPECT_THAT(shown(filter, {make("a", 69), make("b", 70)}), ElementsAre("b", "a"));
}

// "Today" is the user's calendar day, from its first moment: what "new today" counts, not
// the last 24 hours. Longer windows reach that many whole days back from that moment, in the
// user's calendar, so a week across the start of summer time is a day shorter than seven
// times 24 hours.
TEST(MatchFilterTest, AgeWindowCountsCalendarDaysInTheUsersTimeZone) {
  struct Case {
    const char* zone;
    Instant now;
    std::int64_t days;
    Instant firstKept;  // the first moment the window keeps
  };
  const Case cases[] = {
      // 07:53 in New York (11:53Z): today began at 04:00Z, not at 07:53 the day before.
      {"America/New_York", at("2024-05-20T11:53:00Z"), 1, at("2024-05-20T04:00:00Z")},
      // 07:53 in Tokyo is still the day before in UTC.
      {"Asia/Tokyo", at("2024-05-19T22:53:00Z"), 1, at("2024-05-19T15:00:00Z")},
      {"UTC", at("2024-05-20T00:00:00Z"), 1, at("2024-05-20T00:00:00Z")},
      {"UTC", at("2024-05-20T23:59:59Z"), 1, at("2024-05-20T00:00:00Z")},
      // Havana's clocks skip midnight in spring: that day begins at 01:00.
      {"America/Havana", at("2024-03-10T12:00:00Z"), 1, at("2024-03-10T05:00:00Z")},
      // ...and go back from 01:00 to midnight in autumn: the day begins at the first midnight.
      {"America/Havana", at("2024-11-03T12:00:00Z"), 1, at("2024-11-03T04:00:00Z")},
      // Noon on 1 April in Berlin, summer time since 31 March: seven days back from midnight
      // is midnight on 25 March in winter time, 23:00Z, an hour later than 7 x 24 hours.
      {"Europe/Berlin", at("2024-04-01T10:00:00Z"), 7, at("2024-03-24T23:00:00Z")},
      {"UTC", at("2024-04-01T10:00:00Z"), 7, at("2024-03-25T00:00:00Z")},
      {"UTC", at("2024-04-01T10:00:00Z"), 30, at("2024-03-02T00:00:00Z")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + ", " + instant::iso8601(c.now) + ", " + std::to_string(c.days) + " days");
    // Brackets the cut-off to the second: a row found exactly on it stays, one found a second
    // earlier goes, and one found at the present moment stays too.
    const std::vector<Candidate> candidates = {
        make("first kept", 70, c.firstKept),
        make("just before", 70, c.firstKept - 1s),
        make("now", 70, c.now),
    };
    MatchFilter filter;
    filter.foundWithinDays = c.days;
    EXPECT_EQ(filter.foundCutOff(c.now, {"en_US", c.zone}), c.firstKept);
    // Compared without order on purpose. The scores are equal, so normally "now" leads as the
    // newer row, but in the case where now is midnight UTC both rows share one moment and keep the
    // order they were given in.
    EXPECT_THAT(shown(filter, candidates, "", c.now, {"en_US", c.zone}), UnorderedElementsAre("first kept", "now"));
  }
  const std::vector<Candidate> old = {make("a year ago", 70, kNow - 24h * 365)};
  MatchFilter filter;
  // Zero and negative day counts both mean no age limit, so a row found 365 days ago is still
  // there.
  for (const std::int64_t none : {0, -3}) {
    filter.foundWithinDays = none;
    EXPECT_EQ(shown(filter, old).size(), 1u) << none;
  }
  // A day count far beyond any calendar must end as no limit, rather than overflow into some date
  // that cuts rows off.
  filter.foundWithinDays = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(shown(filter, old).size(), 1u);
}

// A window reaching before the earliest instant the app can hold is no cut-off at all; a
// long window that still ends inside that range keeps cutting.
TEST(MatchFilterTest, WindowsBeyondTheRepresentablePastKeepEverything) {
  // The five rows have equal scores and differ only in age, so each expected list reads as how far
  // back the window reaches. From March 2024, 126,000 days lead to 1679, which keeps 1700 and
  // drops 1678, while 127,000 days would lead to 1676.
  const Instant now = at("2024-03-31T10:00:00Z");
  const std::vector<Candidate> candidates = {
      make("this year", 70, at("2024-01-02T00:00:00Z")),
      make("1800", 70, at("1800-06-01T00:00:00Z")),
      make("1700", 70, at("1700-06-01T00:00:00Z")),
      make("1678", 70, at("1678-06-01T00:00:00Z")),
  };
  struct Case {
    std::int64_t days;
    Names expected;
  };
  // The first three windows still cut something; from 127,000 days on the list is complete. The
  // last three rows stand at the edge of 32-bit numbers, one past it, and at the 64-bit limit,
  // where date arithmetic is likeliest to overflow.
  const std::vector<Case> cases = {
      {100'000, {"this year", "1800"}},          // back to 1750
      {110'000, {"this year", "1800"}},          // back to 1723
      {126'000, {"this year", "1800", "1700"}},  // back to 1679
      {127'000, {"this year", "1800", "1700", "1678"}},
      {200'000, {"this year", "1800", "1700", "1678"}},
      {1'000'000, {"this year", "1800", "1700", "1678"}},
      {5'000'000, {"this year", "1800", "1700", "1678"}},
      {std::numeric_limits<std::int32_t>::max(), {"this year", "1800", "1700", "1678"}},
      {std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1, {"this year", "1800", "1700", "1678"}},
      {std::numeric_limits<std::int64_t>::max(), {"this year", "1800", "1700", "1678"}},
  };
  MatchFilter filter;
  filter.sort = MatchFilter::Sort::found;
  for (const auto& c : cases) {
    filter.foundWithinDays = c.days;
    EXPECT_THAT(shown(filter, candidates, "", now, {"en_US", "UTC"}), ElementsAreArray(c.expected)) << c.days;
  }
}

// The row "munich" keeps the default location Berlin and changes only its place, so its absence
// under places = {"Berlin"} shows that the setting reads the place and not the location.
TEST(MatchFilterTest, PlacesAndPortalsMatchExactly) {
  auto munich = make("munich", 80);
  munich.place = "Munich";
  auto berlinOther = make("berlin other portal", 70);
  berlinOther.portal = "careers";
  const std::vector<Candidate> candidates = {make("berlin", 90), munich, berlinOther};

  // An empty set of places or portals sets no restriction; it does not mean that nothing is
  // allowed.
  MatchFilter filter;
  EXPECT_EQ(shown(filter, candidates).size(), 3u);
  filter.places = {"Berlin"};
  EXPECT_THAT(shown(filter, candidates), ElementsAre("berlin", "berlin other portal"));
  // Unlike the search, this comparison minds upper and lower case.
  filter.places = {"berlin"};
  EXPECT_THAT(shown(filter, candidates), ElementsAre());
  // Within one set any entry will do, but both sets have to be satisfied: "munich" passes on place
  // and fails on portal, "berlin" likewise, and only the third row passes both.
  filter.places = {"Berlin", "Munich"};
  filter.portals = {"careers"};
  EXPECT_THAT(shown(filter, candidates), ElementsAre("berlin other portal"));
}

// The words of a search may be found in different fields. For "Senior ENG" the row at 80 has
// "senior" in its title and "eng" in the company Engage, and the row at 60 has it in the portal.
// The row at 70 has it only in its place, which is not searched, and the one at 50 is left out
// because an accented letter is not taken for the plain one.
TEST(MatchFilterTest, SearchWordsMustAllOccurSomewhere) {
  auto senior = make("Senior Data Engineer", 90);
  auto split = make("Senior Analyst", 80);
  split.company = "Engage GmbH";
  auto placeOnly = make("Senior Analyst", 70);
  placeOnly.place = "Engelberg";
  auto portal = make("Senior Analyst", 60);
  portal.portal = "engjobs";
  auto accented = make("S\u00E9nior Engineer", 50);
  const std::vector<Candidate> candidates = {senior, split, placeOnly, portal, accented};

  const struct {
    std::string search;
    std::vector<std::int64_t> scores;
  } cases[] = {
      {"  Senior   ENG ", {90, 80, 60}},
      {"", {90, 80, 70, 60, 50}},
      {" \t\n", {90, 80, 70, 60, 50}},
      {"s\u00C9nior", {50}},
      {"analyst engelberg", {}},
  };
  for (const auto& c : cases) {
    // Rows are told apart by score here, since three of them share the title "Senior Analyst".
    std::vector<std::int64_t> scores;
    for (const auto& kept : MatchFilter{}.apply(candidates, c.search, kNow, kBerlin)) scores.push_back(*kept.score);
    EXPECT_EQ(scores, c.scores) << c.search;
  }
  // A search over no candidates at all (an empty store) finds nothing.
  EXPECT_TRUE(MatchFilter{}.apply(std::vector<Candidate>{}, "data", kNow, kBerlin).empty());
}

TEST(MatchFilterTest, SearchesOfManyWordsKeepExactlyTheCandidatesHoldingEveryWord) {
  // Every candidate is checked against the plain rule: each word of the lowercased search
  // occurs in the lowercased "title company location portal".
  const std::vector<std::string> vocabulary = {"Platform", "engineer", "ENG", "Data", "\u00C9cole", "Stra\u00DFe",
                                               "plat", "form", "Zug", "AG", "", "line\nbreak", "eee"};
  // The multipliers walk the 13 words at different speeds, so the fields combine in many ways. Row
  // 15, for instance, is titled "ENG engineer0", with company "engineer", location "form" and
  // portal "jobboard". The empty word and the one with a line break put empty and two-line fields
  // into the mix.
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < 400; ++i) {
    auto candidate = make(vocabulary[i % 13] + " " + vocabulary[(i / 13) % 13] + std::to_string(i % 5),
                          static_cast<std::int64_t>(i % 100));
    candidate.company = vocabulary[(i * 7) % 13];
    candidate.location = vocabulary[(i * 3 + 1) % 13];
    candidate.portal = i % 2 ? "jobboard" : "";
    candidates.push_back(candidate);
  }
  // Chosen to trip a shortcut: words in reverse order, one word twice, overlapping letters, words
  // that are part of one another, single letters, a word running across two fields, and a line
  // break as separator.
  const std::vector<std::string> searches = {
      "platform eng", "eng platform", "e", "ee", "eee eee", "engineer engineer", "form plat", "zug ag", "\u00DF",
      "\u00E9cole data", "xyz", "p l a", "platformengineer", "zug jobboard 3", "LINE break", "ag\nzug", "4 g"};
  for (const auto& search : searches) {
    std::vector<std::string> words;
    std::string word;
    // Splits the lowercased search byte by byte. That is sound for accented letters, because no
    // byte of a multi-byte UTF-8 character equals a space or a line break. The space added at the
    // end pushes out the last word, which would otherwise be lost.
    for (const char c : unicode::lowercased(search) + " ") {
      if (c == ' ' || c == '\n') {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    Names expected;
    // Starts from what an empty search gives, so the order and the visibility rules come from the
    // filter itself and only the matching of words is checked against the plain rule.
    for (const auto& candidate : MatchFilter{}.apply(candidates, "", kNow, kBerlin)) {
      // The spaces between the fields keep a word from matching across two of them: "Platform"
      // followed by "engineer" does not hold "platformengineer".
      const auto text = unicode::lowercased(candidate.name + " " + candidate.company + " " + candidate.location + " " +
                                            candidate.portal);
      if (std::all_of(words.begin(), words.end(), [&](const auto& w) { return text.find(w) != std::string::npos; })) {
        expected.push_back(candidate.name);
      }
    }
    EXPECT_EQ(shown(MatchFilter(), candidates, search), expected) << search;
  }
}

TEST(MatchFilterTest, AWordIsFoundWhereverItSitsInALongText) {
  // Words looked for many places at once: each place of a long text, the blocks' edges and
  // the text's end among them, and near misses that share the word's first and last letter.
  std::vector<Candidate> candidates;
  // Each name has 98 characters before its suffix, and the word slides from the very start (at =
  // 0) to just before the space (at = 90). Scores and found times are equal, so the kept rows stay
  // in this order. Inside the loop the counter hides the at() helper.
  for (std::size_t at = 0; at <= 90; ++at) {
    candidates.push_back(make(std::string(at, 'x') + "platform" + std::string(90 - at, 'y') + " t" + std::to_string(at), 80));
    candidates.push_back(make(std::string(at, 'x') + "plaXform" + std::string(90 - at, 'y') + " m" + std::to_string(at), 80));
  }
  candidates.push_back(make("platfor", 80));  // the word cut short at the text's end
  // These point into the vector, so they may be taken only after the last push_back; growing the
  // vector could move the candidates and leave the pointers dangling.
  std::vector<const MatchCandidate*> views;
  for (const auto& candidate : candidates) views.push_back(&candidate);
  // The first search goes through every text at once; the second only through those of the
  // first that hold every letter.
  PreparedMatches prepared(views);
  for (const char* search : {"platform", "platform t", "yyy platform", "formyyy", "xplat"}) {
    Names expected;
    for (const auto& candidate : MatchFilter{}.apply(candidates, "", kNow, kBerlin)) {
      // Written out from the default company, location and portal in lower case. The name itself
      // is not lowercased: its only capital is the X in the near misses, and none of these five
      // searches comes out differently for it.
      const auto text = candidate.name + " acme berlin jobboard";
      std::istringstream words(search);
      std::string word;
      bool all = true;
      while (words >> word) all = all && text.find(word) != std::string::npos;
      if (all) expected.push_back(candidate.name);
    }
    Names kept;
    // keptOrder returns positions in the prepared list, not candidates, so they are looked up
    // again here.
    for (const auto index : MatchFilter().keptOrder(prepared, search, kNow, kBerlin)) kept.push_back(candidates[index].name);
    EXPECT_EQ(kept, expected) << search;
    // Guards the test itself: a search nothing matches would pass by comparing two empty lists.
    EXPECT_FALSE(expected.empty()) << search;
  }
}

// Rows 0, 50, 100 and so on are found exactly at the span's start, and rows 1, 51, 101 and so on
// exactly at its end. The others lie seven minutes apart, so that row 17, at 119 minutes, is just
// too new and row 18, at 126 minutes, is inside.
TEST(MatchFilterTest, KeptRowsAndTheirCountInASpanAreWhatAFreshPreparationGives) {
  // Newest first as a read gives them (the span then is a range of positions), and in an
  // order of their own; some found right at the span's ends.
  const Instant from = kNow - 10h;
  const Instant to = kNow - 2h;
  std::vector<Candidate> newestFirst;
  for (int i = 0; i < 300; ++i) {
    const Instant foundAt = i % 50 == 0 ? from : i % 50 == 1 ? to : kNow - std::chrono::minutes(7 * i);
    auto candidate = make((i % 3 ? "Data engineer " : "Platform analyst ") + std::to_string(i), (i * 37) % 100, foundAt);
    candidate.status = i % 11 == 0 ? "expired" : "scored";
    newestFirst.push_back(candidate);
  }
  // Stable, so the rows sharing a moment at the span's ends keep their order among themselves.
  std::stable_sort(newestFirst.begin(), newestFirst.end(),
                   [](const Candidate& a, const Candidate& b) { return a.foundAt > b.foundAt; });
  auto shuffled = newestFirst;
  // The fixed seed makes a failure repeatable from run to run.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  MatchFilter closedHidden;
  closedHidden.showsClosed = false;
  MatchFilter byFound;
  byFound.sort = MatchFilter::Sort::found;
  byFound.isAscending = true;
  for (const auto* candidates : {&newestFirst, &shuffled}) {
    SCOPED_TRACE(candidates == &newestFirst ? "newest first" : "shuffled");
    std::vector<const MatchCandidate*> views;
    for (const auto& candidate : *candidates) views.push_back(&candidate);
    // One preparation goes through all three filters and all their searches, while the comparison
    // below prepares the views anew each time. State left by an earlier search, or by another
    // filter, would therefore show as a difference. The empty search comes first and last, to
    // check that a narrowed list widens again.
    PreparedMatches prepared(views);
    for (const auto& filter : {MatchFilter(), closedHidden, byFound}) {
      for (const char* search : {"", "e", "engineer", "platform analyst", "1", ""}) {
        SCOPED_TRACE(filter.stored() + " \"" + search + "\"");
        const auto kept = filter.kept(prepared, search, kNow, {from, to}, kBerlin);
        const auto fresh = filter.keptOrder(views, search, kNow, kBerlin);
        EXPECT_EQ(std::vector<std::size_t>(kept.order.begin(), kept.order.end()), fresh);
        // Counts only rows that passed both the filter and the search. The span includes its start
        // and excludes its end, so a row found exactly at kNow - 2h is not counted.
        const auto within = std::count_if(fresh.begin(), fresh.end(), [&](std::size_t index) {
          return (*candidates)[index].foundAt >= from && (*candidates)[index].foundAt < to;
        });
        EXPECT_EQ(kept.foundBetween, static_cast<std::size_t>(within));
        // Makes sure there is something to count, since a constant zero would otherwise agree with
        // an empty span.
        EXPECT_GT(within, 0);
      }
    }
  }
}

TEST(MatchFilterTest, ALongListFilteredInPartsKeepsWhatItKeepsInOneWalk) {
  // Parts run in any order and at once: here last first, on threads of their own.
  const MatchFilter::Share lastFirst = [](std::size_t parts, const std::function<void(std::size_t)>& part) {
    std::vector<std::thread> threads;
    // Counts down without letting the unsigned index drop below zero: with three parts it runs 2,
    // 1, 0, and with none it does nothing. Each thread takes its own copy of i, which changes with
    // the next round, but only a reference to part.
    for (std::size_t i = parts; i-- > 0;) threads.emplace_back([&part, i] { part(i); });
    // All threads have to be joined before returning: they still use part by reference, and the
    // caller may take the work as finished once this function is back.
    for (auto& thread : threads) thread.join();
  };
  const std::vector<std::string> titles = {"Platform engineer", "Data analyst", "eng lead", "Plat form", "Zug"};
  std::vector<Candidate> candidates;
  // One row a minute, newest first, with titles, scores and closed rows repeating at different
  // intervals. That spreads matching rows over the whole list, so no single part holds them all.
  for (int i = 0; i < 40000; ++i) {
    auto candidate = make(titles[(i * 7) % 5] + " " + std::to_string(i % 97), (i * 13) % 100,
                          kNow - std::chrono::minutes(i));
    candidate.status = i % 9 == 0 ? "expired" : "scored";
    candidates.push_back(candidate);
  }
  std::vector<const MatchCandidate*> views;
  for (const auto& candidate : candidates) views.push_back(&candidate);
  // Two preparations over the same rows, led through the same searches, one in parts and one in a
  // single walk. Sharing one would let the second call profit from what the first had already
  // worked out.
  PreparedMatches inParts(views);
  PreparedMatches inOne(views);
  MatchFilter byCompany;
  byCompany.sort = MatchFilter::Sort::company;
  MatchFilter narrowed;
  narrowed.minimumScore = 70;
  narrowed.showsClosed = false;
  // The span ends 12 hours after now, so only its start cuts anything: the rows from 0 to 720
  // minutes old lie inside.
  const std::pair<Instant, Instant> today{kNow - 12h, kNow + 12h};
  for (const auto& filter : {MatchFilter(), byCompany, narrowed}) {
    // Typed on, typed back, a single letter, several words, none held.
    for (const char* search : {"", "p", "pl", "platform", "platform engineer 1", "data", "e", "5 zug", "xyz", ""}) {
      SCOPED_TRACE(filter.stored() + " \"" + search + "\"");
      const auto parted = filter.kept(inParts, search, kNow, today, kBerlin, {}, lastFirst);
      const auto whole = filter.kept(inOne, search, kNow, today, kBerlin);
      EXPECT_EQ(parted.order, whole.order);
      EXPECT_EQ(parted.foundBetween, whole.foundBetween);
      // A third answer from a new preparation, because the other two would also agree if both
      // carried the same mistake over from an earlier search.
      const auto fresh = filter.keptOrder(views, search, kNow, kBerlin);
      EXPECT_EQ(std::vector<std::size_t>(parted.order.begin(), parted.order.end()), fresh);
    }
  }
}

// ---- order ----

TEST(MatchFilterTest, DefaultOrderIsHighestScoreThenNewest) {
  // The two rows at 80 are given older first, so their swapped places in the result come from the
  // found time and not from the order they were given in.
  const std::vector<Candidate> candidates = {make("old 80", 80, kNow - 48h), make("90", 90),
                                             make("new 80", 80, kNow - 2h), make("70", 70)};
  EXPECT_THAT(shown(MatchFilter{}, candidates), ElementsAre("90", "new 80", "old 80", "70"));
  EXPECT_EQ(MatchFilter{}.apply(candidates, "", kNow).size(), 4u);  // the user's own locale and zone
  MatchFilter ascending;
  ascending.isAscending = true;
  // The age tie-break stays newest first in either direction.
  EXPECT_THAT(shown(ascending, candidates), ElementsAre("70", "new 80", "old 80", "90"));
}

// The oldest row has the best score, 99, and still comes last, so the score counts only between
// equal found times. In that tie the higher score leads in both directions; turning the sort round
// does not turn the tie-break.
TEST(MatchFilterTest, FoundOrderBreaksTiesByScore) {
  const Instant same = kNow - 5h;
  const std::vector<Candidate> candidates = {make("older", 99, kNow - 9h), make("same low", 60, same),
                                             make("same high", 80, same)};
  MatchFilter filter;
  filter.sort = MatchFilter::Sort::found;
  EXPECT_THAT(shown(filter, candidates), ElementsAre("same high", "same low", "older"));
  filter.isAscending = true;
  EXPECT_THAT(shown(filter, candidates), ElementsAre("older", "same high", "same low"));
}

// Rows without a deadline are not treated as very early or very late ones: they follow the dated
// rows whichever way the sort runs. Among themselves they go by score, 90 before 50, in both
// directions.
TEST(MatchFilterTest, MissingDeadlinesGoLastInBothDirections) {
  auto soon = make("soon", 70);
  soon.deadline = kNow + 24h;
  auto late = make("late", 60);
  late.deadline = kNow + 240h;
  const std::vector<Candidate> candidates = {make("none low", 50), soon, make("none high", 90), late};
  MatchFilter filter;
  filter.sort = MatchFilter::Sort::deadline;
  EXPECT_THAT(shown(filter, candidates), ElementsAre("late", "soon", "none high", "none low"));
  filter.isAscending = true;
  EXPECT_THAT(shown(filter, candidates), ElementsAre("soon", "late", "none high", "none low"));
}

// "Acme", "acme" and "ACME" count as one company, so score decides inside the group (80 before 70)
// and then age (one hour before thirty). The accented name is a company of its own, between that
// group and "beta". Descending reverses the groups but not the order inside one.
TEST(MatchFilterTest, CompanyOrderIgnoresCaseOnly) {
  auto lower = make("acme 70", 70);
  lower.company = "acme";
  auto upper = make("Acme 80", 80);
  upper.company = "Acme";
  auto upperOld = make("ACME 70 old", 70, kNow - 30h);
  upperOld.company = "ACME";
  auto beta = make("Beta", 99);
  beta.company = "beta";
  auto accented = make("\u00C1cme", 10);
  accented.company = "\u00C1cme";
  const std::vector<Candidate> candidates = {beta, upperOld, lower, accented, upper};
  MatchFilter filter;
  filter.sort = MatchFilter::Sort::company;
  filter.isAscending = true;
  EXPECT_THAT(shown(filter, candidates), ElementsAre("Acme 80", "acme 70", "ACME 70 old", "\u00C1cme", "Beta"));
  filter.isAscending = false;
  EXPECT_THAT(shown(filter, candidates), ElementsAre("Beta", "\u00C1cme", "Acme 80", "acme 70", "ACME 70 old"));
}

TEST(MatchFilterTest, TextOrderFollowsTheUsersLanguage) {
  std::vector<Candidate> candidates;
  for (const char* city : {"Zug", "\u00D6rebro", "Aarau"}) {
    auto candidate = make(city, 70);
    candidate.location = city;
    candidates.push_back(candidate);
  }
  MatchFilter filter;
  filter.sort = MatchFilter::Sort::location;
  filter.isAscending = true;
  EXPECT_THAT(shown(filter, candidates, "", kNow, {"de_DE", "UTC"}), ElementsAre("Aarau", "\u00D6rebro", "Zug"));
  EXPECT_THAT(shown(filter, candidates, "", kNow, {"sv_SE", "UTC"}), ElementsAre("Aarau", "Zug", "\u00D6rebro"));
}

TEST(MatchFilterTest, EverySortFallsBackToHighestScoreThenNewestThenTheGivenOrder) {
  // Many ties in every key, in no particular order and newest first (as the store reads
  // them, which takes another way to the fallback order), against the rules written out
  // plainly.
  std::mt19937 random(7);
  // Some entries differ only in case and some only in an accent, so the text sorts meet both ties
  // and near ties. The expected order is worked out from whatever was drawn, so the test does not
  // depend on particular random values.
  const std::vector<std::string> companies = {"acme", "Acme", "Zeta", "\u00D6rebro AB", "beta", "Orebro AB"};
  const std::vector<std::string> cities = {"Zug", "zug", "Aarau", "\u00C5re", "Bern"};
  std::vector<Candidate> unordered;
  for (int i = 0; i < 400; ++i) {
    auto candidate = make(std::to_string(i), 60 + static_cast<int>(random() % 5) * 10,
                          kNow - std::chrono::hours(random() % 6));
    candidate.company = companies[random() % companies.size()];
    candidate.location = cities[random() % cities.size()];
    if (random() % 3) candidate.deadline = kNow + std::chrono::hours(24 * (random() % 4));
    unordered.push_back(candidate);
  }
  std::vector<Candidate> newestFirst = unordered;
  std::stable_sort(newestFirst.begin(), newestFirst.end(),
                   [](const Candidate& a, const Candidate& b) { return a.foundAt > b.foundAt; });
  // Uses the locale the filter itself derives for this environment. Keys made for another locale
  // could order the names differently, and the written-out rule would then disagree for no good
  // reason.
  const TextSortKeys keys(MatchFilter::textOrderLocale(kBerlin));
  for (const auto& candidates : {unordered, newestFirst}) {
    for (const auto sort : MatchFilter::allSorts) {
      for (const bool ascending : {false, true}) {
        // -1, 0 or 1 as a comes before, with or after b by the sort's own key.
        auto primary = [&](const Candidate& a, const Candidate& b) -> int {
          // Descending, 80 against 70: x < y is false, which equals ascending, so the answer is -1
          // and 80 goes first. Equal values give 0 in either direction and leave the decision to
          // the fallback.
          auto directed = [ascending](auto x, auto y) { return x == y ? 0 : ((x < y) == ascending ? -1 : 1); };
          switch (sort) {
            case MatchFilter::Sort::score: return directed(*a.score, *b.score);
            case MatchFilter::Sort::found: return directed(a.foundAt, b.foundAt);
            case MatchFilter::Sort::deadline:
              if (a.deadline && b.deadline) return directed(*a.deadline, *b.deadline);
              // Bypasses directed, so that the row with a deadline goes first in both directions.
              return a.deadline ? -1 : (b.deadline ? 1 : 0);
            case MatchFilter::Sort::company: return directed(keys.key(a.company), keys.key(b.company));
            case MatchFilter::Sort::location: return directed(keys.key(a.location), keys.key(b.location));
          }
          return 0;
        };
        std::vector<Candidate> expected = candidates;
        std::stable_sort(expected.begin(), expected.end(), [&](const Candidate& a, const Candidate& b) {
          // The sort's own key decides unless it is 0; then the higher score, then the newer row.
          // Rows equal in all of these keep their given order because the sort is stable. Each row
          // here was made with a score, so the optionals can be read directly.
          if (const int order = primary(a, b)) return order < 0;
          if (*a.score != *b.score) return *a.score > *b.score;
          return a.foundAt > b.foundAt;
        });
        Names names;
        for (const auto& candidate : expected) names.push_back(candidate.name);
        MatchFilter filter;
        filter.sort = sort;
        filter.isAscending = ascending;
        EXPECT_EQ(shown(filter, candidates), names) << MatchFilter::rawValue(sort) << (ascending ? " ascending" : "");
      }
    }
  }
}

// The filter takes values, shared pointers and raw pointers alike and hands back elements of the
// kind it was given. With 40 rows alike but for their names, any sorting step that is not stable
// would mix up the numbers. The raw pointers are taken once the vector is full, so they stay
// valid.
TEST(MatchFilterTest, EqualCandidatesKeepTheirOrderAndPointersWork) {
  std::vector<std::shared_ptr<const Candidate>> shared;
  std::vector<const Candidate*> raw;
  std::vector<Candidate> values;
  for (int i = 0; i < 40; ++i) values.push_back(make(std::to_string(i), 70, kNow - 1h));
  for (const auto& value : values) {
    shared.push_back(std::make_shared<const Candidate>(value));
    raw.push_back(&value);
  }
  Names expected;
  for (int i = 0; i < 40; ++i) expected.push_back(std::to_string(i));

  Names fromShared;
  for (const auto& kept : MatchFilter{}.apply(shared, "", kNow, kBerlin)) fromShared.push_back(kept->name);
  Names fromRaw;
  for (const auto* kept : MatchFilter{}.apply(raw, "", kNow, kBerlin)) fromRaw.push_back(kept->name);
  EXPECT_EQ(fromShared, expected);
  EXPECT_EQ(fromRaw, expected);
}

TEST(MatchFilterTest, OnePreparationServesEveryLaterFilterSearchAndLanguage) {
  // Keystroke after keystroke over the same prepared candidates gives what a fresh filter
  // gives; the folded texts and text ranks made for one case must not leak into the next.
  std::vector<Candidate> candidates = mixedStatuses();
  // Seven rows are there already, so these four score 67 to 70 and their portals alternate,
  // beginning with jobboard. The narrowed filter below therefore keeps just two of them: Aarau at
  // 69 and Zug at 67.
  for (const char* city : {"Zug", "\u00D6rebro", "Aarau", "zug"}) {
    auto candidate = make(std::string("Platform engineer in ") + city, 60 + static_cast<int>(candidates.size()));
    candidate.location = city;
    candidate.company = std::string(city) + " AG";
    candidate.place = city;
    candidate.portal = candidates.size() % 2 ? "jobboard" : "other";
    candidates.push_back(candidate);
  }
  std::vector<const MatchCandidate*> views;
  for (const auto& candidate : candidates) views.push_back(&candidate);
  PreparedMatches prepared(views);

  MatchFilter byLocation;
  byLocation.sort = MatchFilter::Sort::location;
  byLocation.isAscending = true;
  MatchFilter byCompany = byLocation;
  byCompany.sort = MatchFilter::Sort::company;
  MatchFilter narrowed;
  narrowed.places = {"Zug", "Aarau"};
  narrowed.portals = {"jobboard"};
  narrowed.minimumScore = 65;
  narrowed.showsClosed = false;
  struct Case {
    MatchFilter filter;
    std::string search;
    MatchFilter::Environment environment;
  };
  // The order of the cases matters. German, Swedish and German again come up for the location
  // sort, with a company sort in between, so ranks made for one language or one field would be
  // caught if they were used for the next.
  const std::vector<Case> cases = {
      {MatchFilter(), "", kBerlin},          {MatchFilter(), "p", kBerlin},
      {MatchFilter(), "platform Z", kBerlin}, {byLocation, "", {"de_DE", "UTC"}},
      {byLocation, "", {"sv_SE", "UTC"}},    {byCompany, "engineer", {"sv_SE", "UTC"}},
      {byLocation, "", {"de_DE", "UTC"}},    {narrowed, "", kBerlin},
      {narrowed, "zug", kBerlin},            {MatchFilter(), "\u00F6rebro", kBerlin},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.filter.keptOrder(prepared, c.search, kNow, c.environment),
              c.filter.keptOrder(views, c.search, kNow, c.environment))
        << "case " << i;
  }
  // A line break inside a text neither ends its candidate nor joins words across it.
  const std::vector<Candidate> twoLines = {make("Line\nBreak", 70), make("After", 70)};
  EXPECT_THAT(shown(MatchFilter(), twoLines, "break"), ElementsAre("Line\nBreak"));
  EXPECT_THAT(shown(MatchFilter(), twoLines, "after"), ElementsAre("After"));
  // "line" is in the title and "acme" in the company, so the fields after the line break still
  // belong to the same candidate. The other row also has the company Acme but lacks "line".
  EXPECT_THAT(shown(MatchFilter(), twoLines, "line acme"), ElementsAre("Line\nBreak"));
  EXPECT_TRUE(shown(MatchFilter(), twoLines, "linebreak").empty());

  // And the language really changed the order in between.
  EXPECT_NE(byLocation.keptOrder(prepared, "", kNow, {"de_DE", "UTC"}),
            byLocation.keptOrder(prepared, "", kNow, {"sv_SE", "UTC"}));
}

// Searches one after another over one preparation, as keystrokes come: typed on, typed
// back, a word replaced, words that only look like a narrower search, a filter, sort or
// moment changed in between. Each keeps what the same search over the list prepared anew
// keeps.
TEST(MatchFilterTest, SearchAfterSearchKeepsWhatASearchPreparedAnewKeeps) {
  // Many of these words are contained in others (pl, plat and form in Platform, ab in abc, ENG in
  // engineer), so typing one more letter sometimes narrows a result and sometimes does not.
  const std::vector<std::string> vocabulary = {"Platform", "plat",   "form",   "engineer", "ENG",  "ab",
                                               "abc",      "xy",     "data",   "Caf\u00E9-Bar", "\u00E9cole",
                                               "AB-12",    "Stra\u00DFe", "4",  "analyst",  "pl"};
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < 500; ++i) {
    // Row 17, for example, is "plat plat" at the company "data" in Zug with a score of 29, one
    // point short of the narrowed filter's minimum.
    const std::size_t n = vocabulary.size();
    auto candidate = make(vocabulary[i % n] + " " + vocabulary[(i / n) % n], static_cast<std::int64_t>(i * 37 % 100),
                          kNow - std::chrono::hours(static_cast<int>(i % 11)));
    candidate.company = vocabulary[(i * 5 + 3) % n];
    candidate.location = i % 3 ? "Zug" : "Aarau";
    candidate.place = candidate.location;
    candidate.portal = i % 4 ? "jobboard" : "";
    candidates.push_back(candidate);
  }
  std::vector<const MatchCandidate*> views;
  for (const auto& candidate : candidates) views.push_back(&candidate);

  MatchFilter byCompany;
  byCompany.sort = MatchFilter::Sort::company;
  byCompany.isAscending = true;
  MatchFilter narrowed;
  narrowed.places = {"Zug"};
  narrowed.minimumScore = 30;
  // At kNow the Berlin day has run since 22:00Z on 19 May, and the rows were found from 02:00Z on,
  // so all of them are today's. Twenty hours later it is 21 May in Berlin and none of them is,
  // though filter and search text are unchanged. A result remembered without its moment would be
  // wrong.
  MatchFilter lastDay;
  lastDay.foundWithinDays = 1;
  // The defaults let a step name only what it changes: {"pl"} means that search with the default
  // filter at kNow.
  struct Step {
    std::string search;
    MatchFilter filter = MatchFilter();
    Instant now = kNow;
  };
  // Several steps look like a narrowing and are not. After "ab xy", the search "abc" has to find
  // rows without "xy", which the first result had dropped. Likewise "pla" with the default filter,
  // coming after "pl" with the narrowed one, has to bring back the rows that filter removed.
  const std::vector<std::pair<std::string, std::vector<Step>>> sequences = {
      {"typed on", {{"p"}, {"pl"}, {"pla"}, {"plat"}, {"platf"}, {"platform"}, {"platform e"}, {"platform en"},
                    {"platform eng"}, {"platform engineer"}}},
      {"typed back", {{"platform en"}, {"platform e"}, {"platform "}, {"platform"}, {"plat"}, {"p"}, {""}, {"pl"}}},
      {"a word replaced", {{"data eng"}, {"data analyst"}, {"plat analyst"}, {"form analyst"}, {"eng"}}},
      {"a word typed into the middle", {{"form"}, {"platform"}, {"at"}, {"plat form"}, {"plat"}}},
      {"a longer word, another word dropped", {{"ab xy"}, {"abc"}, {"ab"}, {"abc xy"}, {"xy"}}},
      {"the words of an earlier search", {{"data"}, {"eng"}, {"data eng"}, {"eng"}, {"engineer data"}, {"data"}}},
      {"letters and bytes alike", {{"4"}, {"-"}, {"\u00E9"}, {"\u00E9c"}, {"caf\u00E9-"}, {"-12"}, {"\u00DF"},
                                   {"stra\u00DFe"}, {"ab-12"}, {"b-1"}}},
      {"nothing found, then more typed", {{"q"}, {"qu"}, {"plat qu"}, {"plat"}}},
      {"a filter and a sort in between", {{"e", narrowed}, {"en", byCompany}, {"eng"}, {"en", narrowed},
                                          {"engineer", byCompany}, {"e"}}},
      {"more typed once the filter changed back", {{"pl"}, {"pl", narrowed}, {"pla"}, {"plat", narrowed}, {"platf"}}},
      {"an age window as time passes", {{"", lastDay}, {"", lastDay, kNow + 20h}, {"e", lastDay, kNow + 20h},
                                        {"e", lastDay, kNow + 26h}, {"en", lastDay, kNow + 26h}}},
  };
  for (const auto& [name, steps] : sequences) {
    // New for each sequence but kept through all of its steps, so a step can only be spoiled by
    // the steps listed before it, and the trace names the one that failed.
    PreparedMatches prepared(views);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto& step = steps[i];
      SCOPED_TRACE(name + ", step " + std::to_string(i) + " \"" + step.search + "\"");
      EXPECT_EQ(step.filter.keptOrder(prepared, step.search, step.now, kBerlin),
                step.filter.keptOrder(views, step.search, step.now, kBerlin));
    }
  }
}

// A later form of a list (rows gone, changed, new, some with a company or place never seen
// before) prepared from the earlier one's facts filters and orders as the later list
// prepared anew, whether its new texts are known to the earlier ranks or not.
TEST(MatchFilterTest, ALaterFormPreparedFromTheEarlierOneFiltersAsOnePreparedAnew) {
  std::vector<Candidate> earlier;
  const char* companies[] = {"Zeta", "alpha", "\u00C5ngstr\u00F6m", "Beta"};
  for (int i = 0; i < 24; ++i) {
    auto candidate = make("Role " + std::to_string(i) + (i % 3 ? " engineer" : " analyst"), 40 + (i * 7) % 60,
                          kNow - std::chrono::hours(i / 2));
    candidate.company = companies[i % 4];
    candidate.location = i % 2 ? "Zug" : "Aarau";
    candidate.place = candidate.location;
    candidate.portal = i % 5 ? "jobboard" : "other";
    if (i % 4 == 1) candidate.deadline = kNow + std::chrono::hours(24 * (i % 7));
    earlier.push_back(candidate);
  }
  const MatchFilter::Environment sweden{"sv_SE", "UTC"};
  std::vector<const MatchCandidate*> earlierViews;
  for (const auto& candidate : earlier) earlierViews.push_back(&candidate);
  PreparedMatches before(earlierViews);
  before.prepareAll(MatchFilter::textOrderLocale(sweden));
  // Searches over the earlier form found its rows; a later form looks for its own.
  for (const char* search : {"role", "platform", "analyst"}) MatchFilter().keptOrder(before, search, kNow, sweden);

  for (const bool newTexts : {false, true}) {
    SCOPED_TRACE(newTexts ? "with texts the earlier list lacks" : "with known texts only");
    // Rows 3 and 10 gone, 5 and 6 changed, two new ones, in the earlier list's order.
    std::vector<Candidate> later;
    // Runs parallel to later: for each row the position it had in the earlier list, or
    // PreparedMatches::fresh if its facts have to be read anew. Whatever is added to one must be
    // added to the other at the same position.
    std::vector<std::uint32_t> from;
    for (std::uint32_t i = 0; i < earlier.size(); ++i) {
      if (i == 3 || i == 10) continue;
      // Adds the new row ahead of row 7 and then goes on to add row 7 itself, so the rows that
      // stayed keep their relative order.
      if (i == 7) {
        auto added = make("Fresh platform role", 88, kNow - 3h);
        added.company = newTexts ? "Gamma" : "Beta";
        added.location = newTexts ? "\u00D6rebro" : "Zug";
        added.place = added.location;
        later.push_back(added);
        from.push_back(PreparedMatches::fresh);
      }
      auto candidate = earlier[i];
      // A changed row is marked fresh although it existed before. Pointing it at its old position
      // would bring back the old score or status.
      const bool changed = i == 5 || i == 6;
      if (i == 5) candidate.score = 99;
      if (i == 6) candidate.status = "expired";
      later.push_back(candidate);
      from.push_back(changed ? PreparedMatches::fresh : i);
    }
    auto last = make("Newest analyst", 41, kNow);
    last.portal = newTexts ? "third" : "other";
    // Going in at the front shifts all the rows, so from gets its entry at the front as well. It
    // then begins fresh, 0, 1, 2, 4, fresh, fresh, fresh, 7: the newest row, four carried over,
    // the two changed ones, the added one, and row 7.
    later.insert(later.begin(), last);
    from.insert(from.begin(), PreparedMatches::fresh);

    // Taken after the insertions, since those move the candidates about in memory.
    std::vector<const MatchCandidate*> views;
    for (const auto& candidate : later) views.push_back(&candidate);
    // Both rounds build on the same earlier preparation, so making a later form must not alter the
    // one it comes from.
    PreparedMatches following(before, views, from);
    following.prepareAll(MatchFilter::textOrderLocale(sweden));

    MatchFilter byCompany;
    byCompany.sort = MatchFilter::Sort::company;
    byCompany.isAscending = true;
    MatchFilter byLocation;
    byLocation.sort = MatchFilter::Sort::location;
    MatchFilter byDeadline;
    byDeadline.sort = MatchFilter::Sort::deadline;
    byDeadline.isAscending = true;
    MatchFilter byFound;
    byFound.sort = MatchFilter::Sort::found;
    MatchFilter narrowed;
    narrowed.places = {"Zug", "\u00D6rebro"};
    narrowed.portals = {"jobboard", "third"};
    narrowed.showsClosed = false;
    const std::vector<std::pair<MatchFilter, std::string>> cases = {
        {MatchFilter(), ""},  {MatchFilter(), "engineer"}, {MatchFilter(), "platform fresh"}, {byCompany, ""},
        {byLocation, "role"}, {byDeadline, ""},            {byFound, "analyst"},             {narrowed, ""},
        {MatchFilter(), "role engineer"}, {MatchFilter(), "analyst newest"}};
    for (const auto& [filter, search] : cases) {
      SCOPED_TRACE(filter.stored() + " \"" + search + "\"");
      EXPECT_EQ(filter.keptOrder(following, search, kNow, sweden), filter.keptOrder(views, search, kNow, sweden));
    }
  }
}

// ---- stored form ----

TEST(MatchFilterTest, StoredFormIsCompactJSONWithAllNineKeys) {
  // Compared as text, so a different key order or an added space fails as well, not only a missing
  // key.
  EXPECT_EQ(MatchFilter{}.stored(),
            R"({"sort":"score","isAscending":false,"showsGateFailures":false,"showsClosed":true,)"
            R"("showsUnreachable":true,"minimumScore":0,"foundWithinDays":0,"places":[],"portals":[]})");
}

TEST(MatchFilterTest, StoredFormRoundTrips) {
  MatchFilter changed;
  changed.sort = MatchFilter::Sort::location;
  changed.isAscending = true;
  changed.showsGateFailures = true;
  changed.showsClosed = false;
  changed.showsUnreachable = false;
  changed.minimumScore = 80;
  changed.foundWithinDays = -3;
  changed.places = {"Z\u00FCrich", "Berlin \"Mitte\""};
  changed.portals = {"jobboard", "careers"};
  for (const auto& filter : {MatchFilter{}, changed}) {
    EXPECT_EQ(MatchFilter::fromStored(filter.stored()), filter) << filter.stored();
  }
}

TEST(MatchFilterTest, StoredFormIsReadStrictly) {
  // Strict about the nine known keys, lenient about the rest: their order is free, an unknown key
  // is passed over, and the doubled "a" falls together in the set.
  const std::string valid =
      R"({"portals":["b","a","a"],"places":[],"foundWithinDays":7,"minimumScore":70,"showsUnreachable":true,)"
      R"("showsClosed":false,"showsGateFailures":false,"isAscending":true,"sort":"deadline","extra":[1]})";
  const auto read = MatchFilter::fromStored(valid);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sort, MatchFilter::Sort::deadline);
  EXPECT_EQ(read->portals, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(read->foundWithinDays, 7);

  // Replaces the first occurrence only. The text to replace has to occur in valid exactly as
  // written; otherwise find returns npos and std::string::replace throws.
  const auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = valid;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // From the fifth entry on, each text breaks the valid form in just one point: a key left out, an
  // unknown or differently cased sort name, a value of the wrong type, a fraction, or a string
  // whose last byte begins a UTF-8 character that never ends. One such fault makes the whole text
  // unreadable; no default is filled in.
  const std::string unreadable[] = {
      "",
      "{}",
      "[]",
      "not json",
      replace(R"("portals":["b","a","a"],)", ""),
      replace(R"("sort":"deadline")", R"("sort":"title")"),
      replace(R"("sort":"deadline")", R"("sort":"Deadline")"),
      replace(R"("minimumScore":70)", R"("minimumScore":"70")"),
      replace(R"("minimumScore":70)", R"("minimumScore":70.5)"),
      replace(R"("isAscending":true)", R"("isAscending":1)"),
      replace(R"("places":[])", R"("places":null)"),
      replace(R"("places":[])", R"("places":[3])"),
      replace(R"("places":[])", "\"places\":[\"\xC3\"]"),
  };
  for (const auto& text : unreadable) EXPECT_EQ(MatchFilter::fromStored(text), std::nullopt) << text;
}

// A text that is not UTF-8 cannot go into JSON, so the whole filter is written as {}. Reading that
// gives nothing, because the keys are missing, and so no half-filled filter comes back.
TEST(MatchFilterTest, UnwritableFilterStoresAnEmptyObject) {
  MatchFilter filter;
  filter.places = {"Z\xFCrich"};  // Latin-1, not UTF-8
  EXPECT_EQ(filter.stored(), "{}");
  EXPECT_EQ(MatchFilter::fromStored(filter.stored()), std::nullopt);
}

// ---- derived values ----

TEST(MatchFilterTest, ActiveCountAndDefault) {
  // The sort and its direction do not count as active filters, yet changing them means the filter
  // is no longer the default one.
  MatchFilter sortOnly;
  sortOnly.sort = MatchFilter::Sort::company;
  sortOnly.isAscending = true;
  EXPECT_EQ(sortOnly.activeCount(), 0);
  EXPECT_FALSE(sortOnly.isDefault());
  EXPECT_TRUE(MatchFilter{}.isDefault());

  MatchFilter all;
  all.showsGateFailures = true;
  all.showsClosed = false;
  all.showsUnreachable = false;
  all.minimumScore = 70;
  // A negative window cuts nothing off, as the age test shows, but it is still counted: all seven
  // settings that are not about order add one each.
  all.foundWithinDays = -1;
  all.places = {"Berlin"};
  all.portals = {"jobboard"};
  EXPECT_EQ(all.activeCount(), 7);
}

TEST(MatchFilterTest, SortNamesAndChoices) {
  const struct {
    MatchFilter::Sort sort;
    const char* raw;
    const char* title;
    const char* descending;
    const char* ascending;
  } cases[] = {
      {MatchFilter::Sort::score, "score", "Score", "Highest First", "Lowest First"},
      {MatchFilter::Sort::found, "found", "Last Found", "Newest First", "Oldest First"},
      {MatchFilter::Sort::deadline, "deadline", "Deadline", "Latest First", "Soonest First"},
      {MatchFilter::Sort::company, "company", "Company", "Z to A", "A to Z"},
      {MatchFilter::Sort::location, "location", "Location", "Z to A", "A to Z"},
  };
  // Collects the sorts in the order of the table so that allSorts can be compared with it; a new
  // sort has to be entered at its matching position.
  std::vector<MatchFilter::Sort> order;
  for (const auto& c : cases) {
    order.push_back(c.sort);
    EXPECT_EQ(MatchFilter::rawValue(c.sort), c.raw);
    EXPECT_EQ(MatchFilter::sortFromRaw(c.raw), c.sort);
    EXPECT_EQ(MatchFilter::title(c.sort), c.title);
    EXPECT_EQ(MatchFilter::descendingTitle(c.sort), c.descending);
    EXPECT_EQ(MatchFilter::ascendingTitle(c.sort), c.ascending);
  }
  EXPECT_THAT(MatchFilter::allSorts, ElementsAreArray(order));
  // Both lists of choices begin with 0, the value that sets no limit and is also the default.
  EXPECT_THAT(MatchFilter::scoreSteps, ElementsAre(0, 70, 80, 90));
  EXPECT_THAT(MatchFilter::ageSteps, ElementsAre(0, 1, 7, 30));
}

}  // namespace
}  // namespace korvani
