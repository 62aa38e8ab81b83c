/*
 * Maps the store's five record types to their columns and carries the rules that sit on them:
 * turning a profile into prompt text and into a draft and back, naming a search's places, choosing
 * postings whose score is outdated, and writing a score breakdown onto its record. Each
 * entityDescription() is built once from its columns() and a factory. modelSchema() gathers the
 * descriptions with the steps that lift older files, and openModelContainer() hands that schema to
 * the container. Column names are shared with the SQL of the indexes and steps, so they have to
 * change together.
 */
#include "Korvani/Store/Models.h"

#include <algorithm>

#include "KorvaniKit/Rules/ProfileEntry.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

namespace {

constexpr const char* kMiddleDot = " \u00B7 ";

// The separator goes before each part but the first, so an empty list gives an empty string and a
// single part comes back unchanged. Empty parts still get their separator, which is why names()
// leaves them out beforehand.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string bulleted(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += '\n';
    out += "- ";
    out += entries[i];
  }
  return out;
}

// Gives every record type a factory of one and the same function type, returning the base record,
// so that an entity description can keep its address in `make`.
template <typename T>
std::shared_ptr<PersistentModel> makeRecord() {
  return std::make_shared<T>();
}

}  // namespace

// ---- Profile ----

std::string ProfileDocument::combinedText(const std::vector<ProfileDocument>& documents) {
  std::string out;
  for (const auto& document : documents) {
    // The blank line between blocks is what split() searches for. Documents a and b give
    // "Document: a", a's text, an empty line, "Document: b" and b's text.
    if (!out.empty()) out += "\n\n";
    out += "Document: " + document.name + "\n" + document.text;
  }
  return out;
}

std::string ProfileDocument::names(const std::vector<ProfileDocument>& documents) {
  std::vector<std::string> names;
  for (const auto& document : documents) {
    // An unnamed document is missing from this list but still has its block in combinedText(), so
    // there can be fewer names than blocks.
    if (!document.name.empty()) names.push_back(document.name);
  }
  return joined(names, ", ");
}

// Rebuilds the documents from the two stored strings by looking for each name's header in turn.
// The result counts only if every name was found and combinedText() gives back exactly the stored
// text; otherwise the whole text is kept as one document. Blank text gives no documents.
std::vector<ProfileDocument> ProfileDocument::split(const std::string& storedText, const std::string& storedNames) {
  if (unicode::trimmed(storedText).empty()) return {};
  // Each build added one "Document: <name>" block per document, and the name to the list.
  std::vector<std::string> names;
  // "a.pdf, b.pdf" gives two names, and an empty list gives one empty name. A file name that
  // itself contains a comma and a space is cut in two here; its header then does not match, and
  // the whole text is kept as one document.
  for (std::size_t from = 0;;) {
    const std::size_t comma = storedNames.find(", ", from);
    names.push_back(storedNames.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 2;
  }
  std::vector<ProfileDocument> documents;
  std::size_t at = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string header = "Document: " + names[i] + "\n";
    if (storedText.compare(at, header.size(), header) != 0) break;
    const std::size_t start = at + header.size();
    std::size_t end = storedText.size();
    // The last document runs to the end of the text; an earlier one ends where the next name's
    // header begins, and a missing header stops the search.
    if (i + 1 < names.size()) {
      end = storedText.find("\n\nDocument: " + names[i + 1] + "\n", start);
      if (end == std::string::npos) break;
    }
    documents.push_back(ProfileDocument{names[i], storedText.substr(start, end - start)});
    // Steps over the two newlines to the next header. After the last name this can point past the
    // text, but the loop ends before it is used.
    at = end + 2;
  }
  if (documents.size() == names.size() && combinedText(documents) == storedText) return documents;
  return {ProfileDocument{storedNames.empty() ? std::string("Earlier documents") : storedNames, storedText}};
}

json::OrderedJson ProfileDocument::encode() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["name"] = name;
  out["text"] = text;
  // decode() turns a missing path back into an empty string, so leaving it out loses nothing.
  if (!path.empty()) out["path"] = path;
  return out;
}

ProfileDocument ProfileDocument::decode(const json::Json& value) {
  json::requireObject(value, "a profile document");
  return ProfileDocument{json::required<std::string>(value, "name"), json::required<std::string>(value, "text"),
                         json::optional<std::string>(value, "path").value_or("")};
}

