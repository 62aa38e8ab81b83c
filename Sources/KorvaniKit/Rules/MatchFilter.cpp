#include "KorvaniKit/Rules/MatchFilter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <unicode/locid.h>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Foundation/LocalClock.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Rules/TextSortKeys.h"
#include "KorvaniKit/Runtime/Cancellation.h"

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

// The first moment the age window keeps: "today" (1) is the local calendar day that holds
// `now`, the interval "new today" counts; a longer window reaches that many whole days back
// from its start. Days are the user's calendar's, so a day across a clock change is that
// day's length. Nothing when there is no age limit, or when the window reaches further back
// than an Instant does.
std::optional<Instant> cutOff(Instant now, std::int64_t days, const MatchFilter::Environment& environment) {
  if (days < 1) return std::nullopt;
  return localclock::dayStartBefore(now, days == 1 ? 0 : days, environment.timeZoneID);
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

// The bit of a byte in a text's letters: ASCII letters and digits one each, the other byte
// values sharing the rest.
constexpr unsigned letterBit(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a');
  if (c >= '0' && c <= '9') return 26u + static_cast<unsigned>(c - '0');
  return 36u + c % 28u;
}

constexpr bool hasOwnBit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::uint64_t lettersOf(std::string_view text) {
  std::uint64_t bits = 0;
  for (const char c : text) bits |= std::uint64_t{1} << letterBit(static_cast<unsigned char>(c));
  return bits;
}

#if defined(__x86_64__)
// Thirty-two places at once, where the processor has the instructions: as findWord below,
// from `at` on while both loads stay before `readableEnd`. Returns the match, or null with
// `at` at the first place not tried.
__attribute__((target("avx2"))) const char* findWordWide(const char*& at, const char* end, const char* readableEnd,
                                                         std::string_view word) {
  const std::size_t size = word.size();
  const __m256i first = _mm256_set1_epi8(word[0]);
  const __m256i last = _mm256_set1_epi8(word[size - 1]);
  for (; at < end && at + size + 31 <= readableEnd; at += 32) {
    const __m256i begins = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + size - 1));
    auto both = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(begins, first), _mm256_cmpeq_epi8(ends, last))));
    if (end - at < 32) both &= (std::uint32_t{1} << (end - at)) - 1;  // places past the text
    while (both != 0) {
      const auto offset = static_cast<unsigned>(__builtin_ctz(both));
      if (std::memcmp(at + offset + 1, word.data() + 1, size - 2) == 0) return at + offset;
      both &= both - 1;
    }
  }
  return nullptr;
}

const bool kWide = __builtin_cpu_supports("avx2");
#endif

// Where `word` first begins in the `length` bytes from `from`, or null; `readable` bytes from
// `from` on may be read (at least `length`: a text in the folded buffer may be read past its
// end). Sixteen (or thirty-two) places are tried at once by their first and last byte, and
// only those with both are compared whole: a word is looked for in every text of the list at
// a keystroke.
const char* findWord(const char* from, std::size_t length, std::size_t readable, std::string_view word) {
  const std::size_t size = word.size();
  if (size == 0) return from;
  if (size > length) return nullptr;
  if (size == 1) return static_cast<const char*>(std::memchr(from, word[0], length));
  const char* const end = from + (length - size + 1);  // past the last place a match may begin
  const char* const readableEnd = from + readable;
  const char* at = from;
#if defined(__x86_64__)
  if (kWide) {
    if (const char* found = findWordWide(at, end, readableEnd, word)) return found;
  }
#endif
#if defined(__SSE2__)
  // Blocks of sixteen places while both loads stay within what may be read.
  const __m128i first = _mm_set1_epi8(word[0]);
  const __m128i last = _mm_set1_epi8(word[size - 1]);
  for (; at < end && at + size + 15 <= readableEnd; at += 16) {
    const __m128i begins = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + size - 1));
    auto both = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(begins, first), _mm_cmpeq_epi8(ends, last))));
    if (end - at < 16) both &= (1u << (end - at)) - 1;  // places past the text
    while (both != 0) {
      const auto offset = static_cast<unsigned>(__builtin_ctz(both));
      if (std::memcmp(at + offset + 1, word.data() + 1, size - 2) == 0) return at + offset;
      both &= both - 1;
    }
  }
