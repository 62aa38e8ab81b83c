/*
 * Maps the records exchanged over MCP to and from JSON, and builds the faults reported in its
 * place. Each record pairs toJson() with a static decode() built around the same keys: an optional
 * value that is not set is left out on writing, and a missing or null optional key reads as not
 * set. decode() reads key after key and throws at the first bad one, so no half-read record gets
 * out. In a draft or a patch each key is optional; validatedForCreate() and applied() give them
 * their meaning, and decode() calls neither, so that step is the caller's.
 */
#include "KorvaniKit/MCP/MCPDataSource.h"

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

using json::Json;
using mcpcoding::field;
using mcpcoding::optionalField;
using mcpcoding::Path;
using mcpcoding::putOptional;
using mcpcoding::write;
using mcpcoding::writeList;

// ---- MCPFault ----

namespace {
// Builds the sentence once, when the fault is made. The noSuchSearch and noSuchRun cases
// dereference `id` without a check, so a fault of those kinds must carry one; their factories
// below do.
std::string faultMessage(MCPFault::Kind kind, const std::string& text, const std::optional<UUID>& id) {
  switch (kind) {
    case MCPFault::Kind::startupFailed: return "The operation could not start: " + text;
    case MCPFault::Kind::notSetUp: return "Korvani is not ready: " + text;
    case MCPFault::Kind::noSuchSearch: return "No search with id " + id->string() + ".";
    case MCPFault::Kind::noSuchMatch: return "No match with key " + text + ".";
    case MCPFault::Kind::noSuchRun: return "No run with id " + id->string() + ".";
    case MCPFault::Kind::badArgument: return text;
    case MCPFault::Kind::busy:
      // Empty text selects the standard sentence, so busy() and busy("") read the same.
      return text.empty() ? "Korvani is busy building a profile or running another operation." : text;
    case MCPFault::Kind::shuttingDown: return "Korvani is shutting down.";
  }
  // Reached only if `kind` holds none of the listed values, since each case returns.
  return text;
}
}  // namespace

// The message is made from the members, not the parameters, because text and id have been moved
// from by then. Members are initialised in the order they are declared, so message_ has to stay
// declared after the other three.
MCPFault::MCPFault(Kind kind, std::string text, std::optional<UUID> id)
    : kind_(kind), text_(std::move(text)), id_(std::move(id)), message_(faultMessage(kind_, text_, id_)) {}

MCPFault MCPFault::startupFailed(std::string description) { return MCPFault(Kind::startupFailed, std::move(description), std::nullopt); }
MCPFault MCPFault::notSetUp(std::string blocker) { return MCPFault(Kind::notSetUp, std::move(blocker), std::nullopt); }
// Kinds about a search or a run carry the id and no text; a match is named by its key, which
// travels as text instead.
MCPFault MCPFault::noSuchSearch(UUID id) { return MCPFault(Kind::noSuchSearch, "", id); }
MCPFault MCPFault::noSuchMatch(std::string key) { return MCPFault(Kind::noSuchMatch, std::move(key), std::nullopt); }
MCPFault MCPFault::noSuchRun(UUID id) { return MCPFault(Kind::noSuchRun, "", id); }
MCPFault MCPFault::badArgument(std::string message) { return MCPFault(Kind::badArgument, std::move(message), std::nullopt); }
MCPFault MCPFault::busy() { return MCPFault(Kind::busy, "", std::nullopt); }
MCPFault MCPFault::busy(std::string sentence) { return MCPFault(Kind::busy, std::move(sentence), std::nullopt); }
MCPFault MCPFault::shuttingDown() { return MCPFault(Kind::shuttingDown, "", std::nullopt); }

// ---- MCPMatchSummary ----