// Ties each column name to the member that holds its value. The schema steps further down use some
// of these names in their SQL, so a renamed or added column needs a step of its own for files that
// already exist.
const std::vector<Column<ProfileValues>>& Profile::columns() {
  static const std::vector<Column<ProfileValues>> list = {
      column<&ProfileValues::name>("name"),
      column<&ProfileValues::headline>("headline"),
      column<&ProfileValues::location>("location"),
      column<&ProfileValues::email>("email"),
      column<&ProfileValues::phone>("phone"),
      column<&ProfileValues::summary>("summary"),
      column<&ProfileValues::languages>("languages"),
      column<&ProfileValues::primarySkills>("primarySkills"),
      column<&ProfileValues::secondarySkills>("secondarySkills"),
      column<&ProfileValues::experienceLines>("experienceLines"),
      column<&ProfileValues::educationLines>("educationLines"),
      column<&ProfileValues::certifications>("certifications"),
      column<&ProfileValues::careerGoals>("careerGoals"),
      column<&ProfileValues::dealBreakers>("dealBreakers"),
      column<&ProfileValues::cvText>("cvText"),
      column<&ProfileValues::cvFileName>("cvFileName"),
      column<&ProfileValues::suggestedTitles>("suggestedTitles"),
      column<&ProfileValues::updatedAt>("updatedAt"),
      column<&ProfileValues::cvDocuments>("cvDocuments"),
      column<&ProfileValues::appliedDraft>("appliedDraft"),
      column<&ProfileValues::builtFromDocuments>("builtFromDocuments"),
  };
  return list;
}

// Keeps the three stored forms in step: the combined text, the list of names and the documents
// themselves. The first two are derived from `documents`, so the move into the last one has to
// come after them.
void Profile::setDocuments(std::vector<ProfileDocument> documents) {
  setCvText(ProfileDocument::combinedText(documents));
  setCvFileName(ProfileDocument::names(documents));
  set(&ProfileValues::cvDocuments, std::move(documents));
}

// Returns the draft as it reads back once stored. What apply() drops or rewrites, such as empty
// entries or a role's separate end date, comes out in its stored shape, so the result can be
// compared with the draft() of a stored profile.
ProfileDraft Profile::kept(const ProfileDraft& draft) {
  Profile scratch;  // in no store: nothing is written
  scratch.apply(draft);
  return scratch.draft();
}

const EntityDescription& Profile::entityDescription() {
  // Made on the first call and kept for the rest of the run. modelSchema() holds the address of
  // this object, so it must not be a temporary.
  static const EntityDescription entity = [] {
    auto e = describeEntity("Profile", columns());
    e.make = &makeRecord<Profile>;
    return e;
  }();
  return entity;
}

// Writes only the fields that are filled, so the prompt carries no empty headings. Parts that
// begin a section start with a newline of their own, which together with the joining newline
// leaves a blank line above the heading. Email, phone and the document text are not part of it.
std::string Profile::promptSummary() const {
  const auto& v = values_;
  std::vector<std::string> parts;
  if (!v.name.empty()) parts.push_back("Name: " + v.name);
  if (!v.headline.empty()) parts.push_back("Headline: " + v.headline);
  if (!v.location.empty()) parts.push_back("Location: " + v.location);
  if (!v.languages.empty()) parts.push_back("Languages: " + joined(v.languages, ", "));
  if (!v.primarySkills.empty()) parts.push_back("Primary skills: " + joined(v.primarySkills, ", "));
  if (!v.secondarySkills.empty()) parts.push_back("Secondary skills: " + joined(v.secondarySkills, ", "));
  if (!v.summary.empty()) parts.push_back("\nSummary:\n" + v.summary);
  if (!v.experienceLines.empty()) parts.push_back("\nExperience:\n" + bulleted(v.experienceLines));
  if (!v.educationLines.empty()) parts.push_back("\nEducation:\n" + bulleted(v.educationLines));
  if (!v.certifications.empty()) parts.push_back("\nCertifications:\n" + bulleted(v.certifications));
  if (!v.careerGoals.empty()) parts.push_back("\nCareer goals:\n" + bulleted(v.careerGoals));
  if (!v.dealBreakers.empty()) parts.push_back("\nDeal-breakers:\n" + bulleted(v.dealBreakers));
  return joined(parts, "\n");
}

bool Profile::isComplete() const { return !values_.name.empty() && !values_.primarySkills.empty(); }

// Either sign of a build is enough: the flag, or document text that is more than white space. The
// flag keeps the answer true after the last document is removed, as long as the name and primary
// skills are still there.
bool Profile::hasSourceProfile() const {
  return isComplete() && (values_.builtFromDocuments || !unicode::trimmed(values_.cvText).empty());
}