#else
  (void)readableEnd;
#endif
  for (; at < end; ++at) {
    if (at[0] == word[0] && at[size - 1] == word[size - 1] && std::memcmp(at + 1, word.data() + 1, size - 2) == 0) {
      return at;
    }
  }
  return nullptr;
}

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

std::string MatchFilter::textOrderLocale(const Environment& environment) {
  return localeFor(environment).getName();
}

std::optional<Instant> MatchFilter::foundCutOff(Instant now, const Environment& environment) const {
  return cutOff(now, foundWithinDays, environment);
}

PreparedMatches::PreparedMatches(std::vector<const MatchCandidate*> candidates) {
  facts_.reserve(candidates.size());
  candidates_.reserve(candidates.size());
  for (const MatchCandidate* candidate : candidates) append(candidate);
}

std::uint32_t PreparedMatches::Numbers::of(std::vector<std::string>& names, std::string name) {
  // Candidates read together mostly share the name of the one before: that costs one
  // comparison, not a search of the map.
  if (last && names[*last] == name) return *last;
  const auto found = numbers.find(name);
  if (found != numbers.end()) {
    last = found->second;
    return found->second;
  }
  const auto next = static_cast<std::uint32_t>(names.size());
  names.push_back(name);
  numbers.emplace(std::move(name), next);
  last = next;
  return next;
}

void PreparedMatches::append(const MatchCandidate* candidate) {
  newestFirst_.reset();
  candidates_.push_back(candidate);
  facts_.push_back(factsOf(candidate));
}

PreparedMatches::Facts PreparedMatches::factsOf(const MatchCandidate* candidate) {
  Facts facts;
  if (const auto score = candidate->matchScore()) {
    facts.score = *score;
    facts.scored = true;
  }
  const std::string status = candidate->matchStatus();
  facts.status = status == "skipped"       ? Status::skipped
                 : status == "expired"     ? Status::expired
                 : status == "unreachable" ? Status::unreachable
                                           : Status::other;
  facts.vetoed = candidate->matchIsVetoed();
  facts.foundAt = candidate->matchFoundAt();
  facts.deadline = candidate->matchDeadline();
  facts.place = placeNumbers_.of(places_, candidate->matchPlace());
  facts.portal = portalNumbers_.of(portals_, candidate->matchPortal());
  return facts;
}

PreparedMatches::PreparedMatches(const PreparedMatches& before, std::vector<const MatchCandidate*> candidates,
                                 const std::vector<std::uint32_t>& from)
    : candidates_(std::move(candidates)),
      places_(before.places_),
      portals_(before.portals_),
      placeNumbers_(before.placeNumbers_),
      portalNumbers_(before.portalNumbers_) {
  // Numbers of names no candidate holds any longer stay unused: a filter only asks whether
  // a candidate's name is chosen.
  placeNumbers_.last.reset();
  portalNumbers_.last.reset();
  facts_.reserve(candidates_.size());
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    facts_.push_back(from[i] == fresh ? factsOf(candidates_[i]) : before.facts_[from[i]]);
  }
  if (!before.textStarts_.empty()) {
    folded_.reserve(before.folded_.size() + before.folded_.size() / 64);
    textStarts_.reserve(candidates_.size() + 1);
    letters_.reserve(candidates_.size());
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      textStarts_.push_back(folded_.size());
      if (from[i] == fresh) {
        const std::string text = foldedText(candidates_[i]);
        letters_.push_back(lettersOf(text));
        folded_ += text;
        folded_ += '\n';
      } else {
        const std::size_t begin = before.textStarts_[from[i]];
        folded_.append(before.folded_, begin, before.textStarts_[from[i] + 1] - begin);
        letters_.push_back(before.letters_[from[i]]);
      }
    }
    textStarts_.push_back(folded_.size());
  }
  // A text rank carries over while every new text already has a position: equal texts share
  // one and the positions keep their order, which is all an order asks of them.
  auto carry = [&](const Ranks& old, Ranks& ranks, bool company) {
    if (old.localeName.empty() || old.positions.size() != before.candidates_.size()) return;
    std::vector<std::uint32_t> positions(candidates_.size());
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      if (from[i] != fresh) {
        positions[i] = old.positions[from[i]];
        continue;
      }
      const auto found = old.ofText.find(company ? candidates_[i]->matchCompany() : candidates_[i]->matchLocation());
      if (found == old.ofText.end()) return;
      positions[i] = found->second;
    }
    ranks.localeName = old.localeName;
    ranks.positions = std::move(positions);
    ranks.ofText = old.ofText;
  };
  carry(before.companyRanks_, companyRanks_, true);
  carry(before.locationRanks_, locationRanks_, false);
}