Json MCPMatchSummary::toJson() const {
  // Keys written without a condition are the ones decode() requires. A summary with no score
  // therefore has no "overall" or "band" at all, while "isScoreStale" is there either way.
  Json object = Json::object();
  object["key"] = key;
  object["title"] = title;
  object["company"] = company;
  object["location"] = location;
  object["url"] = url;
  object["portal"] = portal;
  putOptional(object, "postedDate", postedDate);
  putOptional(object, "deadline", deadline);
  object["firstSeen"] = write(firstSeen);
  object["status"] = status;
  putOptional(object, "overall", overall);
  putOptional(object, "band", band);
  object["isScoreStale"] = isScoreStale;
  return object;
}

MCPMatchSummary MCPMatchSummary::decode(const Json& value, const Path& path) {
  // Without this check a string or a number would be reported as an object lacking its first key,
  // since find() on a value that is no object finds nothing.
  mcpcoding::requireObject(value, path);
  MCPMatchSummary summary;
  summary.key = field<std::string>(value, "key", path);
  summary.title = field<std::string>(value, "title", path);
  summary.company = field<std::string>(value, "company", path);
  summary.location = field<std::string>(value, "location", path);
  summary.url = field<std::string>(value, "url", path);
  summary.portal = field<std::string>(value, "portal", path);
  // The posting date and the deadline stay text in whatever form they came; only firstSeen is
  // parsed as an instant, so only it can fail as an unreadable date.
  summary.postedDate = optionalField<std::string>(value, "postedDate", path);
  summary.deadline = optionalField<std::string>(value, "deadline", path);
  summary.firstSeen = field<Instant>(value, "firstSeen", path);
  summary.status = field<std::string>(value, "status", path);
  // A score given as 82.0 reads as 82, while 82.5 fails as dataCorrupted. No range is checked
  // here.
  summary.overall = optionalField<std::int64_t>(value, "overall", path);
  summary.band = optionalField<std::string>(value, "band", path);
  summary.isScoreStale = field<bool>(value, "isScoreStale", path);
  return summary;
}

// ---- MCPMatchDetail ----

Json MCPMatchDetail::toJson() const {
  Json object = Json::object();
  // The summary is nested under its own key rather than merged into the detail, so its keys cannot
  // collide with those added below.
  object["summary"] = summary.toJson();
  object["description"] = description;
  putOptional(object, "technical", technical);
  putOptional(object, "experience", experience);
  putOptional(object, "behavioral", behavioral);
  putOptional(object, "career", career);
  putOptional(object, "locationVerdict", locationVerdict);
  putOptional(object, "languageGate", languageGate);
  // Written even when empty, as [], because decode() fails on a detail that lacks either list.
  object["strengths"] = strengths;
  object["gaps"] = gaps;
  putOptional(object, "scoredAt", scoredAt);
  putOptional(object, "scoringModel", scoringModel);
  return object;
}

MCPMatchDetail MCPMatchDetail::decode(const Json& value, const Path& path) {
  mcpcoding::requireObject(value, path);
  MCPMatchDetail detail;
  // Runs MCPMatchSummary::decode() with "summary" added to the path, so a missing title is
  // reported at summary, title.
  detail.summary = field<MCPMatchSummary>(value, "summary", path);
  detail.description = field<std::string>(value, "description", path);
  detail.technical = optionalField<std::int64_t>(value, "technical", path);
  detail.experience = optionalField<std::int64_t>(value, "experience", path);
  detail.behavioral = optionalField<std::int64_t>(value, "behavioral", path);
  detail.career = optionalField<std::int64_t>(value, "career", path);
  detail.locationVerdict = optionalField<std::string>(value, "locationVerdict", path);
  detail.languageGate = optionalField<std::string>(value, "languageGate", path);
  detail.strengths = field<std::vector<std::string>>(value, "strengths", path);
  detail.gaps = field<std::vector<std::string>>(value, "gaps", path);
  detail.scoredAt = optionalField<Instant>(value, "scoredAt", path);
  detail.scoringModel = optionalField<std::string>(value, "scoringModel", path);
  return detail;
}

// ---- MCPPlace, MCPSearch, MCPSearchDraft ----