// The way back from apply(): stored lines are parsed into entries again, while plain lists and
// single fields are copied. Details that a line does not keep, such as a role's separate end date,
// come back empty.
ProfileDraft Profile::draft() const {
  ProfileDraft d;
  d.name = values_.name;
  d.headline = values_.headline;
  d.location = values_.location;
  d.email = values_.email;
  d.phone = values_.phone;
  d.summary = values_.summary;
  for (const auto& line : values_.languages) {
    const auto entry = ProfileEntry::Language::fromLine(line);
    d.languages.emplace_back(entry.name, entry.level);
  }
  d.primarySkills = values_.primarySkills;
  d.secondarySkills = values_.secondarySkills;
  for (const auto& line : values_.experienceLines) {
    const auto entry = ProfileEntry::Role::fromLine(line);
    // The dates travel whole in startDate, so apply() writes the same line back.
    d.experience.emplace_back(entry.title, entry.company, "", entry.dates, "", std::vector<std::string>{});
  }
  for (const auto& line : values_.educationLines) {
    const auto entry = ProfileEntry::Study::fromLine(line);
    // The stored degree already contains the field, as in "BSc in Physics", so the field stays
    // empty here; filling it would make the next apply() add it a second time.
    d.education.emplace_back(entry.degree, "", entry.school, entry.year);
  }
  d.certifications = values_.certifications;
  d.careerGoals = values_.careerGoals;
  d.dealBreakers = values_.dealBreakers;
  d.suggestedSearchTitles = values_.suggestedTitles;
  return d;
}

// Every list is stored in the form the profile editor writes it (each entry's line, the
// plain lists trimmed, empty ones dropped), so showing the editor finds nothing to rewrite
// and the profile's fingerprint moves only when its content does.
void Profile::apply(const ProfileDraft& d) {
  setName(d.name);
  setHeadline(d.headline);
  setLocation(d.location);
  setEmail(d.email);
  setPhone(d.phone);
  setSummary(d.summary);

  // Serves the three entry types, which need only a line() method in common. An entry whose line
  // is empty is dropped, so no blank line is stored.
  auto lines = [](const auto& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
      std::string line = entry.line();
      if (!line.empty()) out.push_back(std::move(line));
    }
    return out;
  };
  std::vector<ProfileEntry::Language> languages;
  for (const auto& language : d.languages) languages.emplace_back(language.name, language.level);
  setLanguages(lines(languages));
  setPrimarySkills(ProfileEntry::plainLines(d.primarySkills));
  setSecondarySkills(ProfileEntry::plainLines(d.secondarySkills));

  std::vector<ProfileEntry::Role> roles;
  for (const auto& role : d.experience) {
    std::vector<std::string> dates;
    if (!role.startDate.empty()) dates.push_back(role.startDate);
    if (!role.endDate.empty()) dates.push_back(role.endDate);
    // "2019" and "2021" become "2019 to 2021", and a single date stands alone without the " to ".
    // draft() returns that whole text as the start date with no end date, so applying it again
    // gives the same text.
    roles.emplace_back(role.title, role.company, joined(dates, " to "));
  }
  setExperienceLines(lines(roles));

  std::vector<ProfileEntry::Study> studies;
  for (const auto& study : d.education) {
    std::vector<std::string> head;
    if (!study.degree.empty()) head.push_back(study.degree);
    if (!study.field.empty()) head.push_back(study.field);
    // The degree "BSc" and the field "Physics" become "BSc in Physics"; if one is missing, the
    // other stands alone.
    studies.emplace_back(joined(head, " in "), study.institution, study.year);
  }
  setEducationLines(lines(studies));

  setCertifications(d.certifications);
  setCareerGoals(ProfileEntry::plainLines(d.careerGoals));
  setDealBreakers(ProfileEntry::plainLines(d.dealBreakers));
  setSuggestedTitles(d.suggestedTitles());
  // Stamped on every apply, even when the draft brings no new content.
  setUpdatedAt(instant::now());
}

// ---- SearchQuery ----

namespace {

// Makes a place from a bare name, so the two optional values stay empty and the last number is
// zero.
SearchPlace placeFromText(const std::string& name) { return SearchPlace{UUID(), name, std::nullopt, std::nullopt, 0}; }

}  // namespace

SearchQuery::SearchQuery(std::string title, std::vector<std::string> terms, const std::string& location) {
  values_.title = std::move(title);
  values_.terms = std::move(terms);
  // An empty location leaves the list of places empty, which whereSummary() shows as "anywhere".
  // The older location field is not set here.
  if (!location.empty()) values_.places = {placeFromText(location)};
}

const std::vector<Column<SearchQueryValues>>& SearchQuery::columns() {
  static const std::vector<Column<SearchQueryValues>> list = {
      column<&SearchQueryValues::title>("title"),
      column<&SearchQueryValues::terms>("terms"),
      column<&SearchQueryValues::places>("places"),
      column<&SearchQueryValues::location>("location"),
      column<&SearchQueryValues::maxAgeDays>("maxAgeDays"),
      column<&SearchQueryValues::scrapedAt>("scrapedAt"),
      column<&SearchQueryValues::windowStarts>("windowStarts"),
      column<&SearchQueryValues::portals>("portals"),
      column<&SearchQueryValues::isEnabled>("isEnabled"),
      column<&SearchQueryValues::resultLimit>("resultLimit"),
      column<&SearchQueryValues::createdAt>("createdAt"),
      column<&SearchQueryValues::uuid>("uuid"),
  };
  return list;
}