std::string PreparedMatches::foldedText(const MatchCandidate* candidate) {
  std::string text = candidate->matchTitle() + " " + candidate->matchCompany() + " " + candidate->matchLocation() +
                     " " + candidate->matchPortal();
  // Plain ASCII lowercases letter by letter exactly as the Unicode default does.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    text = unicode::lowercased(text);
  }
  // A line break inside a text becomes a space: no search word holds either, so what
  // matches stays the same, and line breaks only end candidates.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

void PreparedMatches::reserve(std::size_t count) {
  candidates_.reserve(count);
  facts_.reserve(count);
}

void PreparedMatches::append(PreparedMatches&& rest) {
  // The other part numbered its places and portals by itself: its numbers become ours.
  std::vector<std::uint32_t> places;
  places.reserve(rest.places_.size());
  for (auto& name : rest.places_) places.push_back(placeNumbers_.of(places_, std::move(name)));
  std::vector<std::uint32_t> portals;
  portals.reserve(rest.portals_.size());
  for (auto& name : rest.portals_) portals.push_back(portalNumbers_.of(portals_, std::move(name)));
  newestFirst_.reset();
  candidates_.insert(candidates_.end(), rest.candidates_.begin(), rest.candidates_.end());
  facts_.reserve(facts_.size() + rest.facts_.size());
  for (auto& facts : rest.facts_) {
    facts.place = places[facts.place];
    facts.portal = portals[facts.portal];
    facts_.push_back(facts);
  }
  rest = PreparedMatches();
}

// The folded texts are one buffer: each candidate's "title company location portal", in
// candidate order, each followed by a line break (search words never hold one). A search
// then runs through one block of memory instead of 100,000 small ones.
void PreparedMatches::prepareSearch() {
  if (!textStarts_.empty() || candidates_.empty()) return;
  textStarts_.reserve(candidates_.size() + 1);
  letters_.reserve(candidates_.size());
  for (const MatchCandidate* candidate : candidates_) {
    textStarts_.push_back(folded_.size());
    const std::string text = foldedText(candidate);
    letters_.push_back(lettersOf(text));
    folded_ += text;
    folded_ += '\n';
  }
  textStarts_.push_back(folded_.size());
}

namespace {

// A long list's walks are cut into this many parts, which `share` may run at once; a short
// list's are one part, as waking another thread would cost more than it saves.
constexpr std::size_t kParts = 8;
constexpr std::size_t kShareFrom = 16384;

std::size_t partsFor(std::size_t count, const MatchFilter::Share& share) {
  return share && count >= kShareFrom ? kParts : 1;
}

void runParts(std::size_t parts, const MatchFilter::Share& share, const std::function<void(std::size_t)>& part) {
  if (parts == 1) {
    part(0);
  } else {
    share(parts, part);
  }
}

// Part `part` of `parts` of `count` things: where it begins and ends.
std::pair<std::size_t, std::size_t> partOf(std::size_t count, std::size_t part, std::size_t parts) {
  return {count * part / parts, count * (part + 1) / parts};
}

// Moves each part's first `counts[p]` of `values` (a part begins where partOf says) to follow
// the part before it, and returns how many there are in all.
template <typename T>
std::size_t closeUp(T* values, std::size_t count, const std::vector<std::size_t>& counts) {
  std::size_t end = 0;
  for (std::size_t p = 0; p < counts.size(); ++p) {
    const std::size_t begin = partOf(count, p, counts.size()).first;
    if (begin != end && counts[p] > 0) std::memmove(values + end, values + begin, counts[p] * sizeof(T));
    end += counts[p];
  }
  return end;
}

// Whether every text holding each of `words` holds each of `old` too: each old word is part
// of one of the new ones (more typed, or typed back to).
bool takesIn(const std::vector<std::string>& words, const std::vector<std::string>& old) {
  return std::all_of(old.begin(), old.end(), [&words](const std::string& before) {
    return std::any_of(words.begin(), words.end(),
                       [&before](const std::string& word) { return word.find(before) != std::string::npos; });
  });
}

}  // namespace