Json MCPPlace::toJson() const {
  Json object = Json::object();
  object["name"] = name;
  // A whole number of kilometres: decode() turns down 7.5 but takes 7.0 as 7.
  object["radiusKm"] = radiusKm;
  putOptional(object, "note", note);
  return object;
}

MCPPlace MCPPlace::decode(const Json& value, const Path& path) {
  mcpcoding::requireObject(value, path);
  MCPPlace place;
  place.name = field<std::string>(value, "name", path);
  place.radiusKm = field<std::int64_t>(value, "radiusKm", path);
  place.note = optionalField<std::string>(value, "note", path);
  return place;
}

Json MCPSearch::toJson() const {
  Json object = Json::object();
  object["uuid"] = write(uuid);
  object["title"] = title;
  object["terms"] = terms;
  // MCPPlace needs its own toJson() per element, which writeList() calls; the lists of plain
  // strings can be assigned as they are.
  object["places"] = writeList(places);
  object["maxAgeDays"] = maxAgeDays;
  object["portals"] = portals;
  object["isEnabled"] = isEnabled;
  object["resultLimit"] = resultLimit;
  object["createdAt"] = write(createdAt);
  return object;
}

MCPSearch MCPSearch::decode(const Json& value, const Path& path) {
  mcpcoding::requireObject(value, path);
  MCPSearch search;
  search.uuid = field<UUID>(value, "uuid", path);
  search.title = field<std::string>(value, "title", path);
  search.terms = field<std::vector<std::string>>(value, "terms", path);
  // One bad place fails the whole search. If the second one lacks its name, the path is places,
  // Index 1, name, counting from 0.
  search.places = field<std::vector<MCPPlace>>(value, "places", path);
  search.maxAgeDays = field<std::int64_t>(value, "maxAgeDays", path);
  search.portals = field<std::vector<std::string>>(value, "portals", path);
  search.isEnabled = field<bool>(value, "isEnabled", path);
  search.resultLimit = field<std::int64_t>(value, "resultLimit", path);
  search.createdAt = field<Instant>(value, "createdAt", path);
  return search;
}

namespace {
bool isBlank(const std::string& text) { return unicode::trimmed(text).empty(); }
}  // namespace

// Returns a copy of the draft or throws a badArgument fault whose text is the sentence itself. The
// title is checked first, so a draft lacking both title and terms hears only about the title.
MCPSearchDraft MCPSearchDraft::validatedForCreate() const {
  // Trimming only decides; the draft goes on exactly as it came.
  if (!title || isBlank(*title)) throw MCPFault::badArgument("A new search needs a title.");
  if (terms) {
    for (const auto& term : *terms) {
      // One usable term is enough, and blank ones beside it stay in the result: ["", "welder"]
      // passes with both entries.
      if (!isBlank(term)) return *this;
    }
  }
  // Reached when the terms are absent, an empty list, or all blank.
  throw MCPFault::badArgument("A new search needs at least one term to look for.");
}

Json MCPSearchDraft::toJson() const {
  Json object = Json::object();
  putOptional(object, "title", title);
  putOptional(object, "terms", terms);
  // Tests presence, not content: a draft with an empty list of places writes [], which reads back
  // as a set but empty list, unlike a missing key.
  if (places) object["places"] = writeList(*places);
  putOptional(object, "maxAgeDays", maxAgeDays);
  putOptional(object, "portals", portals);
  putOptional(object, "isEnabled", isEnabled);
  putOptional(object, "resultLimit", resultLimit);
  return object;
}

MCPSearchDraft MCPSearchDraft::decode(const Json& value, const Path& path) {
  // Matters most where no key is required: without it, a plain string would decode as a draft with
  // nothing set instead of failing.
  mcpcoding::requireObject(value, path);
  MCPSearchDraft draft;
  draft.title = optionalField<std::string>(value, "title", path);
  draft.terms = optionalField<std::vector<std::string>>(value, "terms", path);
  // The outer optional says whether the client sent places at all. null counts as not sent, so
  // only [] can say "no places"; inside a place that was sent, name and radiusKm are still
  // required.
  draft.places = optionalField<std::vector<MCPPlace>>(value, "places", path);
  draft.maxAgeDays = optionalField<std::int64_t>(value, "maxAgeDays", path);
  draft.portals = optionalField<std::vector<std::string>>(value, "portals", path);
  draft.isEnabled = optionalField<bool>(value, "isEnabled", path);
  draft.resultLimit = optionalField<std::int64_t>(value, "resultLimit", path);
  return draft;
}