const EntityDescription& SearchQuery::entityDescription() {
  static const EntityDescription entity = [] {
    auto e = describeEntity("SearchQuery", columns());
    e.make = &makeRecord<SearchQuery>;
    return e;
  }();
  return entity;
}

// Moves the single location of an older search into the list of places. Places that are already
// there win over the old text, and clearing the location afterwards makes a second call do
// nothing.
void SearchQuery::adoptLegacyLocation() {
  if (!values_.places.empty() || values_.location.empty()) return;
  setPlaces({placeFromText(values_.location)});
  setLocation("");
}

// Changes a copy and stores it whole through setPlaces(). A place with the same id is replaced
// where it stands, so the order is kept; a new one goes to the end.
void SearchQuery::upsert(const SearchPlace& place) {
  auto places = values_.places;
  auto found = std::find_if(places.begin(), places.end(), [&](const SearchPlace& p) { return p.id == place.id; });
  if (found != places.end()) {
    *found = place;
  } else {
    places.push_back(place);
  }
  setPlaces(std::move(places));
}

// Matches by id alone, so the other values of `place` may be out of date. An unknown id leaves the
// list with the same content.
void SearchQuery::remove(const SearchPlace& place) {
  auto places = values_.places;
  places.erase(std::remove_if(places.begin(), places.end(), [&](const SearchPlace& p) { return p.id == place.id; }),
               places.end());
  setPlaces(std::move(places));
}

// Lets callers treat old and new searches alike without writing anything: a search that
// adoptLegacyLocation() has not changed yet still gives its old location as one place.
std::vector<SearchPlace> SearchQuery::searchPlaces() const {
  if (!values_.places.empty()) return values_.places;
  if (!values_.location.empty()) return {placeFromText(values_.location)};
  return {};
}

std::string SearchQuery::whereSummary() const {
  const auto places = searchPlaces();
  // Without a place the run searches in any location.
  if (places.empty()) return "anywhere";
  if (places.size() == 1) return places.front().label();
  // There are at least two places here, so the number is never zero: three places give the first
  // one's name followed by "and 2 more".
  return places.front().name + " and " + std::to_string(places.size() - 1) + " more";
}

std::string SearchQuery::subtitle() const {
  std::string terms = values_.terms.empty() ? "no terms yet" : joined(values_.terms, ", ");
  // One entry in scrapedAt is enough to switch the wording away from the age limit in days.
  std::string window = values_.scrapedAt.empty() ? "last " + std::to_string(values_.maxAgeDays) + " days"
                                                 : "new since the last run";
  return terms + kMiddleDot + whereSummary() + kMiddleDot + window;
}

// ---- Job ----

Job::Job(std::string key, std::string title, std::string company, std::string url) {
  values_.key = std::move(key);
  values_.title = std::move(title);
  values_.company = std::move(company);
  values_.url = std::move(url);
}

// `key` is the one unique column. rawDescription is declared as detached, which belongs together
// with the textTable named in entityDescription(); changing one without the other would leave the
// text's place unclear.
const std::vector<Column<JobValues>>& Job::columns() {
  static const std::vector<Column<JobValues>> list = {
      column<&JobValues::key>("key", /*unique=*/true),
      column<&JobValues::title>("title"),
      column<&JobValues::company>("company"),
      column<&JobValues::location>("location"),
      column<&JobValues::url>("url"),
      column<&JobValues::portal>("portal"),
      column<&JobValues::source>("source"),
      column<&JobValues::postedDate>("postedDate"),
      column<&JobValues::deadline>("deadline"),
      column<&JobValues::firstSeen>("firstSeen"),
      column<&JobValues::status>("status"),
      detachedColumn<&JobValues::rawDescription>("rawDescription"),
      column<&JobValues::guardSummary>("guardSummary"),
      column<&JobValues::guardFlagged>("guardFlagged"),
      column<&JobValues::fetchAttempts>("fetchAttempts"),
      column<&JobValues::lastFetchError>("lastFetchError"),
      column<&JobValues::searchPlace>("searchPlace"),
      column<&JobValues::searchRadiusKm>("searchRadiusKm"),
      column<&JobValues::searchID>("searchID"),
      column<&JobValues::scoreAttempts>("scoreAttempts"),
  };
  return list;
}

