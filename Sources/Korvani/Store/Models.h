#pragma once

// The five stored record types: the profile, saved searches, postings, their scores and
// run records. Each is used only on the thread of the store context that holds it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Store/Persistence.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Rules/MatchFilter.h"
#include "KorvaniKit/Rules/ProfileDraft.h"
#include "KorvaniKit/Rules/Prompts.h"
#include "KorvaniKit/Rules/Scoring.h"
#include "KorvaniKit/Portals/SearchPlace.h"
#include "KorvaniKit/Foundation/UUID.h"

namespace korvani {

class Score;

// ---- Profile ----

// One document the profile was built from: its file's name, the text read from it and the
// file's absolute path (empty for a document kept before paths were kept).
struct ProfileDocument {
  std::string name;
  std::string text;
  std::string path = {};

  // Whether a document read from the file at `path` is this one again: only its own file is;
  // a document without a known file is no other.
  bool isFile(const std::string& file) const { return !path.empty() && path == file; }

  // What the agent reads of documents: one "Document: <name>" line and the text for each,
  // in order, a blank line between them.
  static std::string combinedText(const std::vector<ProfileDocument>& documents);
  // The documents' names, joined by ", ".
  static std::string names(const std::vector<ProfileDocument>& documents);
  // The documents a profile stored as one combined text (and the names joined) before it
  // kept them one by one. Nothing is lost: the documents' combined text is the stored text,
  // or, when it cannot be told apart by the names, the whole stored text is one document
  // named by them all.
  static std::vector<ProfileDocument> split(const std::string& storedText, const std::string& storedNames);

  json::OrderedJson encode() const;
  static ProfileDocument decode(const json::Json& value);

  friend bool operator==(const ProfileDocument&, const ProfileDocument&) = default;
};

struct ProfileValues {
  std::string name;
  std::string headline;
  std::string location;
  std::string email;
  std::string phone;
  std::string summary;
  std::vector<std::string> languages;
  std::vector<std::string> primarySkills;
  std::vector<std::string> secondarySkills;
  std::vector<std::string> experienceLines;
  std::vector<std::string> educationLines;
  std::vector<std::string> certifications;
  std::vector<std::string> careerGoals;
  std::vector<std::string> dealBreakers;
  std::string cvText;
  std::string cvFileName;
  std::vector<std::string> suggestedTitles;
  Instant updatedAt = instant::now();
  std::vector<ProfileDocument> cvDocuments;
  // The draft the last profile build applied, in the form the profile keeps it; none before
  // the first build (or in a store written before builds kept it).
  std::optional<ProfileDraft> appliedDraft;
  // A build from documents has made this profile; it stays built when its documents are removed.
  bool builtFromDocuments = false;
};

// The user's profile, the record every posting is scored against.
class Profile final : public Model<Profile, ProfileValues> {
 public:
  Profile() = default;  // empty texts and lists, updatedAt now

  static const std::vector<Column<ProfileValues>>& columns();
  static const EntityDescription& entityDescription();

  const std::string& name() const { return values_.name; }
  const std::string& headline() const { return values_.headline; }
  const std::string& location() const { return values_.location; }
  const std::string& email() const { return values_.email; }
  const std::string& phone() const { return values_.phone; }
  const std::string& summary() const { return values_.summary; }
  const std::vector<std::string>& languages() const { return values_.languages; }
  const std::vector<std::string>& primarySkills() const { return values_.primarySkills; }
  const std::vector<std::string>& secondarySkills() const { return values_.secondarySkills; }
  const std::vector<std::string>& experienceLines() const { return values_.experienceLines; }
  const std::vector<std::string>& educationLines() const { return values_.educationLines; }
  const std::vector<std::string>& certifications() const { return values_.certifications; }
  const std::vector<std::string>& careerGoals() const { return values_.careerGoals; }
  const std::vector<std::string>& dealBreakers() const { return values_.dealBreakers; }
  const std::string& cvText() const { return values_.cvText; }
  const std::string& cvFileName() const { return values_.cvFileName; }
  const std::vector<std::string>& suggestedTitles() const { return values_.suggestedTitles; }
  Instant updatedAt() const { return values_.updatedAt; }
  // The documents the profile was built from, each once, in the order added.
  const std::vector<ProfileDocument>& documents() const { return values_.cvDocuments; }
  const std::optional<ProfileDraft>& appliedDraft() const { return values_.appliedDraft; }
  bool builtFromDocuments() const { return values_.builtFromDocuments; }