void PreparedMatches::keepHolding(std::vector<std::uint32_t>& within, const std::string& word,
                                  const MatchFilter::Share& share) const {
  const std::size_t parts = partsFor(within.size(), share);
  std::vector<std::size_t> counts(parts, 0);
  const bool byLetter = word.size() == 1 && hasOwnBit(word[0]);
  const std::uint64_t needed = lettersOf(word);
  runParts(parts, share, [&](std::size_t part) {
    const auto [from, to] = partOf(within.size(), part, parts);
    std::size_t kept = from;
    if (byLetter) {
      // The letters say it exactly.
      for (std::size_t k = from; k < to; ++k) {
        const std::uint32_t index = within[k];
        within[kept] = index;
        kept += (letters_[index] & needed) != 0;
      }
    } else {
      const char* const buffer = folded_.data();
      for (std::size_t k = from; k < to; ++k) {
        const std::uint32_t index = within[k];
        if ((letters_[index] & needed) != needed) continue;
        const std::size_t begin = textStarts_[index];
        // The text without its closing line break, which no word holds.
        if (findWord(buffer + begin, textStarts_[index + 1] - 1 - begin, folded_.size() - begin, word)) {
          within[kept++] = index;
        }
      }
    }
    counts[part] = kept - from;
  });
  within.resize(closeUp(within.data(), within.size(), counts));
}

// Those holding `word`, in candidate order, looked for through the whole buffer at once (in
// parts of it, perhaps at once).
std::vector<std::uint32_t> PreparedMatches::holding(const std::string& word, const MatchFilter::Share& share) const {
  if (candidates_.empty()) return {};
  const std::size_t parts = partsFor(candidates_.size(), share);
  std::vector<std::vector<std::uint32_t>> found(parts);
  const bool byLetter = word.size() == 1 && hasOwnBit(word[0]);
  runParts(parts, share, [&](std::size_t part) {
    const auto [first, last] = partOf(candidates_.size(), part, parts);
    auto& in = found[part];
    if (byLetter) {
      const std::uint64_t bit = std::uint64_t{1} << letterBit(static_cast<unsigned char>(word[0]));
      for (std::size_t i = first; i < last; ++i) {
        if (letters_[i] & bit) in.push_back(static_cast<std::uint32_t>(i));
      }
      return;
    }
    const char* const buffer = folded_.data();
    std::size_t candidate = first;
    std::size_t from = textStarts_[first];
    const std::size_t end = textStarts_[last];
    while (from < end) {
      // A match begins before the part's end and holds no line break, so it ends there too.
      const char* at = findWord(buffer + from, end - from, folded_.size() - from, word);
      if (!at) break;
      const auto offset = static_cast<std::size_t>(at - buffer);
      while (textStarts_[candidate + 1] <= offset) ++candidate;
      in.push_back(static_cast<std::uint32_t>(candidate));
      // On to the next candidate's text: this one is in.
      from = textStarts_[++candidate];
    }
  });
  if (parts == 1) return std::move(found.front());
  std::vector<std::uint32_t> in;
  std::size_t total = 0;
  for (const auto& part : found) total += part.size();
  in.reserve(total);
  for (const auto& part : found) in.insert(in.end(), part.begin(), part.end());
  return in;
}