const EntityDescription& Job::entityDescription() {
  static const EntityDescription entity = [] {
    auto e = describeEntity("Job", columns());
    // Names the child side of the link, while Score's description names the parent side with its
    // "job" column. Attribute paths such as "score.band" start with this name.
    e.childRelationship = "score";
    e.childEntity = "Score";
    // The run pipeline reads postings by status in first-seen order. The match list reads
    // newest first, ties by row, the columns of MatchListCandidate::storedAttributes().
    // Walked from its end, this index gives exactly that order (the row right after the
    // date, descending), so nothing is sorted, and it holds those columns, so no posting
    // row is looked up. Oldest first, because postings are stored newest last: the index
    // grows at its end and its pages stay full.
    e.indexes = {"CREATE INDEX IF NOT EXISTS \"Job_status_firstSeen\" ON \"Job\" (\"status\", \"firstSeen\")",
                 "CREATE INDEX IF NOT EXISTS \"Job_firstSeen\" ON \"Job\" (\"firstSeen\")",
                 "CREATE INDEX IF NOT EXISTS \"Job_list\" ON \"Job\" (\"firstSeen\", \"id\" DESC, \"status\", "
                 "\"guardFlagged\", \"title\", \"company\", \"location\", \"portal\", \"searchPlace\", \"deadline\")"};
    // The posting's text (kilobytes each) lives in its own table, so the list's scans of
    // the posting rows never read it.
    e.textTable = "JobText";
    e.make = &makeRecord<Job>;
    return e;
  }();
  return entity;
}

// The link is kept as the base record type and the cast is unchecked. It holds because the
// description names Score as the child entity and setScore() accepts nothing else.
std::shared_ptr<Score> Job::score() const { return std::static_pointer_cast<Score>(linkedChild()); }

void Job::setScore(const std::shared_ptr<Score>& score) { linkChild(score); }

