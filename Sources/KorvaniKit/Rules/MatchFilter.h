#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <unordered_map>
#include <vector>

#include "KorvaniKit/Foundation/Instant.h"

namespace korvani {

// What the match filter reads of a posting: the stored posting and its list copy answer it.
class MatchCandidate {
 public:
  virtual ~MatchCandidate() = default;

  virtual std::string matchTitle() const = 0;
  virtual std::string matchCompany() const = 0;
  virtual std::string matchLocation() const = 0;
  virtual std::string matchPortal() const = 0;
  virtual std::string matchPlace() const = 0;
  // Absent while the posting is not scored.
  virtual std::optional<std::int64_t> matchScore() const = 0;
  virtual Instant matchFoundAt() const = 0;
  virtual std::optional<Instant> matchDeadline() const = 0;
  // The posting's status word; "skipped", "expired" and "unreachable" matter here.
  virtual std::string matchStatus() const = 0;
  // A scoring gate failed.
  virtual bool matchIsVetoed() const = 0;
};

class PreparedMatches;

// The user's choice of which matches to show and in which order. A plain value; the app
// keeps it as the JSON text of `stored()` in its settings.
struct MatchFilter {
  enum class Sort { score, found, deadline, company, location };

  Sort sort = Sort::score;
  bool isAscending = false;
  bool showsGateFailures = false;
  bool showsClosed = true;
  bool showsUnreachable = true;
  std::int64_t minimumScore = 0;
  std::int64_t foundWithinDays = 0;  // 0 or less: no age limit
  std::set<std::string> places;      // empty: every place
  std::set<std::string> portals;     // empty: every portal

  // The choices the filter controls offer.
  static constexpr std::array<std::int64_t, 4> scoreSteps = {0, 70, 80, 90};
  static constexpr std::array<std::int64_t, 4> ageSteps = {0, 1, 7, 30};
  static constexpr std::array<Sort, 5> allSorts = {Sort::score, Sort::found, Sort::deadline, Sort::company,
                                                   Sort::location};

  static std::string_view rawValue(Sort sort);  // also the sort's id
  static std::optional<Sort> sortFromRaw(std::string_view raw);
  static std::string_view title(Sort sort);
  static std::string_view descendingTitle(Sort sort);
  static std::string_view ascendingTitle(Sort sort);

  // How many of the seven narrowing choices differ from the defaults (sort order excluded).
  int activeCount() const;
  bool isDefault() const { return *this == MatchFilter{}; }

  // Compact JSON with all nine keys; "{}" when the filter cannot be written (text that is
  // not UTF-8 in a place or portal name).
  std::string stored() const;
  // The filter written by `stored()`, or nothing for anything else: invalid JSON, a missing
  // key, a value of the wrong type or an unknown sort. Unknown keys are ignored.
  static std::optional<MatchFilter> fromStored(std::string_view text);

  // Where the user's calendar rules come from. Empty names mean the user's current locale
  // and time zone; tests fix them.
  struct Environment {
    std::string localeID;
    std::string timeZoneID;
  };

  // The locale whose TextSortKeys order the company and location sorts.
  static std::string textOrderLocale(const Environment& environment = {});

  // The earliest first-seen moment the age window keeps at `now`, or none when every age is
  // kept: the start of today in the user's calendar for one day (what "new today" counts),
  // that many whole days before it for more.
  std::optional<Instant> foundCutOff(Instant now, const Environment& environment = {}) const;

  // The positions in `candidates` of those the filter keeps, in display order. Candidates
  // without a score and skipped ones are never kept.
  std::vector<std::size_t> keptOrder(const std::vector<const MatchCandidate*>& candidates,
                                     std::string_view searchText, Instant now,
                                     const Environment& environment = {}) const;

  // The same over prepared candidates: the result is the one keptOrder gives for them.
  // `stopped`, when given, is asked between steps and every few thousand candidates; once
  // it answers true the walk ends with CancellationError (a newer request came).
  std::vector<std::size_t> keptOrder(PreparedMatches& candidates, std::string_view searchText, Instant now,
                                     const Environment& environment = {},
                                     const std::function<bool()>& stopped = {}) const;

  // Runs `part(i)` for each i below `parts`, some perhaps at once on another thread, and
  // returns once every call returned: how a filter over a long list uses a second processor.
  using Share = std::function<void(std::size_t parts, const std::function<void(std::size_t)>& part)>;