// A search looks among the candidates of the narrowest recent search each of whose words is
// part of one of its words: every text holding the new words holds the old ones. Else the
// longest word, usually the rarest, is looked for through the whole buffer, and each further
// word only in the texts of the candidates still in.
std::vector<std::uint64_t> PreparedMatches::searchHits(const std::vector<std::string>& words,
                                                       const MatchFilter::Share& share) {
  const Search* base = nullptr;
  for (const auto& search : searches_) {
    if (takesIn(words, search.words) && (!base || search.in.size() <= base->in.size())) base = &search;
  }
  // The words still to look for, longest first.
  std::vector<const std::string*> left;
  for (const auto& word : words) {
    if (base && std::find(base->words.begin(), base->words.end(), word) != base->words.end()) continue;
    left.push_back(&word);
  }
  std::stable_sort(left.begin(), left.end(),
                   [](const std::string* a, const std::string* b) { return a->size() > b->size(); });

  std::vector<std::uint32_t> in;
  // Text by text, the calls cost more than one pass through the buffer once the earlier
  // search kept many: then the pass, and only what both keep.
  if (!left.empty() && (!base || base->in.size() > candidates_.size() / 4)) {
    in = holding(*left.front(), share);
    left.erase(left.begin());
    if (base) {
      std::vector<std::uint32_t> both;
      std::set_intersection(in.begin(), in.end(), base->in.begin(), base->in.end(), std::back_inserter(both));
      in = std::move(both);
    }
  } else if (base) {
    in = base->in;
  }
  for (const std::string* word : left) {
    if (in.empty()) break;
    keepHolding(in, *word, share);
  }

  // Bits rather than bytes: the walk in the filter's order that reads them at random then
  // stays within the nearest cache.
  std::vector<std::uint64_t> hits((candidates_.size() + 63) / 64, 0);
  for (const std::uint32_t index : in) hits[index / 64] |= std::uint64_t{1} << (index % 64);
  std::erase_if(searches_, [&words](const Search& search) { return search.words == words; });
  constexpr std::size_t keptSearches = 4;
  if (searches_.size() >= keptSearches) searches_.erase(searches_.begin());
  searches_.push_back({words, std::move(in)});
  return hits;
}

std::optional<std::pair<std::size_t, std::size_t>> PreparedMatches::foundRange(Instant from, Instant to) {
  if (!newestFirst_) {
    newestFirst_ = std::is_sorted(facts_.begin(), facts_.end(),
                                  [](const Facts& a, const Facts& b) { return a.foundAt > b.foundAt; });
  }
  if (!*newestFirst_) return std::nullopt;
  // Newest first: those found at or after `to` lead, those found before `from` trail.
  const auto begin = std::partition_point(facts_.begin(), facts_.end(),
                                          [to](const Facts& facts) { return facts.foundAt >= to; });
  const auto end = std::partition_point(begin, facts_.end(),
                                        [from](const Facts& facts) { return facts.foundAt >= from; });
  return std::pair{static_cast<std::size_t>(begin - facts_.begin()), static_cast<std::size_t>(end - facts_.begin())};
}

void PreparedMatches::prepareAll(const std::string& textLocale) {
  prepareSearch();
  prepareTies();
  prepareMomentRanks();
  ranks(true, textLocale);
  ranks(false, textLocale);
}

void PreparedMatches::prepareTies() {
  if (byTie_.size() == candidates_.size()) return;
  byTie_.resize(candidates_.size());
  const auto [lowest, highest] = std::minmax_element(
      facts_.begin(), facts_.end(), [](const Facts& a, const Facts& b) { return a.score < b.score; });
  // The span of the scores; unsigned, so the widest span cannot overflow.
  const std::uint64_t span = facts_.empty() ? 0
                                            : static_cast<std::uint64_t>(highest->score) -
                                                  static_cast<std::uint64_t>(lowest->score);
  const bool newestFirst = std::is_sorted(facts_.begin(), facts_.end(),
                                          [](const Facts& a, const Facts& b) { return a.foundAt > b.foundAt; });
  if (newestFirst && span < 4096) {
    // A list read newest first, as the store reads it, is already in order within each score,
    // and scores take few values: each candidate is counted into its place in two passes,
    // where a sort of 100,000 took most of the first read's time after the scan.
    std::vector<std::uint32_t> next(static_cast<std::size_t>(span) + 2, 0);
    const std::int64_t top = highest->score;
    auto slot = [top](const Facts& facts) {
      return static_cast<std::size_t>(static_cast<std::uint64_t>(top) - static_cast<std::uint64_t>(facts.score));
    };
    for (const Facts& facts : facts_) ++next[slot(facts) + 1];
    for (std::size_t k = 1; k < next.size(); ++k) next[k] += next[k - 1];
    for (std::size_t i = 0; i < facts_.size(); ++i) byTie_[next[slot(facts_[i])]++] = static_cast<std::uint32_t>(i);
  } else {
    for (std::size_t i = 0; i < byTie_.size(); ++i) byTie_[i] = static_cast<std::uint32_t>(i);
    // The last key makes every position distinct, so an unstable sort gives the stable order.
    std::sort(byTie_.begin(), byTie_.end(), [this](std::uint32_t a, std::uint32_t b) {
      const Facts& x = facts_[a];
      const Facts& y = facts_[b];
      if (x.score != y.score) return x.score > y.score;
      if (x.foundAt != y.foundAt) return x.foundAt > y.foundAt;
      return a < b;
    });
  }
}