// Builds the query for postings that have a text and a score made for another profile, oldest
// first and at most `limit` of them. The age condition is added only when the window is usable;
// `now` is passed in, so the cut-off depends on the arguments alone.
FetchDescriptor<Job> Job::outdatedScoreDescriptor(const std::optional<std::string>& fingerprint,
                                                  std::int64_t withinDays, std::int64_t limit, Instant now) {
  if (!fingerprint || fingerprint->empty()) {
    // Nothing to compare with: a predicate no posting meets.
    return FetchDescriptor<Job>({Attribute("score").isNull(), Attribute("score").isNotNull()});
  }
  // "IS NOT" also holds for a score without a stored fingerprint.
  std::vector<Condition> conditions = {Attribute("score").isNotNull(),
                                       Attribute("score.profileFingerprint") != *fingerprint,
                                       Attribute("rawDescription") != ""};
  // Less than a day means no age limit, as the run's rescore reads it; so does a window that
  // reaches back past the earliest instant (999999 days for "all"), whose length would not
  // even fit in the clock's nanoseconds.
  const double reachedBack = instant::secondsSince1970(now) - static_cast<double>(withinDays) * 86'400.0;
  if (withinDays >= 1 && instant::isRepresentable(reachedBack)) {
    // Now the days fit in seconds; the cut-off is taken in two halves, each of which fits in
    // nanoseconds, since a window of more than 292 years does not.
    const std::chrono::seconds window(withinDays * 86'400);
    // A window of 109,500 days is 9,460,800,000 seconds, about 9.46e18 nanoseconds, which is more
    // than a signed 64-bit count can hold (about 9.22e18). Each half is about 4.73e18 and fits.
    // Taking window - half as the second part loses nothing to the division.
    const std::chrono::seconds half = window / 2;
    const Instant cutoff = now - std::chrono::duration_cast<Instant::duration>(half) -
                           std::chrono::duration_cast<Instant::duration>(window - half);
    conditions.push_back(Attribute("firstSeen") >= StoreValue(cutoff));
  }
  // A negative limit is raised to zero before it reaches the query.
  return FetchDescriptor<Job>(std::move(conditions), {{"firstSeen", SortOrder::forward}}, std::max<std::int64_t>(limit, 0));
}

// Compares the gates with the exact text that apply() stores for them. MatchListCandidate repeats
// this test on fetched values, so both have to change together. A posting without a score is not
// vetoed.
bool Job::isVetoed() const {
  const auto s = score();
  return s && (s->locationVerdict() == "FAIL" || s->languageGate() == "FAIL");
}

std::optional<std::int64_t> Job::matchScore() const {
  const auto s = score();
  if (!s) return std::nullopt;
  return s->overall();
}

std::optional<Prompts::CommuteRule> Job::commuteRule() const {
  // A rule needs both a named place and a radius of at least 1; with either one missing there is
  // none.
  if (values_.searchRadiusKm < 1 || values_.searchPlace.empty()) return std::nullopt;
  return Prompts::CommuteRule{values_.searchPlace, values_.searchRadiusKm};
}

// Passes on whether a score exists at all and leaves the verdict to ScoreProvenance, the same rule
// that MatchDetailSnapshot::needsScoring() asks. A posting without a score hands over no
// fingerprint of its own.
bool Job::isScoreStale(const std::optional<std::string>& profileFingerprint) const {
  const auto s = score();
  return ScoreProvenance::isOutdated(static_cast<bool>(s), s ? s->profileFingerprint() : std::nullopt,
                                     profileFingerprint);
}

// ---- Score ----

const std::vector<Column<ScoreValues>>& Score::columns() {
  static const std::vector<Column<ScoreValues>> list = {
      column<&ScoreValues::technical>("technical"),
      column<&ScoreValues::experience>("experience"),
      column<&ScoreValues::behavioral>("behavioral"),
      column<&ScoreValues::career>("career"),
      column<&ScoreValues::overall>("overall"),
      column<&ScoreValues::band>("band"),
      column<&ScoreValues::locationVerdict>("locationVerdict"),
      column<&ScoreValues::languageGate>("languageGate"),
      column<&ScoreValues::languageNote>("languageNote"),
      column<&ScoreValues::strengths>("strengths"),
      column<&ScoreValues::gaps>("gaps"),
      column<&ScoreValues::engine>("engine"),
      column<&ScoreValues::profileFingerprint>("profileFingerprint"),
      column<&ScoreValues::scoredAt>("scoredAt"),
  };
  return list;
}

const EntityDescription& Score::entityDescription() {
  static const EntityDescription entity = [] {
    auto e = describeEntity("Score", columns());
    e.parentColumn = "job";
    e.parentEntity = "Job";
    // One score per posting, found by its posting. Matches listed best first walk the
    // scores in order and stop at their limit instead of sorting every posting.
    e.indexes = {"CREATE UNIQUE INDEX IF NOT EXISTS \"Score_job\" ON \"Score\" (\"job\")",
                 "CREATE INDEX IF NOT EXISTS \"Score_overall\" ON \"Score\" (\"overall\")"};
    e.make = &makeRecord<Score>;
    return e;
  }();
  return entity;
}

std::shared_ptr<Job> Score::job() const { return std::static_pointer_cast<Job>(linkedParent()); }

// Changes the link from the posting's side in both cases, so setScore() is the one way it is made
// or cut. A null job unlinks the score from its present posting, and does nothing if it has none.
// shared_from_this() requires that a shared_ptr already owns this score.
void Score::setJob(const std::shared_ptr<Job>& job) {
  auto self = std::static_pointer_cast<Score>(shared_from_this());
  if (job) {
    job->setScore(self);
  } else if (auto current = this->job()) {
    current->setScore(nullptr);
  }
}

// Overwrites the whole score with one breakdown. The overall value is worked out once and used for
// the band too, so the two always agree. The gates are stored as their raw text, which isVetoed()
// compares, and a missing language note becomes an empty one.
void Score::apply(const ScoreBreakdown& breakdown, const std::string& engine, const std::string& profileFingerprint) {
  setTechnical(breakdown.technical);
  setExperience(breakdown.experience);
  setBehavioral(breakdown.behavioral);
  setCareer(breakdown.career);
  const int overall = breakdown.overall();
  setOverall(overall);
  setBand(Scoring::band(overall));
  setLocationVerdict(std::string(Scoring::rawValue(breakdown.locationVerdict)));
  setLanguageGate(std::string(Scoring::rawValue(breakdown.languageGate)));
  setLanguageNote(breakdown.languageNote.value_or(""));
  setStrengths(breakdown.strengths);
  setGaps(breakdown.gaps);
  setEngine(engine);
  setProfileFingerprint(profileFingerprint);
  setScoredAt(instant::now());
}

// ---- ScrapeRun ----

std::string SearchRunStat::summary() const {
  std::vector<std::string> parts;
  // Found and new are shown together as soon as one of them is above zero. Scored is shown when it
  // is above zero or when nothing else would be, so the text is never empty: 12 found, 3 stored
  // and 0 scored give "12 found" and "3 new", while all zeros give "0 scored".
  if (found > 0 || stored > 0) {
    parts.push_back(std::to_string(found) + " found");
    parts.push_back(std::to_string(stored) + " new");
  }
  if (scored > 0 || parts.empty()) parts.push_back(std::to_string(scored) + " scored");
  return joined(parts, kMiddleDot);
}

json::OrderedJson SearchRunStat::encode() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["searchID"] = searchID.string();
  out["title"] = title;
  out["found"] = found;
  out["stored"] = stored;
  out["scored"] = scored;
  out["notes"] = notes;
  return out;
}

