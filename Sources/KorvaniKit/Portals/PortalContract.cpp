/*
 * Turns the JSON a portal tool prints into typed values and back, and judges the quality of what
 * came. Data enters through the static `decode` functions, which throw json::DecodingError on a
 * document they cannot accept; PortalSearchOutput catches that error for single results and
 * collects them in `unreadable`, which leftOutSentence later words for the report. The `toJson`
 * functions write the same key names that `decode` reads, so a name changed on one side must
 * change on the other. PortalHealth goes through one table that gives both its JSON text and its
 * display label. degradedSignals works on results already decoded and changes nothing.
 */
#include "KorvaniKit/Portals/PortalContract.h"

#include <algorithm>
#include <array>

#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Portals/JobKey.h"
#include "KorvaniKit/Rules/RateLimit.h"

namespace korvani {

using json::Json;

namespace {

// Absent and empty count alike, but a text of blanks counts as present, since nothing is trimmed.
bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace

// ---- PortalResult ----

bool PortalResult::isUsable() const { return !isEmpty(title) && !isEmpty(company) && !isEmpty(url); }

// Neither `id` nor `portalTag` takes part, so the same posting reported by two portals can end up
// with one key.
std::string PortalResult::key() const {
  return JobKey::make(company.value_or(""), title.value_or(""), url.value_or(""));
}

// No key is required here: an empty object decodes to a posting with every field absent, and
// isUsable has to sort it out afterwards. Only a value of the wrong type, a non-object or an
// unknown description format throws.
PortalResult PortalResult::decode(const Json& value) {
  json::requireObject(value, "a portal result");
  PortalResult result;
  result.id = json::optional<std::string>(value, "id");
  result.title = json::optional<std::string>(value, "title");
  result.company = json::optional<std::string>(value, "company");
  result.location = json::optional<std::string>(value, "location");
  result.date = json::optional<std::string>(value, "date");
  result.url = json::optional<std::string>(value, "url");
  result.isActive = json::optional<bool>(value, "isActive");
  result.description = json::optional<std::string>(value, "description");
  result.deadline = json::optional<std::string>(value, "deadline");
  result.descriptionFormat = json::optional<std::string>(value, "descriptionFormat");
  // The format decides how `description` is to be read, so an unknown one is refused rather than
  // taken for plain text. The comparison is exact: "HTML" or an empty text fails too. Within a
  // search output this costs only the one posting.
  if (result.descriptionFormat && *result.descriptionFormat != "html" && *result.descriptionFormat != "text") {
    throw json::DecodingError("The description format \"" + *result.descriptionFormat +
                              "\" is neither \"html\" nor \"text\" (at descriptionFormat).");
  }
  return result;
}

// `portalTag` is not written, so a tagged result no longer compares equal to itself after a round
// trip through JSON.
Json PortalResult::toJson() const {
  Json out = Json::object();
  json::putOptional(out, "id", id);
  json::putOptional(out, "title", title);
  json::putOptional(out, "company", company);
  json::putOptional(out, "location", location);
  json::putOptional(out, "date", date);
  json::putOptional(out, "url", url);
  json::putOptional(out, "isActive", isActive);
  json::putOptional(out, "description", description);
  json::putOptional(out, "deadline", deadline);
  json::putOptional(out, "descriptionFormat", descriptionFormat);
  return out;
}

// ---- PortalSearchOutput ----

namespace {

// A later key of the meta: read when it has the expected type, else absent.
template <typename T>
std::optional<T> lenient(const Json& object, const char* key) {
  // With "limit" written as the text "20", the DecodingError ends here and the limit is absent.
  // Errors of other types still pass through.
  try {
    return json::optional<T>(object, key);
  } catch (const json::DecodingError&) {
    return std::nullopt;
  }
}

}  // namespace

PortalSearchOutput::Meta PortalSearchOutput::Meta::decode(const Json& value) {
  json::requireObject(value, "the search meta");
  Meta meta;
  meta.count = json::optional<std::int64_t>(value, "count");
  meta.page = json::optional<std::int64_t>(value, "page");
  meta.limit = lenient<std::int64_t>(value, "limit");
  meta.partial = lenient<bool>(value, "partial");
  meta.note = lenient<std::string>(value, "note");
  meta.fetchedAt = lenient<std::string>(value, "fetchedAt");
  meta.oldestDay = lenient<std::string>(value, "oldestDay");
  meta.recheckDay = lenient<std::string>(value, "recheckDay");
  // An absent, null or mistyped list becomes an empty one, so later code cannot tell these cases
  // from a tool that named no days.
  meta.unmetDays = lenient<std::vector<std::string>>(value, "unmetDays").value_or(std::vector<std::string>{});
  meta.leftDays = lenient<std::vector<std::string>>(value, "leftDays").value_or(std::vector<std::string>{});
  return meta;
}

Json PortalSearchOutput::Meta::toJson() const {
  Json out = Json::object();
  json::putOptional(out, "count", count);
  json::putOptional(out, "page", page);
  json::putOptional(out, "limit", limit);
  json::putOptional(out, "partial", partial);
  json::putOptional(out, "note", note);
  json::putOptional(out, "fetchedAt", fetchedAt);
  json::putOptional(out, "oldestDay", oldestDay);
  json::putOptional(out, "recheckDay", recheckDay);
  // Left out when empty, which decodes back to the same empty list.
  if (!unmetDays.empty()) out["unmetDays"] = unmetDays;
  if (!leftDays.empty()) out["leftDays"] = leftDays;
  return out;
}

namespace {

// Works on the raw entry because its decoding has just failed. A key whose value is no text, or an
// empty one, passes the turn to the next: a title of 5 beside the id "a7" gives "a7".
std::optional<std::string> nameOf(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  for (const char* key : {"title", "id", "url"}) {
    const auto found = entry.find(key);
    if (found != entry.end() && found->is_string() && !found->get<std::string>().empty()) return found->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

PortalSearchOutput PortalSearchOutput::decode(const Json& value) {
  json::requireObject(value, "the search output");
  PortalSearchOutput output;
  output.meta = json::optional<Meta>(value, "meta");
  // The entries are taken as raw JSON first, so that each can fail by itself in the loop below. A
  // missing `results` still fails the whole output.
  const auto list = json::required<std::vector<Json>>(value, "results");
  // One entry a tool could not write well costs that entry, not the postings beside it.
  for (std::size_t i = 0; i < list.size(); ++i) {
    try {
      output.results.push_back(PortalResult::decode(list[i]));
    } catch (const json::DecodingError& error) {
      // Positions count from 1 in the tool's own list. If the second of three entries fails,
      // `results` holds the first and third, and position 2 here is the only trace of the gap.
      output.unreadable.push_back({i + 1, nameOf(list[i]), error.what()});
    }
  }
  return output;
}

// The text is parsed on demand, not while decoding, so a time that cannot be parsed does not cost
// the reply its results.
std::optional<Instant> PortalSearchOutput::fetchedAt() const {
  if (!meta || !meta->fetchedAt) return std::nullopt;
  return instant::parseISO8601(*meta->fetchedAt);
}

// `results` is written even when empty, because decode requires the key. Unreadable entries are
// dropped, so listed() can be smaller after a round trip.
Json PortalSearchOutput::toJson() const {
  Json out = Json::object();
  if (meta) out["meta"] = meta->toJson();
  Json list = Json::array();
  for (const auto& result : results) list.push_back(result.toJson());
  out["results"] = std::move(list);
  return out;
}

// Five entries give "left out 5 postings it could not read: ", the first three with their reasons,
// then "; and 2 more". An empty list would still give a sentence, about 0 postings, so test for
// that before calling.
std::string leftOutSentence(const std::vector<UnreadableResult>& unreadable) {
  constexpr std::size_t named = 3;
  std::string sentence = unreadable.size() == 1
                             ? std::string("left out a posting it could not read: ")
                             : "left out " + std::to_string(unreadable.size()) + " postings it could not read: ";
  for (std::size_t i = 0; i < std::min(unreadable.size(), named); ++i) {
    const auto& entry = unreadable[i];
    if (i > 0) sentence += "; ";
    sentence += "result " + std::to_string(entry.position);
    // The cut counts whole characters as a reader sees them, not bytes, so a long name is not
    // split inside an accented letter.
    if (entry.name) sentence += " (\u201C" + unicode::graphemePrefix(*entry.name, 80) + "\u201D)";
    sentence += ": " + entry.reason;
  }
  if (unreadable.size() > named) sentence += "; and " + std::to_string(unreadable.size() - named) + " more";
  return sentence;
}

// ---- PortalError ----

bool PortalError::isRateLimited() const { return code == "RATE_LIMITED" || RateLimit::reportsThrottling(error); }

bool PortalError::isGone() const { return code == "NOT_FOUND" || code == "GONE"; }

PortalError PortalError::decode(const Json& value) {
  json::requireObject(value, "the portal error");
  return PortalError(json::required<std::string>(value, "error"), json::required<std::string>(value, "code"));
}

Json PortalError::toJson() const { return Json{{"error", error}, {"code", code}}; }

// ---- PortalHealth ----

namespace {

struct HealthInfo {
  PortalHealth health;
  std::string_view raw;
  std::string_view label;
};

// Rows must stand in the order of the enumerators, because `info` uses the enum's value as the
// index. A new verdict needs its row at the same place and a larger array size. The raw text goes
// into JSON; the label is for display and differs from it in the last two rows.
constexpr std::array<HealthInfo, 5> healthTable{{
    {PortalHealth::healthy, "healthy", "healthy"},
    {PortalHealth::degraded, "degraded", "degraded"},
    {PortalHealth::broken, "broken", "broken"},
    {PortalHealth::inconclusiveRateLimited, "inconclusiveRateLimited", "inconclusive (rate-limited)"},
    {PortalHealth::skippedDisabled, "skippedDisabled", "skipped (disabled)"},
}};

const HealthInfo& info(PortalHealth health) { return healthTable.at(static_cast<std::size_t>(health)); }

}  // namespace

std::string_view rawValue(PortalHealth health) { return info(health).raw; }

std::optional<PortalHealth> portalHealthFromRaw(std::string_view raw) {
  for (const auto& entry : healthTable) {
    if (entry.raw == raw) return entry.health;
  }
  return std::nullopt;
}

std::string_view label(PortalHealth health) { return info(health).label; }

bool needsReporting(PortalHealth health) { return health != PortalHealth::healthy; }

Json toJson(PortalHealth health) { return Json(std::string(rawValue(health))); }

// Labels do not decode: "skippedDisabled" is accepted, "skipped (disabled)" throws.
PortalHealth decodePortalHealth(const Json& value) {
  const auto raw = json::decodeValue<std::string>(value, "");
  if (auto health = portalHealthFromRaw(raw)) return *health;
  throw json::DecodingError("Cannot initialize PortalHealth from invalid String value " + raw);
}

// ---- PortalDiagnosis ----

namespace PortalDiagnosis {

std::vector<std::string> degradedSignals(const std::vector<PortalResult>& results,
                                         const std::optional<std::string>& portalHost) {
  std::vector<std::string> signals;
  // Without this, an empty list would be reported as lacking a company on all 0 results.
  if (results.empty()) return signals;

  bool anyCompany = false;
  bool anyEmptyTitle = false;
  for (const auto& result : results) {
    anyCompany = anyCompany || !isEmpty(result.company);
    anyEmptyTitle = anyEmptyTitle || isEmpty(result.title);
  }
  // One result with a company is enough to silence this signal, while a single empty title raises
  // the next one.
  if (!anyCompany) {
    signals.push_back("company null or empty on all " + std::to_string(results.size()) + " results");
  }
  if (anyEmptyTitle) signals.emplace_back("empty titles");

  // "&#" stands for numeric entities such as "&#39;". The signal is given once, at the first title
  // that holds a marker, such as "R&amp;D Engineer".
  static constexpr std::array<std::string_view, 6> markers{"&amp;", "&lt;", "&gt;", "&quot;", "&#", "<"};
  for (const auto& result : results) {
    const std::string_view title = result.title ? std::string_view(*result.title) : std::string_view();
    bool found = false;
    for (const auto marker : markers) {
      if (title.find(marker) != std::string_view::npos) {
        found = true;
        break;
      }
    }
    if (found) {
      signals.emplace_back("undecoded entities or HTML in titles");
      break;
    }
  }

  if (portalHost && !portalHost->empty()) {
    std::size_t foreign = 0;
    for (const auto& result : results) {
      // The host may stand anywhere in the URL, so a subdomain of it passes. Results without a URL
      // are not counted as foreign.
      if (!isEmpty(result.url) && result.url->find(*portalHost) == std::string::npos) ++foreign;
    }
    if (foreign > 0) signals.push_back(std::to_string(foreign) + " URLs do not point at " + *portalHost);
  }
  return signals;
}

}  // namespace PortalDiagnosis

}  // namespace korvani