  // What a list shows of prepared candidates: the positions `keptOrder` gives them, and how
  // many of those were first found from `counted.first` (included) to `counted.second`
  // (excluded), counted in the same walk. With `share`, the walks of a long list go in parts
  // through it; `stopped` is then asked between them.
  struct Kept {
    std::vector<std::uint32_t> order;
    std::size_t foundBetween = 0;
  };
  Kept kept(PreparedMatches& candidates, std::string_view searchText, Instant now,
            std::pair<Instant, Instant> counted, const Environment& environment = {},
            const std::function<bool()>& stopped = {}, const Share& share = {}) const;

  // The kept candidates, sorted. Works over values of a type derived from MatchCandidate
  // and over (smart) pointers to one.
  template <typename Candidate>
  std::vector<Candidate> apply(const std::vector<Candidate>& candidates, std::string_view searchText, Instant now,
                               const Environment& environment = {}) const {
    std::vector<const MatchCandidate*> views;
    views.reserve(candidates.size());
    for (const auto& candidate : candidates) views.push_back(candidateView(candidate));
    std::vector<Candidate> kept;
    const auto order = keptOrder(views, searchText, now, environment);
    kept.reserve(order.size());
    for (const std::size_t index : order) kept.push_back(candidates[index]);
    return kept;
  }

  friend bool operator==(const MatchFilter&, const MatchFilter&) = default;

 private:
  template <typename Candidate>
  static const MatchCandidate* candidateView(const Candidate& candidate) {
    if constexpr (std::is_base_of_v<MatchCandidate, Candidate>) {
      return &candidate;
    } else {
      return &*candidate;
    }
  }
};

// What the filter reads of a list of candidates, taken once, so that each later filter,
// sort or search text over the same candidates does no more than walk them once. The
// search texts are folded, and each sort's order of all candidates made, on first need (or
// all at once by `prepareAll`) and then kept: a filter keeps the candidates that pass in
// that order, which is the order sorting only those would give. The candidates must
// outlive it; use it on one thread at a time.
class PreparedMatches {
 public:
  PreparedMatches() = default;
  explicit PreparedMatches(std::vector<const MatchCandidate*> candidates);

  // The facts of `candidates`, a later form of the list `before` holds: `from[i]` is the
  // position in `before` of a candidate that is unchanged there, or `fresh`. Unchanged ones
  // reuse what `before` took and made (facts, folded texts, text ranks); only the others are
  // taken anew. Filters and orders then give what the constructor above would. `before` must
  // hold every fact `prepareAll` makes and stays unchanged meanwhile but for the orders it
  // keeps (another thread may filter it).
  static constexpr std::uint32_t fresh = ~std::uint32_t{0};
  PreparedMatches(const PreparedMatches& before, std::vector<const MatchCandidate*> candidates,
                  const std::vector<std::uint32_t>& from);

  // One more candidate at the end, its facts taken at once: the constructor does this for
  // each of its candidates, and a read may do it as it goes (before anything else is asked).
  void append(const MatchCandidate* candidate);
  // Every candidate of `rest` after these, with the facts it took: how the parts of a read
  // made on several threads come together. Only facts may have been taken on either side.
  void append(PreparedMatches&& rest);
  // Room for `count` candidates in all, so that appending the parts of a read copies each
  // candidate's facts once rather than again at every growth.
  void reserve(std::size_t count);

  std::size_t size() const { return candidates_.size(); }
  // When the candidate at `index` was first found.
  Instant foundAt(std::size_t index) const { return facts_[index].foundAt; }

  // Fills what searches read (folded texts) now rather than on the first search.
  void prepareSearch();
  // Folds the texts and makes every sort key (the text sorts' in the locale of
  // `MatchFilter::textOrderLocale`), so no later keystroke does either: what a list's read
  // does on its worker.
  void prepareAll(const std::string& textLocale);

 private:
  friend struct MatchFilter;
  enum class Status : std::uint8_t { other, skipped, expired, unreachable };
  // The small members together: 48 bytes a candidate rather than 56, read for every one
  // of them by each filter and order.
  struct Facts {
    std::int64_t score = 0;
    Instant foundAt;
    std::optional<Instant> deadline;
    std::uint32_t place = 0;   // into places_
    std::uint32_t portal = 0;  // into portals_
    bool scored = false;
    Status status = Status::other;
    bool vetoed = false;
  };