// A search id that is missing or is not a UUID makes decoding throw, because stat() finds entries
// by it. The other fields fall back to zero or empty, so an entry saved without them still loads.
SearchRunStat SearchRunStat::decode(const json::Json& value) {
  json::requireObject(value, "a search's run statistics");
  SearchRunStat stat;
  const auto text = json::required<std::string>(value, "searchID");
  const auto id = UUID::parse(text);
  if (!id) throw json::DecodingError("The value at searchID is not a UUID.");
  stat.searchID = *id;
  stat.title = json::optional<std::string>(value, "title").value_or("");
  stat.found = json::optional<std::int64_t>(value, "found").value_or(0);
  stat.stored = json::optional<std::int64_t>(value, "stored").value_or(0);
  stat.scored = json::optional<std::int64_t>(value, "scored").value_or(0);
  stat.notes = json::optional<std::vector<std::string>>(value, "notes").value_or(std::vector<std::string>{});
  return stat;
}

const std::vector<Column<ScrapeRunValues>>& ScrapeRun::columns() {
  static const std::vector<Column<ScrapeRunValues>> list = {
      column<&ScrapeRunValues::kind>("kind"),
      column<&ScrapeRunValues::startedAt>("startedAt"),
      column<&ScrapeRunValues::finishedAt>("finishedAt"),
      column<&ScrapeRunValues::found>("found"),
      column<&ScrapeRunValues::stored>("stored"),
      column<&ScrapeRunValues::scored>("scored"),
      column<&ScrapeRunValues::deferred>("deferred"),
      column<&ScrapeRunValues::healthLines>("healthLines"),
      column<&ScrapeRunValues::errorText>("errorText"),
      column<&ScrapeRunValues::uuid>("uuid"),
      column<&ScrapeRunValues::searchStats>("searchStats"),
  };
  return list;
}

const EntityDescription& ScrapeRun::entityDescription() {
  static const EntityDescription entity = [] {
    auto e = describeEntity("ScrapeRun", columns());
    e.make = &makeRecord<ScrapeRun>;
    return e;
  }();
  return entity;
}

// Returns a copy of the first entry for this search, or nullopt if the run kept none for it.
std::optional<SearchRunStat> ScrapeRun::stat(const UUID& searchID) const {
  for (const auto& stat : values_.searchStats) {
    if (stat.searchID == searchID) return stat;
  }
  return std::nullopt;
}

// ---- the store ----

