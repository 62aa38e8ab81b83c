#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>

#include "Korvani/Store/MatchListCandidate.h"
#include "Korvani/Store/Models.h"
#include "Korvani/Services/Runs/PostingDate.h"
#include "Korvani/Services/MCP/MCPMatchViews.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"

namespace korvani {

namespace {

// The day of a date-only value (a posted date, a deadline), stored as midnight UTC of the
// day it was read as: that day in the machine-read form, whatever the user's time zone,
// calendar or digits (taken in a zone west of UTC it would be the day before).
std::optional<std::string> dayText(const std::optional<Instant>& moment) {
  if (!moment) return std::nullopt;
  return PostingDate::isoFormatter().string(*moment);
}

// The fingerprint of the first stored profile, or none without a profile.
std::optional<std::string> currentFingerprint(ModelContext& context) {
  const auto profiles = context.fetch<Profile>(FetchDescriptor<Profile>({}, {}, 1));
  if (profiles.empty()) return std::nullopt;
  return ScoreProvenance::fingerprint(profiles.front()->promptSummary());
}

using Row = FetchedAttributes<Job>;

// What a summary shows, and what the filter reads when it must judge rows itself.
const std::vector<std::string>& summaryAttributes() {
  static const std::vector<std::string> names = {
      "key", "title", "company", "location", "url", "portal", "postedDate", "deadline", "firstSeen", "status",
      "searchPlace", "score.overall", "score.band", "score.profileFingerprint", "score.locationVerdict",
      "score.languageGate"};
  return names;
}

MCPMatchSummary summary(const Row& row, const std::optional<std::string>& profileFingerprint) {
  const auto& job = row.values;
  MCPMatchSummary s;
  s.key = job.key;
  s.title = job.title;
  s.company = job.company;
  s.location = job.location;
  s.url = job.url;
  s.portal = job.portal;
  s.postedDate = dayText(job.postedDate);
  s.deadline = dayText(job.deadline);
  s.firstSeen = job.firstSeen;
  s.status = job.status;
  if (row.child) {
    s.overall = row.child->overall;
    if (!row.child->band.empty()) s.band = row.child->band;
  }
  s.isScoreStale = ScoreProvenance::isOutdated(row.child.has_value(),
                                               row.child ? row.child->profileFingerprint : std::nullopt,
                                               profileFingerprint);
  return s;
}

// The filter's choices as conditions of the query, but for its places and portals. Every
// posting they leave out the filter leaves out too, and the filter keeps every one they
// keep whose place and portal it takes.
std::vector<Condition> conditions(const MatchFilter& filter, Instant now) {
  std::vector<Condition> out = {Attribute("score").isNotNull(), Attribute("status") != "skipped"};
  if (!filter.showsGateFailures) {
    out.push_back(Attribute("score.locationVerdict") != "FAIL");
    out.push_back(Attribute("score.languageGate") != "FAIL");
  }
  if (!filter.showsClosed) out.push_back(Attribute("status") != "expired");
  if (!filter.showsUnreachable) out.push_back(Attribute("status") != "unreachable");
  // In score order the bound starts the walk down the score index, which stops at the
  // limit. In any other order most scores pass the usual minimums, and reaching them
  // through that index and then sorting costs several times testing each row.
  const Condition minimum = Attribute("score.overall") >= StoreValue(filter.minimumScore);
  out.push_back(filter.sort == MatchFilter::Sort::score ? minimum : minimum.testedPerRow());
  if (const auto cutOff = filter.foundCutOff(now)) out.push_back(Attribute("firstSeen") >= StoreValue(*cutOff));
  return out;
}

// The values of a choice as one condition on `attribute`; none when every value is taken.
std::optional<Condition> anyOf(const std::set<std::string>& values, const char* attribute) {
  if (values.empty()) return std::nullopt;
  return Attribute(attribute).isOneOf(std::vector<StoreValue>(values.begin(), values.end()));
}

// Each value of a choice as a condition on `attribute`; one empty entry when every value is
// taken.
std::vector<std::optional<Condition>> eachOf(const std::set<std::string>& values, const char* attribute) {
  std::vector<std::optional<Condition>> out;
  for (const auto& value : values) out.emplace_back(Attribute(attribute) == StoreValue(value));
  if (out.empty()) out.emplace_back();
  return out;
}

// The order the query's sort keys give, for merging the rows of several queries: the
// filter's key, then the better score, the newer posting and the order of storing.
bool listedBefore(const Row& a, const Row& b, const MatchFilter& filter) {
  const std::int64_t scoreA = a.child ? a.child->overall : 0, scoreB = b.child ? b.child->overall : 0;
  const bool ascending = filter.isAscending;
  switch (filter.sort) {
    case MatchFilter::Sort::score:
      if (scoreA != scoreB) return ascending ? scoreA < scoreB : scoreA > scoreB;
      break;
    case MatchFilter::Sort::found:
      if (a.values.firstSeen != b.values.firstSeen) {
        return ascending ? a.values.firstSeen < b.values.firstSeen : a.values.firstSeen > b.values.firstSeen;
      }
      break;
    case MatchFilter::Sort::deadline:
      if (a.values.deadline.has_value() != b.values.deadline.has_value()) return a.values.deadline.has_value();
      if (a.values.deadline && *a.values.deadline != *b.values.deadline) {
        return ascending ? *a.values.deadline < *b.values.deadline : *a.values.deadline > *b.values.deadline;
      }
      break;
    case MatchFilter::Sort::company:
    case MatchFilter::Sort::location:
      break;  // one query holds the whole order; nothing is merged
  }
  if (scoreA != scoreB) return scoreA > scoreB;
  if (a.values.firstSeen != b.values.firstSeen) return a.values.firstSeen > b.values.firstSeen;
  return a.id.rowID < b.id.rowID;
}

// Up to this many place and portal pairs are queried one by one, each through the index of
// its pair; past it, one query takes them all (their conditions tested row by row).
constexpr std::size_t maximumQueriedPairs = 4;

// The filter's tie-breaks after its own key: the better score, then the newer posting,
// then the order the postings were stored in (the query's last key).
const std::vector<SortDescriptor>& tieBreaks() {
  static const std::vector<SortDescriptor> keys = {{"score.overall", SortOrder::reverse},
                                                   {"firstSeen", SortOrder::reverse}};
  return keys;
}

std::vector<SortDescriptor> sortKeys(std::string attribute, bool ascending) {
  std::vector<SortDescriptor> keys = {{std::move(attribute), ascending ? SortOrder::forward : SortOrder::reverse}};
  keys.insert(keys.end(), tieBreaks().begin(), tieBreaks().end());
  return keys;
}

}  // namespace

std::vector<MCPMatchSummary> mcpMatchesIn(ModelContext& context, const MatchFilter& filter, std::int64_t limit,
                                          Instant now) {
  const auto fingerprint = currentFingerprint(context);
  const std::int64_t wanted = std::max<std::int64_t>(limit, 0);
  if (wanted == 0) return {};

  const auto where = conditions(filter, now);
  std::vector<Row> rows;
  const auto fetch = [&](std::vector<Condition> predicate, std::vector<SortDescriptor> sort,
                         std::optional<std::int64_t> count) {
    auto found = context.fetchAttributes<Job>(FetchDescriptor<Job>(std::move(predicate), std::move(sort), count),
                                              summaryAttributes());
    rows.insert(rows.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  };
  // The first `wanted` rows in the filter's order among those meeting `predicate`, read
  // by queries that hold the whole order and the limit, so only the rows returned are read.
  const auto query = [&](const std::vector<Condition>& predicate) {
    using Sort = MatchFilter::Sort;
    const std::size_t before = rows.size();
    if (filter.sort == Sort::deadline) {
      // Postings without a deadline come last either way: those with one first, then the rest.
      auto dated = predicate;
      dated.push_back(Attribute("deadline").isNotNull());
      fetch(std::move(dated), sortKeys("deadline", filter.isAscending), wanted);
      const auto got = static_cast<std::int64_t>(rows.size() - before);
      if (got < wanted) {
        auto undated = predicate;
        undated.push_back(Attribute("deadline").isNull());
        fetch(std::move(undated), tieBreaks(), wanted - got);
      }
    } else {
      fetch(predicate, sortKeys(filter.sort == Sort::score ? "score.overall" : "firstSeen", filter.isAscending),
            wanted);
    }
  };

  const auto places = eachOf(filter.places, "searchPlace");
  const auto portals = eachOf(filter.portals, "portal");
  const bool textSort = filter.sort == MatchFilter::Sort::company || filter.sort == MatchFilter::Sort::location;
  if (textSort) {
    // No index holds a text order in the user's language, so the query reads the posting
    // rows once whatever the places and portals: one query for all of them, ordered by the
    // filter's own text keys (the locale its order uses), then its tie-breaks.
    auto predicate = where;
    if (auto place = anyOf(filter.places, "searchPlace")) predicate.push_back(std::move(*place));
    if (auto portal = anyOf(filter.portals, "portal")) predicate.push_back(std::move(*portal));
    std::vector<SortDescriptor> sort = {
        SortDescriptor::byText(filter.sort == MatchFilter::Sort::company ? "company" : "location",
                               MatchFilter::textOrderLocale(),
                               filter.isAscending ? SortOrder::forward : SortOrder::reverse)};
    sort.insert(sort.end(), tieBreaks().begin(), tieBreaks().end());
    fetch(std::move(predicate), std::move(sort), wanted);
  } else if (places.size() * portals.size() <= maximumQueriedPairs) {
    // One query per place and portal pair; a posting has one of each, so none comes twice.
    for (const auto& place : places) {
      for (const auto& portal : portals) {
        auto predicate = where;
        if (place) predicate.push_back(*place);
        if (portal) predicate.push_back(*portal);
        query(predicate);
      }
    }
    if (places.size() * portals.size() > 1) {
      std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return listedBefore(a, b, filter); });
      if (static_cast<std::int64_t>(rows.size()) > wanted) rows.erase(rows.begin() + wanted, rows.end());
    }
  } else {
    // Many places and portals: one query with all of them, holding the order and the limit.
    auto predicate = where;
    if (auto place = anyOf(filter.places, "searchPlace")) predicate.push_back(std::move(*place));
    if (auto portal = anyOf(filter.portals, "portal")) predicate.push_back(std::move(*portal));
    query(predicate);
  }