  // Every candidate in the display order of this sort and direction (the locale matters
  // for the text sorts only).
  const std::vector<std::uint32_t>& order(MatchFilter::Sort sort, bool ascending, const std::string& localeName);
  // Each candidate's position among all of them in the text order of `company` or
  // `location` for the locale; equal texts share a position.
  const std::vector<std::uint32_t>& ranks(bool company, const std::string& localeName);
  // The order every sort falls back on: highest score, then newest, then the given order.
  void prepareTies();
  // Each candidate's position among all of them by score, by first-found moment and by
  // deadline (candidates without one get none); equal values share a position.
  void prepareMomentRanks();

  std::vector<const MatchCandidate*> candidates_;
  std::vector<Facts> facts_;
  std::vector<std::string> places_;
  std::vector<std::string> portals_;
  // Places and portals are few: each distinct name gets a number once.
  struct Numbers {
    std::map<std::string, std::uint32_t, std::less<>> numbers;
    std::optional<std::uint32_t> last;  // the name of the candidate before
    std::uint32_t of(std::vector<std::string>& names, std::string name);
  };
  Numbers placeNumbers_;
  Numbers portalNumbers_;
  // Every candidate's folded "title company location portal", each ended by a line break,
  // and where each begins (one more: the end); empty until searched.
  std::string folded_;
  std::vector<std::size_t> textStarts_;
  // By candidate: the bytes its folded text holds, one bit for each ASCII letter and digit
  // and one for each group of the other byte values. A word is only where all its bits are.
  std::vector<std::uint64_t> letters_;
  // Which candidates hold every word, one bit by candidate (64 to a word). A search whose
  // words take in each word of a recent one (more typed, or typed back to) looks only among
  // that one's.
  std::vector<std::uint64_t> searchHits(const std::vector<std::string>& words, const MatchFilter::Share& share);
  // The candidates first found from `from` to `to`, as a range of positions, when they stand
  // newest first (as a read gives them); nothing else.
  std::optional<std::pair<std::size_t, std::size_t>> foundRange(Instant from, Instant to);
  std::optional<bool> newestFirst_;  // whether the candidates stand newest first, once asked
  // Those of `within` (in candidate order) whose text holds `word`.
  void keepHolding(std::vector<std::uint32_t>& within, const std::string& word, const MatchFilter::Share& share) const;
  std::vector<std::uint32_t> holding(const std::string& word, const MatchFilter::Share& share) const;
  struct Search {
    std::vector<std::string> words;
    std::vector<std::uint32_t> in;  // the candidates holding every word, in candidate order
  };
  std::vector<Search> searches_;  // the few searches made last, newest last
  struct Ranks {
    std::string localeName;
    std::vector<std::uint32_t> positions;
    // Each distinct text's position, so a later form of the list places its new texts.
    std::unordered_map<std::string, std::uint32_t> ofText;
  };
  // The facts of one candidate, and its folded search text (without the line break).
  Facts factsOf(const MatchCandidate* candidate);
  static std::string foldedText(const MatchCandidate* candidate);
  Ranks companyRanks_;
  Ranks locationRanks_;
  std::vector<std::uint32_t> byTie_;    // candidates in the fallback order
  std::vector<std::uint32_t> scoreRank_;
  std::vector<std::uint32_t> foundRank_;
  std::vector<std::uint32_t> deadlineRank_;  // meaningful only for candidates with a deadline
  struct Order {
    MatchFilter::Sort sort;
    bool ascending;
    std::string localeName;
    std::vector<std::uint32_t> indices;
  };
  std::vector<Order> orders_;  // the few sorts used last, newest last
  // The candidates the last filter kept before any search, in its order: a keystroke changes
  // the search alone, and then walks only these instead of every candidate's facts.
  struct Passing {
    MatchFilter filter;
    std::string localeName;
    std::optional<Instant> limit;
    std::size_t count = 0;  // of the candidates then
    std::vector<std::uint32_t> indices;
  };
  std::optional<Passing> passing_;
  std::uint64_t passingMade_ = 0;  // how many times passing_ was made
  // What the last search kept, in its filter's order, and its words: a search whose words
  // take in each of these (more typed) keeps a part of those rows in the same order, so a
  // keystroke that extends the text walks only them instead of every passing candidate.
  struct LastSearch {
    std::uint64_t passing = 0;  // the passing_ it was walked from, by passingMade_
    std::vector<std::string> words;
    std::vector<std::uint32_t> order;
  };
  std::optional<LastSearch> lastSearch_;
};

}  // namespace korvani