// ---- MCPRunStatus, MCPRescoreStatus ----

Json MCPRunStatus::Phase::toJson() const {
  Json object = Json::object();
  // Plain text, unlike the id of the run that holds the phase, which is a UUID.
  object["id"] = id;
  object["title"] = title;
  object["state"] = state;
  putOptional(object, "fraction", fraction);
  putOptional(object, "eta", eta);
  return object;
}

MCPRunStatus::Phase MCPRunStatus::Phase::decode(const Json& value, const Path& path) {
  mcpcoding::requireObject(value, path);
  Phase phase;
  phase.id = field<std::string>(value, "id", path);
  phase.title = field<std::string>(value, "title", path);
  phase.state = field<std::string>(value, "state", path);
  // Any JSON number will do here, so 1 reads as 1.0. The value is not held to the range 0 to 1.
  phase.fraction = optionalField<double>(value, "fraction", path);
  phase.eta = optionalField<double>(value, "eta", path);
  return phase;
}

Json MCPRunStatus::toJson() const {
  Json object = Json::object();
  object["id"] = write(id);
  object["isFinished"] = isFinished;
  object["wasAlreadyRunning"] = wasAlreadyRunning;
  object["startedAt"] = write(startedAt);
  // Written independently of isFinished; neither toJson() nor decode() checks that the two agree.
  putOptional(object, "finishedAt", finishedAt);
  object["phases"] = writeList(phases);
  // A count of 0 is written, and a count not set is left out, so a reader can tell "none found"
  // from "not known".
  putOptional(object, "found", found);
  putOptional(object, "stored", stored);
  putOptional(object, "scored", scored);
  putOptional(object, "strongFits", strongFits);
  object["portalTrouble"] = portalTrouble;
  object["errors"] = errors;
  return object;
}

MCPRunStatus MCPRunStatus::decode(const Json& value, const Path& path) {
  mcpcoding::requireObject(value, path);
  MCPRunStatus status;
  status.id = field<UUID>(value, "id", path);
  status.isFinished = field<bool>(value, "isFinished", path);
  status.wasAlreadyRunning = field<bool>(value, "wasAlreadyRunning", path);
  status.startedAt = field<Instant>(value, "startedAt", path);
  status.finishedAt = optionalField<Instant>(value, "finishedAt", path);
  status.phases = field<std::vector<Phase>>(value, "phases", path);
  status.found = optionalField<std::int64_t>(value, "found", path);
  status.stored = optionalField<std::int64_t>(value, "stored", path);
  status.scored = optionalField<std::int64_t>(value, "scored", path);
  status.strongFits = optionalField<std::int64_t>(value, "strongFits", path);
  status.portalTrouble = field<std::vector<std::string>>(value, "portalTrouble", path);
  // Written by newer apps only.
  status.errors = optionalField<std::vector<std::string>>(value, "errors", path).value_or(std::vector<std::string>{});
  return status;
}

Json MCPRescoreStatus::toJson() const {
  Json object = Json::object();
  object["selected"] = selected;
  // Spelled out because putOptional() assigns the value to the object directly, while a run has to
  // go through its own toJson().
  if (run) object["run"] = run->toJson();
  putOptional(object, "note", note);
  return object;
}

MCPRescoreStatus MCPRescoreStatus::decode(const Json& value, const Path& path) {
  mcpcoding::requireObject(value, path);
  MCPRescoreStatus status;
  status.selected = field<std::int64_t>(value, "selected", path);
  // A missing run is fine, but one that is present must be complete: a phase without a title fails
  // the whole status at run, phases, Index 0, title.
  status.run = optionalField<MCPRunStatus>(value, "run", path);
  status.note = optionalField<std::string>(value, "note", path);
  return status;
}