  void setName(std::string v) { set(&ProfileValues::name, std::move(v)); }
  void setHeadline(std::string v) { set(&ProfileValues::headline, std::move(v)); }
  void setLocation(std::string v) { set(&ProfileValues::location, std::move(v)); }
  void setEmail(std::string v) { set(&ProfileValues::email, std::move(v)); }
  void setPhone(std::string v) { set(&ProfileValues::phone, std::move(v)); }
  void setSummary(std::string v) { set(&ProfileValues::summary, std::move(v)); }
  void setLanguages(std::vector<std::string> v) { set(&ProfileValues::languages, std::move(v)); }
  void setPrimarySkills(std::vector<std::string> v) { set(&ProfileValues::primarySkills, std::move(v)); }
  void setSecondarySkills(std::vector<std::string> v) { set(&ProfileValues::secondarySkills, std::move(v)); }
  void setExperienceLines(std::vector<std::string> v) { set(&ProfileValues::experienceLines, std::move(v)); }
  void setEducationLines(std::vector<std::string> v) { set(&ProfileValues::educationLines, std::move(v)); }
  void setCertifications(std::vector<std::string> v) { set(&ProfileValues::certifications, std::move(v)); }
  void setCareerGoals(std::vector<std::string> v) { set(&ProfileValues::careerGoals, std::move(v)); }
  void setDealBreakers(std::vector<std::string> v) { set(&ProfileValues::dealBreakers, std::move(v)); }
  void setCvText(std::string v) { set(&ProfileValues::cvText, std::move(v)); }
  void setCvFileName(std::string v) { set(&ProfileValues::cvFileName, std::move(v)); }
  void setSuggestedTitles(std::vector<std::string> v) { set(&ProfileValues::suggestedTitles, std::move(v)); }
  void setUpdatedAt(Instant v) { set(&ProfileValues::updatedAt, v); }
  // Keeps these documents, and with them cvText (their combined text) and cvFileName.
  void setDocuments(std::vector<ProfileDocument> documents);
  void setAppliedDraft(std::optional<ProfileDraft> v) { set(&ProfileValues::appliedDraft, std::move(v)); }
  void setBuiltFromDocuments(bool v) { set(&ProfileValues::builtFromDocuments, v); }

  // The profile text of the scoring prompt; its fingerprint marks every score, so it is
  // binding to the byte.
  std::string promptSummary() const;
  // A name and at least one primary skill (untrimmed).
  bool isComplete() const;
  // Complete, and built from documents (a build made it, or cvText is not blank).
  bool hasSourceProfile() const;
  // The profile as an editable draft.
  ProfileDraft draft() const;
  // Replaces the content with the draft's (cvText and cvFileName stay); updatedAt = now.
  // Languages, roles, studies, skills, goals and deal-breakers are stored in the editor's
  // line form: each entry's line, the plain lists trimmed, empty entries left out.
  void apply(const ProfileDraft& draft);
  // The draft as a profile keeps it: what draft() gives after apply(draft).
  static ProfileDraft kept(const ProfileDraft& draft);
};

// ---- SearchQuery ----

struct SearchQueryValues {
  std::string title;
  std::vector<std::string> terms;
  std::vector<SearchPlace> places;
  std::string location;
  std::int64_t maxAgeDays = 14;
  std::map<std::string, Instant> scrapedAt;
  // Window key → the start a combination's window still reads back to, kept until a reply
  // reaches it (ScrapeWindow::window).
  std::map<std::string, Instant> windowStarts;
  std::vector<std::string> portals;
  bool isEnabled = true;
  std::int64_t resultLimit = 20;
  Instant createdAt = instant::now();
  UUID uuid;
};

// One saved job search.
class SearchQuery final : public Model<SearchQuery, SearchQueryValues> {
 public:
  SearchQuery() = default;
  // A location becomes the one place of the search (no coordinates, no radius).
  SearchQuery(std::string title, std::vector<std::string> terms, const std::string& location);