namespace {

// Version 1 kept each posting's text in its row; version 2 keeps it in "JobText" (made
// empty by the open just before). Every text is copied over before the column goes.
void moveJobTextsOutOfTheRow(sqlite::Connection& db) {
  // A row with the same id in "JobText" is overwritten instead of stopping the copy. The column
  // may be dropped only after this statement, as it holds the sole copy of the texts until then.
  db.execute("INSERT OR REPLACE INTO \"JobText\" (\"id\", \"rawDescription\") "
             "SELECT \"id\", \"rawDescription\" FROM \"Job\"");
  db.execute("ALTER TABLE \"Job\" DROP COLUMN \"rawDescription\"");
}

// Version 3 counts the scoring passes that gave a posting up; every stored posting starts
// as never given up.
void addScoreAttempts(sqlite::Connection& db) {
  // SQLite adds a NOT NULL column to an existing table only with a default that is not null; rows
  // already there then read as 0.
  db.execute("ALTER TABLE \"Job\" ADD COLUMN \"scoreAttempts\" INTEGER NOT NULL DEFAULT 0");
}

// Version 4 keeps the profile's documents one by one, and the draft its last build applied
// (none for a profile built before). The combined text each profile kept is split into its
// documents (ProfileDocument::split), which loses nothing of it.
void keepProfileDocuments(sqlite::Connection& db) {
  // The default is an empty JSON list, which profiles without document text keep. appliedDraft may
  // be null, and null is how a later step recognises a profile without a recorded build.
  db.execute("ALTER TABLE \"Profile\" ADD COLUMN \"cvDocuments\" TEXT NOT NULL DEFAULT '[]'");
  db.execute("ALTER TABLE \"Profile\" ADD COLUMN \"appliedDraft\" TEXT");
  struct Row {
    std::int64_t id;
    std::vector<ProfileDocument> documents;
  };
  // Every profile is read and split before the first update, so the table is not changed while the
  // select is still walking through it.
  std::vector<Row> rows;
  auto& read = db.prepare("SELECT \"id\", \"cvText\", \"cvFileName\" FROM \"Profile\"");
  while (read.step()) rows.push_back(Row{read.integer(0), ProfileDocument::split(read.text(1), read.text(2))});
  read.reset();
  auto& write = db.prepare(
      "UPDATE \"Profile\" SET \"cvDocuments\" = ?, \"cvText\" = ?, \"cvFileName\" = ? WHERE \"id\" = ?");
  for (const auto& row : rows) {
    // A profile with blank text keeps the default list and its other columns as they were.
    if (row.documents.empty()) continue;
    write.bind(1, std::string_view(store::ColumnTraits<std::vector<ProfileDocument>>::toJson(row.documents).dump()));
    // Text and names are written back as well, because a text that split() kept as one document
    // gains a "Document:" header it may not have had. The three columns then agree as
    // setDocuments() would leave them.
    write.bind(2, std::string_view(ProfileDocument::combinedText(row.documents)));
    write.bind(3, std::string_view(ProfileDocument::names(row.documents)));
    write.bind(4, row.id);
    write.run();
    // Makes the statement ready for the next profile; all four values are bound anew each time.
    write.reset();
  }
}

// Version 5 remembers that a build made the profile, so that removing its last document leaves
// it built; every profile with a document text was built from it.
void rememberBuiltProfiles(sqlite::Connection& db) {
  db.execute("ALTER TABLE \"Profile\" ADD COLUMN \"builtFromDocuments\" INTEGER NOT NULL DEFAULT 0");
  // Ids are collected first and updated afterwards, so the select is finished before the table
  // changes. Trimming happens here and not in SQL, so blank text is judged by the same function as
  // in hasSourceProfile().
  std::vector<std::int64_t> built;
  auto& read = db.prepare("SELECT \"id\", \"cvText\" FROM \"Profile\"");
  while (read.step()) {
    if (!unicode::trimmed(read.text(1)).empty()) built.push_back(read.integer(0));
  }
  read.reset();
  auto& write = db.prepare("UPDATE \"Profile\" SET \"builtFromDocuments\" = 1 WHERE \"id\" = ?");
  for (const auto id : built) {
    write.bind(1, id);
    write.run();
    write.reset();
  }
}

// Version 6 remembers every profile a build made as built. Version 5 looked only at the document
// text, so a profile whose last document the user had removed before upgrading stayed refused;
// the draft the last build applied is left by a build alone, and it outlives the documents.
void rememberProfilesBuiltByTheirDraft(sqlite::Connection& db) {
  // Only ever sets the flag: a profile without a draft keeps what the step before decided, and one
  // that is already marked stays marked.
  db.execute("UPDATE \"Profile\" SET \"builtFromDocuments\" = 1 WHERE \"appliedDraft\" IS NOT NULL");
}

// Version 7 keeps the start each combination's window still reads back to; no search of an
// older file owes one. A table that has the column already (the open made it so) keeps it.
void keepWindowStarts(sqlite::Connection& db) {
  // A COUNT query gives exactly one row, so one step is enough and its result needs no check.
  auto& found = db.prepare("SELECT COUNT(*) FROM pragma_table_info('SearchQuery') WHERE name = 'windowStarts'");
  found.step();
  const bool has = found.integer(0) > 0;
  // Finishes the query on the table's columns before the ALTER changes that table.
  found.reset();
  if (!has) db.execute("ALTER TABLE \"SearchQuery\" ADD COLUMN \"windowStarts\" TEXT NOT NULL DEFAULT '{}'");
}

}  // namespace

const Schema& modelSchema() {
  // Each step is listed under the version it starts from and lifts a file to the next, so a file
  // at version 4 needs the steps 4, 5 and 6 to reach 7. A new step goes at the end under the
  // present version, and the version rises by one with it.
  static const Schema schema{7,
                             {&Profile::entityDescription(), &SearchQuery::entityDescription(),
                              &Job::entityDescription(), &Score::entityDescription(),
                              &ScrapeRun::entityDescription()},
                             {{1, &moveJobTextsOutOfTheRow},
                              {2, &addScoreAttempts},
                              {3, &keepProfileDocuments},
                              {4, &rememberBuiltProfiles},
                              {5, &rememberProfilesBuiltByTheirDraft},
                              {6, &keepWindowStarts}}};
  return schema;
}

std::shared_ptr<ModelContainer> openModelContainer(const std::filesystem::path& file,
                                                   std::shared_ptr<MainExecutor> mainExecutor) {
  return ModelContainer::open(file, modelSchema(), std::move(mainExecutor));
}

}  // namespace korvani

// Starts from the search id and folds in the title, the three counts and each note, all by value,
// so entries with equal fields get equal hashes. An empty list of notes adds nothing.
std::size_t std::hash<korvani::SearchRunStat>::operator()(const korvani::SearchRunStat& stat) const noexcept {
  std::size_t h = std::hash<korvani::UUID>()(stat.searchID);
  // The running hash is shifted into itself at each step, so the order of the fields counts: found
  // 1 with stored 2 is mixed differently from found 2 with stored 1.
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>()(stat.title));
  mix(std::hash<std::int64_t>()(stat.found));
  mix(std::hash<std::int64_t>()(stat.stored));
  mix(std::hash<std::int64_t>()(stat.scored));
  for (const auto& note : stat.notes) mix(std::hash<std::string>()(note));
  return h;
}
