#include "KorvaniKit/Rules/MatchFilter.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <unicode/calendar.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/sortkey.h>
#include <unicode/timezone.h>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

namespace {

struct SortNames {
  MatchFilter::Sort sort;
  std::string_view raw;
  std::string_view title;
  std::string_view descending;
  std::string_view ascending;
};

constexpr std::array<SortNames, 5> kSortNames = {{
    {MatchFilter::Sort::score, "score", "Score", "Highest First", "Lowest First"},
    {MatchFilter::Sort::found, "found", "Last Found", "Newest First", "Oldest First"},
    {MatchFilter::Sort::deadline, "deadline", "Deadline", "Latest First", "Soonest First"},
    {MatchFilter::Sort::company, "company", "Company", "Z to A", "A to Z"},
    {MatchFilter::Sort::location, "location", "Location", "Z to A", "A to Z"},
}};

const SortNames& namesOf(MatchFilter::Sort sort) { return kSortNames[static_cast<std::size_t>(sort)]; }

icu::Locale localeFor(const MatchFilter::Environment& environment) {
  return environment.localeID.empty() ? icu::Locale::getDefault() : icu::Locale(environment.localeID.c_str());
}

// `now` moved back by `days` calendar days at the same clock time, in the user's calendar
// and time zone (so a day across a daylight-saving change is still a day). Nothing when
// there is no age limit, or when the window reaches further back than the calendar does.
std::optional<Instant> cutOff(Instant now, std::int64_t days, const MatchFilter::Environment& environment) {
  if (days < 1) return std::nullopt;
  icu::TimeZone* zone = environment.timeZoneID.empty()
                            ? icu::TimeZone::createDefault()
                            : icu::TimeZone::createTimeZone(unicode::toICU(environment.timeZoneID));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone, localeFor(environment), status));
  if (U_FAILURE(status) || !calendar) return std::nullopt;
  // The calendar counts whole milliseconds; the finer rest of `now` is carried over as is.
  const auto nowMilliseconds = std::chrono::floor<std::chrono::milliseconds>(now);
  calendar->setTime(static_cast<UDate>(nowMilliseconds.time_since_epoch().count()), status);
  const auto amount = static_cast<int32_t>(std::min<std::int64_t>(days, INT32_MAX));
  calendar->add(UCAL_DATE, -amount, status);
  const UDate moved = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  // Before the earliest Instant every match is inside the window. The instant is built from
  // the calendar's milliseconds, never from the shift: a shift of more than 292 years
  // overflows in nanoseconds even when the cut-off itself fits.
  if (!instant::isRepresentable(moved / 1000.0)) return std::nullopt;
  const auto movedMilliseconds = std::chrono::milliseconds(static_cast<std::int64_t>(moved));
  return Instant(std::chrono::duration_cast<Instant::duration>(movedMilliseconds)) + (now - nowMilliseconds);
}