  static const std::vector<Column<SearchQueryValues>>& columns();
  static const EntityDescription& entityDescription();

  const std::string& title() const { return values_.title; }
  const std::vector<std::string>& terms() const { return values_.terms; }
  const std::vector<SearchPlace>& places() const { return values_.places; }
  const std::string& location() const { return values_.location; }
  std::int64_t maxAgeDays() const { return values_.maxAgeDays; }
  const std::map<std::string, Instant>& scrapedAt() const { return values_.scrapedAt; }
  const std::map<std::string, Instant>& windowStarts() const { return values_.windowStarts; }
  const std::vector<std::string>& portals() const { return values_.portals; }
  bool isEnabled() const { return values_.isEnabled; }
  std::int64_t resultLimit() const { return values_.resultLimit; }
  Instant createdAt() const { return values_.createdAt; }
  const UUID& uuid() const { return values_.uuid; }

  void setTitle(std::string v) { set(&SearchQueryValues::title, std::move(v)); }
  void setTerms(std::vector<std::string> v) { set(&SearchQueryValues::terms, std::move(v)); }
  void setPlaces(std::vector<SearchPlace> v) { set(&SearchQueryValues::places, std::move(v)); }
  void setLocation(std::string v) { set(&SearchQueryValues::location, std::move(v)); }
  void setMaxAgeDays(std::int64_t v) { set(&SearchQueryValues::maxAgeDays, v); }
  void setScrapedAt(std::map<std::string, Instant> v) { set(&SearchQueryValues::scrapedAt, std::move(v)); }
  void setWindowStarts(std::map<std::string, Instant> v) { set(&SearchQueryValues::windowStarts, std::move(v)); }
  void setPortals(std::vector<std::string> v) { set(&SearchQueryValues::portals, std::move(v)); }
  void setIsEnabled(bool v) { set(&SearchQueryValues::isEnabled, v); }
  void setResultLimit(std::int64_t v) { set(&SearchQueryValues::resultLimit, v); }
  void setCreatedAt(Instant v) { set(&SearchQueryValues::createdAt, v); }
  void setUuid(UUID v) { set(&SearchQueryValues::uuid, v); }

  // Turns a text-only location into a place for good (only while there are no places).
  void adoptLegacyLocation();
  // Replaces the first place with the same id, or appends.
  void upsert(const SearchPlace& place);
  // Removes every place with that id.
  void remove(const SearchPlace& place);
  // The places a run uses: `places`, or the text location as one place (a new id each read).
  std::vector<SearchPlace> searchPlaces() const;
  std::string whereSummary() const;
  std::string subtitle() const;
};

// ---- Job ----

struct JobValues {
  std::string key;
  std::string title;
  std::string company;
  std::string location;
  std::string url;
  std::string portal;
  std::string source = "cli";
  std::optional<Instant> postedDate;
  std::optional<Instant> deadline;
  Instant firstSeen = instant::now();
  std::string status = "new";
  std::string rawDescription;
  std::string guardSummary;
  bool guardFlagged = false;
  std::int64_t fetchAttempts = 0;
  std::string lastFetchError;
  std::string searchPlace;
  std::int64_t searchRadiusKm = 0;
  std::optional<UUID> searchID;
  // Scoring passes that gave the posting up; postings tried fewer times are scored first.
  std::int64_t scoreAttempts = 0;
};

// One stored job posting; unique by `key`. Owns at most one Score, deleted with it.
class Job final : public Model<Job, JobValues>, public MatchCandidate {
 public:
  using ChildModel = Score;