  std::vector<MCPMatchSummary> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(summary(row, fingerprint));
  return out;
}

MCPMatchDetail mcpMatchIn(ModelContext& context, const std::string& key) {
  const auto fingerprint = currentFingerprint(context);
  static const std::vector<std::string> detailAttributes = [] {
    auto names = summaryAttributes();
    names.insert(names.end(), {"rawDescription", "score.technical", "score.experience", "score.behavioral",
                               "score.career", "score.strengths", "score.gaps", "score.scoredAt", "score.engine"});
    return names;
  }();
  const auto rows = context.fetchAttributes<Job>(
      FetchDescriptor<Job>({Attribute("key") == StoreValue(key)}, {}, 1), detailAttributes);
  if (rows.empty()) throw MCPFault::noSuchMatch(key);
  const Row& row = rows.front();

  MCPMatchDetail detail;
  detail.summary = summary(row, fingerprint);
  detail.description = row.values.rawDescription;
  if (const auto& score = row.child) {
    detail.technical = score->technical;
    detail.experience = score->experience;
    detail.behavioral = score->behavioral;
    detail.career = score->career;
    detail.locationVerdict = score->locationVerdict;
    detail.languageGate = score->languageGate;
    detail.strengths = score->strengths;
    detail.gaps = score->gaps;
    detail.scoredAt = score->scoredAt;
    detail.scoringModel = score->engine;
  }
  return detail;
}

}  // namespace korvani