namespace {

// Dense positions of the candidates by a moment: equal moments share one. `has` leaves a
// candidate out (it keeps position 0).
template <typename Moment, typename Has>
std::vector<std::uint32_t> momentRanks(std::size_t count, Moment moment, Has has) {
  std::vector<std::uint32_t> indices;
  indices.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (has(i)) indices.push_back(static_cast<std::uint32_t>(i));
  }
  // A list read newest first is already in order: one walk instead of a sort.
  const bool descending = std::is_sorted(indices.begin(), indices.end(), [&](std::uint32_t a, std::uint32_t b) {
    return moment(a) > moment(b);
  });
  if (descending) {
    std::reverse(indices.begin(), indices.end());
  } else if (!std::is_sorted(indices.begin(), indices.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return moment(a) < moment(b); })) {
    std::stable_sort(indices.begin(), indices.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return moment(a) < moment(b); });
  }
  std::vector<std::uint32_t> ranks(count, 0);
  std::uint32_t position = 0;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (k > 0 && moment(indices[k - 1]) != moment(indices[k])) ++position;
    ranks[indices[k]] = position;
  }
  return ranks;
}

}  // namespace

void PreparedMatches::prepareMomentRanks() {
  if (foundRank_.size() == candidates_.size() && deadlineRank_.size() == candidates_.size() &&
      scoreRank_.size() == candidates_.size()) {
    return;
  }
  // The fallback order runs by score already, highest first.
  prepareTies();
  scoreRank_.assign(candidates_.size(), 0);
  std::uint32_t position = 0;
  for (std::size_t k = byTie_.size(); k-- > 0;) {
    if (k + 1 < byTie_.size() && facts_[byTie_[k + 1]].score != facts_[byTie_[k]].score) ++position;
    scoreRank_[byTie_[k]] = position;
  }
  foundRank_ = momentRanks(
      candidates_.size(), [this](std::size_t i) { return facts_[i].foundAt; }, [](std::size_t) { return true; });
  deadlineRank_ = momentRanks(
      candidates_.size(), [this](std::size_t i) { return *facts_[i].deadline; },
      [this](std::size_t i) { return facts_[i].deadline.has_value(); });
}