  Job() = default;
  Job(std::string key, std::string title, std::string company, std::string url);

  static const std::vector<Column<JobValues>>& columns();
  static const EntityDescription& entityDescription();

  const std::string& key() const { return values_.key; }
  const std::string& title() const { return values_.title; }
  const std::string& company() const { return values_.company; }
  const std::string& location() const { return values_.location; }
  const std::string& url() const { return values_.url; }
  const std::string& portal() const { return values_.portal; }
  const std::string& source() const { return values_.source; }
  const std::optional<Instant>& postedDate() const { return values_.postedDate; }
  const std::optional<Instant>& deadline() const { return values_.deadline; }
  Instant firstSeen() const { return values_.firstSeen; }
  const std::string& status() const { return values_.status; }
  const std::string& rawDescription() const { return values_.rawDescription; }
  const std::string& guardSummary() const { return values_.guardSummary; }
  bool guardFlagged() const { return values_.guardFlagged; }
  std::int64_t fetchAttempts() const { return values_.fetchAttempts; }
  const std::string& lastFetchError() const { return values_.lastFetchError; }
  const std::string& searchPlace() const { return values_.searchPlace; }
  std::int64_t searchRadiusKm() const { return values_.searchRadiusKm; }
  const std::optional<UUID>& searchID() const { return values_.searchID; }
  std::int64_t scoreAttempts() const { return values_.scoreAttempts; }
  std::shared_ptr<Score> score() const;

  void setKey(std::string v) { set(&JobValues::key, std::move(v)); }
  void setTitle(std::string v) { set(&JobValues::title, std::move(v)); }
  void setCompany(std::string v) { set(&JobValues::company, std::move(v)); }
  void setLocation(std::string v) { set(&JobValues::location, std::move(v)); }
  void setUrl(std::string v) { set(&JobValues::url, std::move(v)); }
  void setPortal(std::string v) { set(&JobValues::portal, std::move(v)); }
  void setSource(std::string v) { set(&JobValues::source, std::move(v)); }
  void setPostedDate(std::optional<Instant> v) { set(&JobValues::postedDate, v); }
  void setDeadline(std::optional<Instant> v) { set(&JobValues::deadline, v); }
  void setFirstSeen(Instant v) { set(&JobValues::firstSeen, v); }
  void setStatus(std::string v) { set(&JobValues::status, std::move(v)); }
  void setRawDescription(std::string v) { set(&JobValues::rawDescription, std::move(v)); }
  void setGuardSummary(std::string v) { set(&JobValues::guardSummary, std::move(v)); }
  void setGuardFlagged(bool v) { set(&JobValues::guardFlagged, v); }
  void setFetchAttempts(std::int64_t v) { set(&JobValues::fetchAttempts, v); }
  void setLastFetchError(std::string v) { set(&JobValues::lastFetchError, std::move(v)); }
  void setSearchPlace(std::string v) { set(&JobValues::searchPlace, std::move(v)); }
  void setSearchRadiusKm(std::int64_t v) { set(&JobValues::searchRadiusKm, v); }
  void setSearchID(std::optional<UUID> v) { set(&JobValues::searchID, v); }
  void setScoreAttempts(std::int64_t v) { set(&JobValues::scoreAttempts, v); }
  // Links both sides (Score.job follows); a new score joins this posting's context.
  void setScore(const std::shared_ptr<Score>& score);

  // The recent postings whose score was made against another profile than `fingerprint`
  // (or carries none), that have text to score, first seen at or after now minus the
  // window, oldest first, at most `limit`. Without a fingerprint it matches nothing. Every
  // part is a condition of the query, so the limit bounds what is read.
  static FetchDescriptor<Job> outdatedScoreDescriptor(const std::optional<std::string>& fingerprint,
                                                      std::int64_t withinDays, std::int64_t limit, Instant now);

  // A score whose location or language gate is exactly "FAIL".
  bool isVetoed() const;
  std::optional<Prompts::CommuteRule> commuteRule() const;
  bool isScoreStale(const std::optional<std::string>& profileFingerprint) const;