// ---- MCPProfilePatch ----

namespace {

// Profile entries, read with every key required as the profile's own coding does, but
// with errors that name the failing argument. Each entry gets a fresh identity.
struct LanguageEntry {
  // The wrapper supplies a static decode() returning its own type, which is what the Record
  // concept asks for, so read() can handle a vector of these. entries() takes the value out again.
  ProfileDraft::Language value;
  static LanguageEntry decode(const Json& json, const Path& path) {
    mcpcoding::requireObject(json, path);
    auto name = field<std::string>(json, "name", path);
    auto level = field<std::string>(json, "level", path);
    return {ProfileDraft::Language(std::move(name), std::move(level))};
  }
};

struct ExperienceEntry {
  ProfileDraft::Experience value;
  static ExperienceEntry decode(const Json& json, const Path& path) {
    mcpcoding::requireObject(json, path);
    auto title = field<std::string>(json, "title", path);
    auto company = field<std::string>(json, "company", path);
    auto location = field<std::string>(json, "location", path);
    // Both dates are kept as text, so they need not be ISO dates, but each key must be there and
    // must not be null.
    auto startDate = field<std::string>(json, "startDate", path);
    auto endDate = field<std::string>(json, "endDate", path);
    auto highlights = field<std::vector<std::string>>(json, "highlights", path);
    // Arguments go by position and the first five are all strings, so swapping two would still
    // compile and silently mix up the entry.
    return {ProfileDraft::Experience(std::move(title), std::move(company), std::move(location), std::move(startDate),
                                     std::move(endDate), std::move(highlights))};
  }
};

struct EducationEntry {
  ProfileDraft::Education value;
  static EducationEntry decode(const Json& json, const Path& path) {
    mcpcoding::requireObject(json, path);
    auto degree = field<std::string>(json, "degree", path);
    // Not named after its key, because a local variable called field would hide the field()
    // template that this function calls.
    auto fieldOfStudy = field<std::string>(json, "field", path);
    auto institution = field<std::string>(json, "institution", path);
    auto year = field<std::string>(json, "year", path);
    return {ProfileDraft::Education(std::move(degree), std::move(fieldOfStudy), std::move(institution),
                                    std::move(year))};
  }
};

// Reads a list of wrappers and unwraps it. Missing or null gives none and [] gives an empty list,
// a difference replaceIfPresent() depends on. Neither template argument can be deduced from the
// parameters, so callers name both.
template <typename Entry, typename Value>
std::optional<std::vector<Value>> entries(const Json& object, const char* key, const Path& path) {
  auto read = optionalField<std::vector<Entry>>(object, key, path);
  if (!read) return std::nullopt;
  std::vector<Value> values;
  values.reserve(read->size());
  for (auto& entry : *read) values.push_back(std::move(entry.value));
  return values;
}

// The counterpart of entries() for writing: each value is encoded by the profile type itself, and
// a list that is set but empty is still written as [].
template <typename Value>
void putEntries(Json& object, const char* key, const std::optional<std::vector<Value>>& values) {
  if (!values) return;
  Json list = Json::array();
  for (const auto& value : *values) list.push_back(value.template encode<Json>());
  object[key] = std::move(list);
}

// Replaces the target as a whole and never merges: skills ["C", "Go"] patched with ["Rust"] become
// ["Rust"]. An empty string or list counts as present and clears the target.
template <typename T>
void replaceIfPresent(T& target, const std::optional<T>& value) {
  if (value) target = *value;
}

}  // namespace

// True when applied() would change nothing. It asks whether a value was given, not whether it has
// content, so a patch with "phone": "" is not empty. A new patch member has to be added here too,
// or a patch setting only that member would pass for empty.
bool MCPProfilePatch::isEmpty() const {
  return !name && !headline && !location && !email && !phone && !summary && !languages && !primarySkills &&
         !secondarySkills && !experience && !education && !certifications && !careerGoals && !dealBreakers &&
         !suggestedSearchTitles;
}