// Every order is one counting sort: the candidates, taken in the fallback order, are dealt
// into one bucket per position of the sort's own key. Equal keys thus fall back to highest
// score, then newest, then the given order, as the list's rules say.
const std::vector<std::uint32_t>& PreparedMatches::order(MatchFilter::Sort sort, bool ascending,
                                                         const std::string& localeName) {
  using Sort = MatchFilter::Sort;
  const bool textSort = sort == Sort::company || sort == Sort::location;
  const std::string locale = textSort ? localeName : std::string();
  for (const auto& kept : orders_) {
    if (kept.sort == sort && kept.ascending == ascending && kept.localeName == locale &&
        kept.indices.size() == candidates_.size()) {
      return kept.indices;
    }
  }
  prepareTies();
  std::vector<std::uint32_t> indices;
  if (sort == Sort::score && !ascending) {
    indices = byTie_;
  } else {
    prepareMomentRanks();
    const std::vector<std::uint32_t>& ranks = textSort              ? this->ranks(sort == Sort::company, locale)
                                              : sort == Sort::score ? scoreRank_
                                              : sort == Sort::found ? foundRank_
                                                                    : deadlineRank_;
    const std::uint32_t top = ranks.empty() ? 0 : *std::max_element(ranks.begin(), ranks.end());
    std::vector<std::uint32_t> bucket(candidates_.size());
    for (std::size_t i = 0; i < bucket.size(); ++i) {
      // Postings without a deadline go last whichever way the list runs.
      if (sort == Sort::deadline && !facts_[i].deadline) {
        bucket[i] = top + 1;
      } else {
        bucket[i] = ascending ? ranks[i] : top - ranks[i];
      }
    }
    std::vector<std::uint32_t> start(std::size_t(top) + 3, 0);
    for (const std::uint32_t b : bucket) ++start[b + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    indices.resize(candidates_.size());
    for (const std::uint32_t i : byTie_) indices[start[bucket[i]]++] = i;
  }
  constexpr std::size_t keptOrders = 4;
  if (orders_.size() >= keptOrders) orders_.erase(orders_.begin());
  orders_.push_back({sort, ascending, locale, std::move(indices)});
  return orders_.back().indices;
}

const std::vector<std::uint32_t>& PreparedMatches::ranks(bool company, const std::string& localeName) {
  Ranks& ranks = company ? companyRanks_ : locationRanks_;
  if (ranks.localeName == localeName && ranks.positions.size() == candidates_.size()) return ranks.positions;
  // Names repeat across postings: each distinct one gets its collation key once.
  std::unordered_map<std::string, std::uint32_t> distinctOf;
  std::vector<const std::string*> distinct;
  std::vector<std::uint32_t> textOf(candidates_.size());
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    std::string text = company ? candidates_[i]->matchCompany() : candidates_[i]->matchLocation();
    auto [slot, added] = distinctOf.try_emplace(std::move(text), static_cast<std::uint32_t>(distinct.size()));
    if (added) distinct.push_back(&slot->first);
    textOf[i] = slot->second;
  }
  const TextSortKeys textKeys(localeName);
  std::vector<std::string> keys;
  keys.reserve(distinct.size());
  for (const std::string* text : distinct) keys.push_back(textKeys.key(*text));
  std::vector<std::uint32_t> byKey(distinct.size());
  for (std::size_t i = 0; i < byKey.size(); ++i) byKey[i] = static_cast<std::uint32_t>(i);
  std::sort(byKey.begin(), byKey.end(), [&keys](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::vector<std::uint32_t> positionOf(distinct.size(), 0);
  std::uint32_t position = 0;
  for (std::size_t i = 0; i < byKey.size(); ++i) {
    if (i > 0 && keys[byKey[i - 1]] != keys[byKey[i]]) ++position;
    positionOf[byKey[i]] = position;
  }
  ranks.positions.resize(candidates_.size());
  for (std::size_t i = 0; i < candidates_.size(); ++i) ranks.positions[i] = positionOf[textOf[i]];
  ranks.localeName = localeName;
  ranks.ofText.clear();
  for (auto& [text, index] : distinctOf) ranks.ofText.emplace(text, positionOf[index]);
  return ranks.positions;
}

std::vector<std::size_t> MatchFilter::keptOrder(const std::vector<const MatchCandidate*>& candidates,
                                                std::string_view searchText, Instant now,
                                                const Environment& environment) const {
  PreparedMatches prepared(candidates);
  return keptOrder(prepared, searchText, now, environment);
}

std::vector<std::size_t> MatchFilter::keptOrder(PreparedMatches& candidates, std::string_view searchText,
                                                Instant now, const Environment& environment,
                                                const std::function<bool()>& stopped) const {
  const auto rows = kept(candidates, searchText, now, {now, now}, environment, stopped);
  return std::vector<std::size_t>(rows.order.begin(), rows.order.end());
}

MatchFilter::Kept MatchFilter::kept(PreparedMatches& candidates, std::string_view searchText, Instant now,
                                    std::pair<Instant, Instant> counted, const Environment& environment,
                                    const std::function<bool()>& stopped, const Share& share) const {
  using Status = PreparedMatches::Status;
  auto check = [&stopped] {
    if (stopped && stopped()) throw CancellationError();
  };
  check();
  const auto words = searchWords(searchText);
  std::vector<std::uint64_t> searched;
  if (!words.empty()) {
    candidates.prepareSearch();
    check();
    searched = candidates.searchHits(words, share);
    check();
  }
  const auto limit = cutOff(now, foundWithinDays, environment);
  const bool textSort = sort == Sort::company || sort == Sort::location;
  const std::string locale = textSort ? textOrderLocale(environment) : "";
  constexpr std::size_t block = 4096;
  const auto& passed = candidates.passing_;
  if (!passed || !(passed->filter == *this) || passed->localeName != locale || passed->limit != limit ||
      passed->count != candidates.size()) {
    const auto& order = candidates.order(sort, isAscending, locale);
    check();
    // The names the place and portal choices allow, as the prepared numbers.
    auto allowed = [](const std::set<std::string>& chosen, const std::vector<std::string>& names) {
      std::vector<bool> out(names.size(), false);
      for (std::size_t i = 0; i < names.size(); ++i) out[i] = chosen.contains(names[i]);
      return out;
    };
    const auto placeAllowed = allowed(places, candidates.places_);
    const auto portalAllowed = allowed(portals, candidates.portals_);
    // Walking every candidate in the sort's order and keeping those that pass gives the
    // order sorting only the kept ones would.
    std::vector<std::uint32_t> passing;
    passing.reserve(order.size());
    std::size_t walked = 0;
    for (const std::uint32_t index : order) {
      if (++walked % block == 0) check();
      const auto& facts = candidates.facts_[index];
      if (!facts.scored) continue;
      if (facts.status == Status::skipped) continue;
      if (facts.vetoed && !showsGateFailures) continue;
      if (facts.status == Status::expired && !showsClosed) continue;
      if (facts.status == Status::unreachable && !showsUnreachable) continue;
      if (facts.score < minimumScore) continue;
      if (limit && facts.foundAt < *limit) continue;
      if (!places.empty() && !placeAllowed[facts.place]) continue;
      if (!portals.empty() && !portalAllowed[facts.portal]) continue;
      passing.push_back(index);
    }
    candidates.passing_ = PreparedMatches::Passing{*this, locale, limit, candidates.size(), std::move(passing)};
    ++candidates.passingMade_;
  }
  // A search that narrows the last one over the same passing candidates walks only what
  // that one kept, in the same order.
  const auto& last = candidates.lastSearch_;
  const bool narrows = !words.empty() && last && last->passing == candidates.passingMade_ && takesIn(words, last->words);
  const auto& passing = narrows ? last->order : candidates.passing_->indices;
  Kept kept;
  // Candidates stand newest first as a read gives them: those found in the counted span are
  // a range of positions, told apart without reading their facts.
  const auto range = counted.first < counted.second ? candidates.foundRange(counted.first, counted.second)
                                                    : std::optional<std::pair<std::size_t, std::size_t>>{std::pair{0, 0}};
  const std::size_t low = range ? range->first : 0;
  const std::size_t span = range ? range->second - range->first : 0;
  // Without a branch on whether a candidate is kept: each is written at the next place, and
  // the place moves on only for one that is. Which are kept follows no pattern a processor
  // could foresee.
  kept.order.resize(passing.size());
  const std::size_t parts = partsFor(passing.size(), share);
  std::vector<std::size_t> counts(parts, 0);
  std::vector<std::size_t> founds(parts, 0);
  runParts(parts, share, [&](std::size_t part) {
    const auto [from, to] = partOf(passing.size(), part, parts);
    std::uint32_t* const out = kept.order.data() + from;
    std::size_t count = 0;
    std::size_t found = 0;
    for (std::size_t k = from; k < to; ++k) {
      const std::uint32_t index = passing[k];
      const std::size_t in = words.empty() ? 1 : (searched[index / 64] >> (index % 64)) & 1;
      out[count] = index;
      count += in;
      if (range) {
        found += in & std::size_t{index - low < span};
      } else {
        const Instant foundAt = candidates.facts_[index].foundAt;
        found += in & std::size_t{foundAt >= counted.first && foundAt < counted.second};
      }
    }
    counts[part] = count;
    founds[part] = found;
  });
  const std::size_t count = closeUp(kept.order.data(), kept.order.size(), counts);
  std::size_t found = 0;
  for (const std::size_t part : founds) found += part;
  kept.order.resize(count);
  kept.foundBetween = found;
  if (!words.empty()) candidates.lastSearch_ = PreparedMatches::LastSearch{candidates.passingMade_, words, kept.order};
  return kept;
}

}  // namespace korvani