  // MatchCandidate
  std::string matchTitle() const override { return values_.title; }
  std::string matchCompany() const override { return values_.company; }
  std::string matchLocation() const override { return values_.location; }
  std::string matchPortal() const override { return values_.portal; }
  std::string matchPlace() const override { return values_.searchPlace; }
  std::optional<std::int64_t> matchScore() const override;
  Instant matchFoundAt() const override { return values_.firstSeen; }
  std::optional<Instant> matchDeadline() const override { return values_.deadline; }
  std::string matchStatus() const override { return values_.status; }
  bool matchIsVetoed() const override { return isVetoed(); }
};

// ---- Score ----

struct ScoreValues {
  std::int64_t technical = 0;
  std::int64_t experience = 0;
  std::int64_t behavioral = 0;
  std::int64_t career = 0;
  std::int64_t overall = 0;
  std::string band;
  std::string locationVerdict = "PASS";
  std::string languageGate = "PASS";
  std::string languageNote;
  std::vector<std::string> strengths;
  std::vector<std::string> gaps;
  std::string engine;
  std::optional<std::string> profileFingerprint;
  Instant scoredAt = instant::now();
};

// The agent's assessment of one posting.
class Score final : public Model<Score, ScoreValues> {
 public:
  Score() = default;

  static const std::vector<Column<ScoreValues>>& columns();
  static const EntityDescription& entityDescription();

  std::int64_t technical() const { return values_.technical; }
  std::int64_t experience() const { return values_.experience; }
  std::int64_t behavioral() const { return values_.behavioral; }
  std::int64_t career() const { return values_.career; }
  std::int64_t overall() const { return values_.overall; }
  const std::string& band() const { return values_.band; }
  const std::string& locationVerdict() const { return values_.locationVerdict; }
  const std::string& languageGate() const { return values_.languageGate; }
  const std::string& languageNote() const { return values_.languageNote; }
  const std::vector<std::string>& strengths() const { return values_.strengths; }
  const std::vector<std::string>& gaps() const { return values_.gaps; }
  const std::string& engine() const { return values_.engine; }
  const std::optional<std::string>& profileFingerprint() const { return values_.profileFingerprint; }
  Instant scoredAt() const { return values_.scoredAt; }
  // The posting (loaded from the store on first use when needed).
  std::shared_ptr<Job> job() const;

  void setTechnical(std::int64_t v) { set(&ScoreValues::technical, v); }
  void setExperience(std::int64_t v) { set(&ScoreValues::experience, v); }
  void setBehavioral(std::int64_t v) { set(&ScoreValues::behavioral, v); }
  void setCareer(std::int64_t v) { set(&ScoreValues::career, v); }
  void setOverall(std::int64_t v) { set(&ScoreValues::overall, v); }
  void setBand(std::string v) { set(&ScoreValues::band, std::move(v)); }
  void setLocationVerdict(std::string v) { set(&ScoreValues::locationVerdict, std::move(v)); }
  void setLanguageGate(std::string v) { set(&ScoreValues::languageGate, std::move(v)); }
  void setLanguageNote(std::string v) { set(&ScoreValues::languageNote, std::move(v)); }
  void setStrengths(std::vector<std::string> v) { set(&ScoreValues::strengths, std::move(v)); }
  void setGaps(std::vector<std::string> v) { set(&ScoreValues::gaps, std::move(v)); }
  void setEngine(std::string v) { set(&ScoreValues::engine, std::move(v)); }
  void setProfileFingerprint(std::optional<std::string> v) { set(&ScoreValues::profileFingerprint, std::move(v)); }
  void setScoredAt(Instant v) { set(&ScoreValues::scoredAt, v); }
  // Links both sides (Job.score follows); nothing unlinks the previous posting's score.
  void setJob(const std::shared_ptr<Job>& job);