// Works on a copy, so the caller's draft stays as it was and members the patch does not set keep
// their values. Since lists are swapped whole, changing one job means sending the full experience
// list; entries left out of it are dropped.
ProfileDraft MCPProfilePatch::applied(const ProfileDraft& draft) const {
  ProfileDraft result = draft;
  replaceIfPresent(result.name, name);
  replaceIfPresent(result.headline, headline);
  replaceIfPresent(result.location, location);
  replaceIfPresent(result.email, email);
  replaceIfPresent(result.phone, phone);
  replaceIfPresent(result.summary, summary);
  replaceIfPresent(result.languages, languages);
  replaceIfPresent(result.primarySkills, primarySkills);
  replaceIfPresent(result.secondarySkills, secondarySkills);
  replaceIfPresent(result.experience, experience);
  replaceIfPresent(result.education, education);
  replaceIfPresent(result.certifications, certifications);
  replaceIfPresent(result.careerGoals, careerGoals);
  replaceIfPresent(result.dealBreakers, dealBreakers);
  replaceIfPresent(result.suggestedSearchTitles, suggestedSearchTitles);
  return result;
}

// Writes only what the patch sets, so reading the result back does not turn an untouched member
// into one that overwrites the profile.
Json MCPProfilePatch::toJson() const {
  Json object = Json::object();
  putOptional(object, "name", name);
  putOptional(object, "headline", headline);
  putOptional(object, "location", location);
  putOptional(object, "email", email);
  putOptional(object, "phone", phone);
  putOptional(object, "summary", summary);
  putEntries(object, "languages", languages);
  putOptional(object, "primarySkills", primarySkills);
  putOptional(object, "secondarySkills", secondarySkills);
  putEntries(object, "experience", experience);
  putEntries(object, "education", education);
  putOptional(object, "certifications", certifications);
  putOptional(object, "careerGoals", careerGoals);
  putOptional(object, "dealBreakers", dealBreakers);
  putOptional(object, "suggestedSearchTitles", suggestedSearchTitles);
  return object;
}

// null means "leave it alone", as a missing key does; clearing a member takes "" or []. Keys not
// named below are ignored, so a patch holding only a misspelled key decodes without an error, and
// isEmpty() is then true.
MCPProfilePatch MCPProfilePatch::decode(const Json& value, const Path& path) {
  mcpcoding::requireObject(value, path);
  MCPProfilePatch patch;
  patch.name = optionalField<std::string>(value, "name", path);
  patch.headline = optionalField<std::string>(value, "headline", path);
  patch.location = optionalField<std::string>(value, "location", path);
  patch.email = optionalField<std::string>(value, "email", path);
  patch.phone = optionalField<std::string>(value, "phone", path);
  patch.summary = optionalField<std::string>(value, "summary", path);
  // The list may be absent, but its entries may not be partial: {"name": "German"} alone fails as
  // keyNotFound at languages, Index 0, level.
  patch.languages = entries<LanguageEntry, ProfileDraft::Language>(value, "languages", path);
  patch.primarySkills = optionalField<std::vector<std::string>>(value, "primarySkills", path);
  patch.secondarySkills = optionalField<std::vector<std::string>>(value, "secondarySkills", path);
  patch.experience = entries<ExperienceEntry, ProfileDraft::Experience>(value, "experience", path);
  patch.education = entries<EducationEntry, ProfileDraft::Education>(value, "education", path);
  patch.certifications = optionalField<std::vector<std::string>>(value, "certifications", path);
  patch.careerGoals = optionalField<std::vector<std::string>>(value, "careerGoals", path);
  patch.dealBreakers = optionalField<std::vector<std::string>>(value, "dealBreakers", path);
  patch.suggestedSearchTitles = optionalField<std::vector<std::string>>(value, "suggestedSearchTitles", path);
  return patch;
}

}  // namespace korvani