std::vector<std::string> searchWords(std::string_view searchText) {
  std::vector<std::string> words;
  std::string word;
  for (const char32_t c : unicode::toUTF32(unicode::lowercased(searchText))) {
    if (unicode::isWhitespace(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      unicode::appendUTF8(word, c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

template <typename T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Orders text in the user's language while ignoring case only: the text is case-folded
// and then compared with the collator at full (tertiary) strength.
class TextKeys {
 public:
  explicit TextKeys(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) collator_.reset();
    if (collator_) collator_->setStrength(icu::Collator::TERTIARY);
  }

  std::string key(const std::string& text) const {
    icu::UnicodeString folded = unicode::toICU(text);
    folded.foldCase();
    if (!collator_) return unicode::fromICU(folded);
    UErrorCode status = U_ZERO_ERROR;
    icu::CollationKey key;
    collator_->getCollationKey(folded, key, status);
    if (U_FAILURE(status)) return unicode::fromICU(folded);
    int32_t length = 0;
    const uint8_t* bytes = key.getByteArray(length);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
};

struct Row {
  std::size_t index;
  std::int64_t score;  // -1 when absent
  Instant foundAt;
  std::optional<Instant> deadline;
  std::string textKey;  // collation key for the text sorts
};

}  // namespace

std::string_view MatchFilter::rawValue(Sort sort) { return namesOf(sort).raw; }

std::optional<MatchFilter::Sort> MatchFilter::sortFromRaw(std::string_view raw) {
  for (const auto& names : kSortNames) {
    if (names.raw == raw) return names.sort;
  }
  return std::nullopt;
}

std::string_view MatchFilter::title(Sort sort) { return namesOf(sort).title; }
std::string_view MatchFilter::descendingTitle(Sort sort) { return namesOf(sort).descending; }
std::string_view MatchFilter::ascendingTitle(Sort sort) { return namesOf(sort).ascending; }

int MatchFilter::activeCount() const {
  return int{showsGateFailures} + int{!showsClosed} + int{!showsUnreachable} + int{minimumScore != 0} +
         int{foundWithinDays != 0} + int{!places.empty()} + int{!portals.empty()};
}

std::string MatchFilter::stored() const {
  json::OrderedJson object = json::OrderedJson::object();
  object["sort"] = std::string(rawValue(sort));
  object["isAscending"] = isAscending;
  object["showsGateFailures"] = showsGateFailures;
  object["showsClosed"] = showsClosed;
  object["showsUnreachable"] = showsUnreachable;
  object["minimumScore"] = minimumScore;
  object["foundWithinDays"] = foundWithinDays;
  object["places"] = places;
  object["portals"] = portals;
  try {
    return object.dump();
  } catch (const json::OrderedJson::exception&) {
    return "{}";
  }
}

std::optional<MatchFilter> MatchFilter::fromStored(std::string_view text) {
  if (!unicode::isValidUTF8(text)) return std::nullopt;
  const auto value = json::tryParse(text);
  if (!value || !value->is_object()) return std::nullopt;
  try {
    MatchFilter filter;
    const auto sort = sortFromRaw(json::required<std::string>(*value, "sort"));
    if (!sort) return std::nullopt;
    filter.sort = *sort;
    filter.isAscending = json::required<bool>(*value, "isAscending");
    filter.showsGateFailures = json::required<bool>(*value, "showsGateFailures");
    filter.showsClosed = json::required<bool>(*value, "showsClosed");
    filter.showsUnreachable = json::required<bool>(*value, "showsUnreachable");
    filter.minimumScore = json::required<std::int64_t>(*value, "minimumScore");
    filter.foundWithinDays = json::required<std::int64_t>(*value, "foundWithinDays");
    const auto places = json::required<std::vector<std::string>>(*value, "places");
    const auto portals = json::required<std::vector<std::string>>(*value, "portals");
    filter.places = std::set<std::string>(places.begin(), places.end());
    filter.portals = std::set<std::string>(portals.begin(), portals.end());
    return filter;
  } catch (const json::DecodingError&) {
    return std::nullopt;
  }
}

std::optional<Instant> MatchFilter::foundCutOff(Instant now, const Environment& environment) const {
  return cutOff(now, foundWithinDays, environment);
}

std::vector<std::size_t> MatchFilter::keptOrder(const std::vector<const MatchCandidate*>& candidates,
                                                std::string_view searchText, Instant now,
                                                const Environment& environment) const {
  const auto words = searchWords(searchText);
  const auto limit = cutOff(now, foundWithinDays, environment);
  const bool textSort = sort == Sort::company || sort == Sort::location;
  std::optional<TextKeys> textKeys;
  if (textSort) textKeys.emplace(localeFor(environment));

  std::vector<Row> rows;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    const MatchCandidate& candidate = *candidates[index];
    const auto score = candidate.matchScore();
    if (!score) continue;
    const std::string status = candidate.matchStatus();
    if (status == "skipped") continue;
    if (candidate.matchIsVetoed() && !showsGateFailures) continue;
    if (status == "expired" && !showsClosed) continue;
    if (status == "unreachable" && !showsUnreachable) continue;
    if (*score < minimumScore) continue;
    const Instant foundAt = candidate.matchFoundAt();
    if (limit && foundAt < *limit) continue;
    if (!places.empty() && !places.contains(candidate.matchPlace())) continue;
    if (!portals.empty() && !portals.contains(candidate.matchPortal())) continue;
    if (!words.empty()) {
      const std::string haystack = unicode::lowercased(candidate.matchTitle() + " " + candidate.matchCompany() + " " +
                                                       candidate.matchLocation() + " " + candidate.matchPortal());
      const bool matches = std::all_of(words.begin(), words.end(),
                                       [&](const std::string& word) { return haystack.find(word) != std::string::npos; });
      if (!matches) continue;
    }
    Row row{index, *score, foundAt, candidate.matchDeadline(), {}};
    if (sort == Sort::company) row.textKey = textKeys->key(candidate.matchCompany());
    if (sort == Sort::location) row.textKey = textKeys->key(candidate.matchLocation());
    rows.push_back(std::move(row));
  }

  const auto keyOrder = [&](const Row& a, const Row& b) -> std::optional<bool> {
    int order = 0;
    switch (sort) {
      case Sort::score: order = threeWay(a.score, b.score); break;
      case Sort::found: order = threeWay(a.foundAt, b.foundAt); break;
      case Sort::deadline:
        // Postings without a deadline go last whichever way the list runs.
        if (a.deadline && !b.deadline) return true;
        if (!a.deadline && b.deadline) return false;
        if (a.deadline && b.deadline) order = threeWay(*a.deadline, *b.deadline);
        break;
      case Sort::company:
      case Sort::location: order = threeWay(a.textKey, b.textKey); break;
    }
    if (order == 0) return std::nullopt;
    return isAscending ? order < 0 : order > 0;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    if (const auto decided = keyOrder(a, b)) return *decided;
    if (a.score != b.score) return a.score > b.score;
    return a.foundAt > b.foundAt;
  });

  std::vector<std::size_t> order;
  order.reserve(rows.size());
  for (const auto& row : rows) order.push_back(row.index);
  return order;
}

}  // namespace korvani