  // Writes a breakdown with its overall score and band, the engine's display name and the
  // profile fingerprint; scoredAt = now. The posting link is left alone.
  void apply(const ScoreBreakdown& breakdown, const std::string& engine, const std::string& profileFingerprint);
};

// ---- ScrapeRun ----

// One search's counters in one run, kept inside the run record.
struct SearchRunStat {
  UUID searchID;
  std::string title;
  std::int64_t found = 0;
  std::int64_t stored = 0;
  std::int64_t scored = 0;
  std::vector<std::string> notes;

  const UUID& id() const { return searchID; }
  // "12 found · 3 new · 2 scored"
  std::string summary() const;

  // Every key written, in field order; only "searchID" is required when reading.
  json::OrderedJson encode() const;
  static SearchRunStat decode(const json::Json& value);

  friend bool operator==(const SearchRunStat&, const SearchRunStat&) = default;
};

struct ScrapeRunValues {
  std::string kind = "daily";
  Instant startedAt = instant::now();
  std::optional<Instant> finishedAt;
  std::int64_t found = 0;
  std::int64_t stored = 0;
  std::int64_t scored = 0;
  std::int64_t deferred = 0;
  std::vector<std::string> healthLines;
  std::string errorText;
  UUID uuid;
  std::vector<SearchRunStat> searchStats;
};

// The record of one operation of the run coordinator.
class ScrapeRun final : public Model<ScrapeRun, ScrapeRunValues> {
 public:
  ScrapeRun() = default;

  static const std::vector<Column<ScrapeRunValues>>& columns();
  static const EntityDescription& entityDescription();

  const std::string& kind() const { return values_.kind; }
  Instant startedAt() const { return values_.startedAt; }
  const std::optional<Instant>& finishedAt() const { return values_.finishedAt; }
  std::int64_t found() const { return values_.found; }
  std::int64_t stored() const { return values_.stored; }
  std::int64_t scored() const { return values_.scored; }
  std::int64_t deferred() const { return values_.deferred; }
  const std::vector<std::string>& healthLines() const { return values_.healthLines; }
  const std::string& errorText() const { return values_.errorText; }
  const UUID& uuid() const { return values_.uuid; }
  const std::vector<SearchRunStat>& searchStats() const { return values_.searchStats; }

  void setKind(std::string v) { set(&ScrapeRunValues::kind, std::move(v)); }
  void setStartedAt(Instant v) { set(&ScrapeRunValues::startedAt, v); }
  void setFinishedAt(std::optional<Instant> v) { set(&ScrapeRunValues::finishedAt, v); }
  void setFound(std::int64_t v) { set(&ScrapeRunValues::found, v); }
  void setStored(std::int64_t v) { set(&ScrapeRunValues::stored, v); }
  void setScored(std::int64_t v) { set(&ScrapeRunValues::scored, v); }
  void setDeferred(std::int64_t v) { set(&ScrapeRunValues::deferred, v); }
  void setHealthLines(std::vector<std::string> v) { set(&ScrapeRunValues::healthLines, std::move(v)); }
  void setErrorText(std::string v) { set(&ScrapeRunValues::errorText, std::move(v)); }
  void setUuid(UUID v) { set(&ScrapeRunValues::uuid, v); }
  void setSearchStats(std::vector<SearchRunStat> v) { set(&ScrapeRunValues::searchStats, std::move(v)); }

  // The first entry for that search, or nothing.
  std::optional<SearchRunStat> stat(const UUID& searchID) const;
};

// ---- the store ----

// The app's five record types, in order, with the schema version kept in user_version.
const Schema& modelSchema();

// Opens the app's store on `file` (created when missing); save notices go to `mainExecutor`.
std::shared_ptr<ModelContainer> openModelContainer(const std::filesystem::path& file,
                                                   std::shared_ptr<MainExecutor> mainExecutor = nullptr);

}  // namespace korvani

template <>
struct std::hash<korvani::SearchRunStat> {
  std::size_t operator()(const korvani::SearchRunStat& stat) const noexcept;
};
