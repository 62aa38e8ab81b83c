/*
 * Pins down the rules of the store's records, mostly with tables of inputs and exact results.
 * Profile tests follow a draft through apply into stored lines and back through the ProfileEntry
 * parsers; search tests cover the label text and the list of places. Job and Score tests cover
 * vetoes, staleness and what apply writes, and the same rules are then checked on
 * MatchListCandidate and MatchDetailSnapshot, which are built from a Job. Run statistics are
 * checked as text and as JSON. Much of the expected text is compared byte for byte, so a changed
 * separator or trimmed space fails here.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Korvani/Store/MatchDetailSnapshot.h"
#include "Korvani/Store/MatchListCandidate.h"
#include "Korvani/Store/Models.h"
#include "KorvaniKit/Rules/ProfileEntry.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"

using namespace korvani;

namespace {

// ---- Profile ----

struct SummaryCase {
  const char* name;
  // Sets just the fields under test on a fresh Profile; what it leaves alone must add nothing to
  // the summary.
  std::function<void(Profile&)> fill;
  std::string expected;
};

// The result reads as parts joined by one line feed, where each headed section brings a line feed
// of its own. After "Name: Ada" the summary thus follows a blank line, while standing alone it
// starts with a single line feed. A part counts when its string or list is not empty, without
// trimming: a name of one space gives "Name:  " and a list holding one empty skill still gives its
// label.
TEST(ProfileTest, PromptSummaryIsBuiltPartByPartToTheByte) {
  const std::vector<SummaryCase> cases = {
      {"empty", [](Profile&) {}, ""},
      {"summary only starts with a line feed", [](Profile& p) { p.setSummary("x"); }, "\nSummary:\nx"},
      {"name and headline",
       [](Profile& p) {
         p.setName("A");
         p.setHeadline("B");
       },
       "Name: A\nHeadline: B"},
      {"the documented example",
       [](Profile& p) {
         p.setName("Ada");
         p.setPrimarySkills({"Go", "SQL"});
         p.setSummary("Builds things.");
         p.setExperienceLines({"Engineer, Acme (2019 to 2021)"});
       },
       "Name: Ada\nPrimary skills: Go, SQL\n\nSummary:\nBuilds things.\n\nExperience:\n- Engineer, Acme (2019 to 2021)"},
      {"an empty skill still adds the label", [](Profile& p) { p.setPrimarySkills({""}); }, "Primary skills: "},
      {"a name of one space counts", [](Profile& p) { p.setName(" "); }, "Name:  "},
      {"empty bullet entries stay", [](Profile& p) { p.setExperienceLines({"", "X"}); }, "\nExperience:\n- \n- X"},
      {"every part in order",
       [](Profile& p) {
         p.setName("N");
         p.setHeadline("H");
         p.setLocation("L");
         p.setLanguages({"English: C1", "German"});
         p.setPrimarySkills({"P"});
         p.setSecondarySkills({"S1", "S2"});
         p.setSummary("line1\nline2");
         p.setExperienceLines({"E"});
         p.setEducationLines({"D"});
         p.setCertifications({"C"});
         p.setCareerGoals({"G"});
         p.setDealBreakers({"B"});
         // These last five fields are set but absent from the expected text: contact data, the CV
         // text, its file name and the suggested titles stay out of the summary.
         p.setEmail("e@x");
         p.setPhone("1");
         p.setCvText("cv");
         p.setCvFileName("cv.pdf");
         p.setSuggestedTitles({"T"});
       },
       "Name: N\nHeadline: H\nLocation: L\nLanguages: English: C1, German\nPrimary skills: P\nSecondary skills: S1, S2"
       "\n\nSummary:\nline1\nline2\n\nExperience:\n- E\n\nEducation:\n- D\n\nCertifications:\n- C"
       "\n\nCareer goals:\n- G\n\nDeal-breakers:\n- B"},
  };
  for (const auto& c : cases) {
    Profile profile;
    c.fill(profile);
    EXPECT_EQ(profile.promptSummary(), c.expected) << c.name;
  }
}

TEST(ProfileTest, CompletenessAndSourceProfile) {
  struct Case {
    std::string name;
    std::vector<std::string> skills;
    std::string cvText;
    bool complete;
    bool source;
    bool built = false;  // a build made it, its documents since removed
  };
  // Complete means a non-empty name and a non-empty skill list, neither of them trimmed, so " "
  // and {""} both pass. A source profile must be complete and also have either CV text with
  // something other than whitespace or the built flag. The flag does not make up for missing
  // skills, as the last row shows.
  const std::vector<Case> cases = {
      {"", {}, "", false, false},
      {"Ada", {}, "cv", false, false},
      {"", {"Go"}, "cv", false, false},
      {"Ada", {""}, "", true, false},
      {" ", {"Go"}, "cv", true, true},
      {"Ada", {"Go"}, "  \n\t \n", true, false},
      {"Ada", {"Go"}, " text ", true, true},
      {"Ada", {"Go"}, "", true, true, true},
      {"Ada", {}, "", false, false, true},
  };
  for (const auto& c : cases) {
    Profile profile;
    profile.setName(c.name);
    profile.setPrimarySkills(c.skills);
    profile.setCvText(c.cvText);
    profile.setBuiltFromDocuments(c.built);
    EXPECT_EQ(profile.isComplete(), c.complete) << "'" << c.name << "' cv '" << c.cvText << "'";
    EXPECT_EQ(profile.hasSourceProfile(), c.source) << "'" << c.name << "' cv '" << c.cvText << "'";
  }
}

// Every list is stored as the profile editor writes it, so the editor, reading a built
// profile and writing it back, changes nothing.
TEST(ProfileTest, ApplyWritesTheEditorsLineFormsAndKeepsTheDocuments) {
  ProfileDraft draft;
  draft.name = "Ada";
  // A missing level leaves out the colon and a missing name keeps it, giving "German" and ": B2".
  // The entry whose name is a single space comes out blank and is dropped.
  draft.languages = {{"English", "C1"}, {"German", ""}, {"", "B2"}, {" ", ""}};
  // Title and company are joined by a comma and the dates follow in brackets: "2019" with "2021"
  // gives "(2019 to 2021)", and one date stands alone. The last entry has nothing but Berlin and a
  // bullet, which the line form does not carry, so it yields no line.
  draft.experience = {
      {"Engineer", "Acme", "", "2019", "", {}},
      {"Engineer", "Acme", "", "2019", "2021", {}},
      {"Engineer", "", "", "", "", {}},
      {"", "Acme", "", "", "", {}},
      {"", "", "", "", "2021", {}},
      {"", "", "Berlin", "", "", {"Built things"}},
  };
  // Degree and subject are joined by "in", the school follows after " - " and the year after a
  // comma. With no degree the line starts at the school, and an entry with no content is dropped.
  draft.education = {
      {"MSc", "Physics", "", ""},
      {"MSc", "Physics", "MIT", "2010"},
      {"", "", "MIT", ""},
      {"", "", "Gymnasium Nord", "2005"},
      {"", "", "", ""},
  };
  // Skills, goals and deal-breakers are trimmed at the ends and dropped when blank. A line feed
  // inside a goal stays, so "Line one\nline two" remains a single entry.
  draft.primarySkills = {"  Python ", "", "\tSQL", " "};
  draft.secondarySkills = {"R"};
  draft.careerGoals = {" Lead a team", "Line one\nline two"};
  draft.dealBreakers = {"", "No relocation "};
  draft.certifications = {" AWS ", ""};
  // The two titles differ in case and outer spaces and count as one; the first spelling stays.
  draft.suggestedSearchTitles = {"Data Engineer", " data engineer "};

  Profile profile;
  profile.setCvText("kept");
  profile.setCvFileName("cv.pdf");
  // An old date first, so that the later comparison proves apply itself set a new one.
  profile.setUpdatedAt(instant::fromSecondsSince1970(0));
  const Instant before = instant::now();
  profile.apply(draft);

  using Lines = std::vector<std::string>;
  EXPECT_EQ(profile.languages(), (Lines{"English: C1", "German", ": B2"}));
  EXPECT_EQ(profile.experienceLines(),
            (Lines{"Engineer, Acme (2019)", "Engineer, Acme (2019 to 2021)", "Engineer", "Acme", " (2021)"}));
  EXPECT_EQ(profile.educationLines(),
            (Lines{"MSc in Physics", "MSc in Physics - MIT, 2010", "MIT", "Gymnasium Nord, 2005"}));
  EXPECT_EQ(profile.primarySkills(), (Lines{"Python", "SQL"}));
  EXPECT_EQ(profile.secondarySkills(), (Lines{"R"}));
  EXPECT_EQ(profile.careerGoals(), (Lines{"Lead a team", "Line one\nline two"}));
  EXPECT_EQ(profile.dealBreakers(), (Lines{"No relocation"}));
  EXPECT_EQ(profile.certifications(), (Lines{" AWS ", ""})) << "the editor does not show certifications";
  // "Engineer" is not among the suggested titles; it comes from the experience entries and is
  // added once although three of them carry it.
  EXPECT_EQ(profile.suggestedTitles(), (Lines{"Data Engineer", "Engineer"}));
  EXPECT_EQ(profile.cvText(), "kept");
  EXPECT_EQ(profile.cvFileName(), "cv.pdf");
  EXPECT_GE(profile.updatedAt(), before);

  // Read back as the editor reads them and written again, the lines come out the same.
  for (const auto& line : profile.languages()) EXPECT_EQ(ProfileEntry::Language::fromLine(line).line(), line);
  // This includes " (2021)", the role with dates alone, whose leading space must survive the
  // parse.
  for (const auto& line : profile.experienceLines()) EXPECT_EQ(ProfileEntry::Role::fromLine(line).line(), line);
  for (const auto& line : profile.educationLines()) EXPECT_EQ(ProfileEntry::Study::fromLine(line).line(), line);
  // The goal with a line feed inside is among these, so plainLines must not split or rejoin
  // entries.
  for (const auto* list : {&profile.primarySkills(), &profile.careerGoals(), &profile.dealBreakers()}) {
    EXPECT_EQ(ProfileEntry::plainLines(*list), *list);
  }
}

TEST(ProfileTest, ADraftOfTheProfileAppliesBackUnchanged) {
  Profile profile;
  profile.setName("Ada");
  profile.setLanguages({"English: C1"});
  profile.setExperienceLines({"Engineer, Acme (2019 to 2021)"});
  profile.setEducationLines({"MSc in Physics - MIT, 2010"});
  profile.setSuggestedTitles({"Engineer"});
  // Taken before the round trip as the text to compare with afterwards.
  const auto summary = profile.promptSummary();
  const auto draft = profile.draft();
  ASSERT_EQ(draft.experience.size(), 1u);
  // A stored line is not split back into every field: the whole period lands in startDate and "MSc
  // in Physics" stays whole in degree. Applying the draft still gives the same lines, because a
  // lone date is written in brackets as it stands and a lone degree as plain text.
  EXPECT_EQ(draft.experience[0].startDate, "2019 to 2021");
  EXPECT_EQ(draft.education[0].degree, "MSc in Physics");
  EXPECT_EQ(draft.education[0].institution, "MIT");
  // Checked on its own because promptSummary leaves the titles out and could not show a change in
  // them.
  EXPECT_EQ(draft.suggestedSearchTitles, (std::vector<std::string>{"Engineer"}));
  profile.setUpdatedAt(instant::fromSecondsSince1970(0));
  profile.apply(draft);
  EXPECT_EQ(profile.promptSummary(), summary);
  EXPECT_GT(profile.updatedAt(), instant::fromSecondsSince1970(0));
}

// ---- SearchQuery ----

TEST(SearchQueryTest, SubtitleAndWhereSummary) {
  // One place with coordinates and a radius and one with neither; a radius of 0 adds no distance
  // to the label.
  const SearchPlace berlin{UUID(), "Berlin", 52.5, 13.4, 25};
  const SearchPlace hamburg{UUID(), "Hamburg", std::nullopt, std::nullopt, 0};
  struct Case {
    std::vector<std::string> terms;
    std::vector<SearchPlace> places;
    std::string location;
    std::int64_t maxAgeDays;
    bool scraped;
    std::string subtitle;
  };
  // The label is terms, place and time window. A single place shows its radius, while several show
  // the first name and a count, as in "Berlin and 1 more". The location text is used only when the
  // place list is empty, and the day count has no singular form.
  const std::vector<Case> cases = {
      {{}, {}, "", 14, false, "no terms yet \u00B7 anywhere \u00B7 last 14 days"},
      {{"designer", "illustrator"}, {}, "", 14, false, "designer, illustrator \u00B7 anywhere \u00B7 last 14 days"},
      {{"x"}, {berlin}, "", 1, false, "x \u00B7 Berlin \u00B7 25 km \u00B7 last 1 days"},
      {{"x"}, {berlin, hamburg}, "", 14, true, "x \u00B7 Berlin and 1 more \u00B7 new since the last run"},
      {{"x"}, {hamburg, berlin, berlin}, "", 14, false, "x \u00B7 Hamburg and 2 more \u00B7 last 14 days"},
      {{"x"}, {}, "Bremen", 7, false, "x \u00B7 Bremen \u00B7 last 7 days"},
      {{"x"}, {hamburg}, "Ignored", 7, false, "x \u00B7 Hamburg \u00B7 last 7 days"},
  };
  for (const auto& c : cases) {
    SearchQuery search("t", c.terms, "");
    search.setPlaces(c.places);
    search.setLocation(c.location);
    search.setMaxAgeDays(c.maxAgeDays);
    // One entry is enough to replace the window with "new since the last run", even though its
    // date is far older than maxAgeDays.
    if (c.scraped) search.setScrapedAt({{"k", instant::fromSecondsSince1970(0)}});
    EXPECT_EQ(search.subtitle(), c.subtitle);
  }
}

TEST(SearchQueryTest, ALocationBecomesAPlaceAndPlaceListsKeepTheirOrder) {
  // The constructor turns its location text into a place with no radius or coordinates and leaves
  // the location field empty. An empty text makes no place.
  SearchQuery fresh("Design", {}, "Berlin");
  ASSERT_EQ(fresh.places().size(), 1u);
  EXPECT_EQ(fresh.places()[0].name, "Berlin");
  EXPECT_EQ(fresh.places()[0].radiusKm, 0);
  EXPECT_FALSE(fresh.places()[0].latitude.has_value());
  EXPECT_EQ(fresh.location(), "");
  EXPECT_EQ(fresh.maxAgeDays(), 14);
  EXPECT_EQ(fresh.resultLimit(), 20);
  EXPECT_TRUE(fresh.isEnabled());
  EXPECT_TRUE(SearchQuery("D", {}, "").places().empty());
  EXPECT_NE(SearchQuery().uuid(), SearchQuery().uuid());

  // The text form reads as one place with a new id each time until adopted.
  SearchQuery legacy;
  legacy.setLocation("Hamburg");
  EXPECT_EQ(legacy.whereSummary(), "Hamburg");
  EXPECT_NE(legacy.searchPlaces()[0].id, legacy.searchPlaces()[0].id);
  legacy.adoptLegacyLocation();
  ASSERT_EQ(legacy.places().size(), 1u);
  EXPECT_EQ(legacy.searchPlaces()[0].id, legacy.searchPlaces()[0].id);
  EXPECT_EQ(legacy.location(), "");
  // With a place already in the list, adopting does nothing: the places stay as they are and the
  // new location text is not cleared.
  legacy.setLocation("Other");
  const auto placesBefore = legacy.places();
  legacy.adoptLegacyLocation();
  EXPECT_EQ(legacy.places(), placesBefore);
  EXPECT_EQ(legacy.location(), "Other");

  // upsert replaces in place or appends; remove takes every copy of the id.
  SearchPlace a{UUID(), "A", std::nullopt, std::nullopt, 0};
  SearchPlace b{UUID(), "B", std::nullopt, std::nullopt, 0};
  SearchQuery search;
  search.upsert(a);
  search.upsert(b);
  search.upsert(a);  // a second copy only through setPlaces below
  auto renamed = a;
  renamed.name = "A2";
  search.upsert(renamed);
  EXPECT_EQ(SearchPlace::names(search.places()), (std::vector<std::string>{"A2", "B"}));
  search.setPlaces({a, b, a});
  // Matching is by id and stops at the first copy, so the trailing "A" keeps its old name.
  search.upsert(renamed);
  EXPECT_EQ(SearchPlace::names(search.places()), (std::vector<std::string>{"A2", "B", "A"}));
  search.remove(SearchPlace{UUID(), "missing", std::nullopt, std::nullopt, 0});
  EXPECT_EQ(search.places().size(), 3u);
  // The id decides here as well: both "A2" and "A" go, although the place passed in is named "A".
  // An id not in the list, as just before, removes nothing.
  search.remove(a);
  EXPECT_EQ(SearchPlace::names(search.places()), (std::vector<std::string>{"B"}));
}

// ---- Job and Score ----

std::shared_ptr<Job> scoredJob(const std::string& location, const std::string& language,
                               std::optional<std::string> fingerprint) {
  auto job = std::make_shared<Job>("k", "T", "C", "u");
  auto score = std::make_shared<Score>();
  // The verdicts are stored as plain text, which lets a test put in spellings such as "fail".
  score->setLocationVerdict(location);
  score->setLanguageGate(language);
  score->setProfileFingerprint(std::move(fingerprint));
  // Set directly and not through Score::apply, so 66 and "Good Fit" follow from no breakdown; the
  // tests on copies expect exactly these values.
  score->setOverall(66);
  score->setBand("Good Fit");
  job->setScore(score);
  return job;
}

TEST(JobTest, ANewPostingHasTheSchemaDefaults) {
  const Instant before = instant::now();
  Job job("key", "Title", "Company", "https://x");
  EXPECT_EQ(job.status(), "new");
  EXPECT_EQ(job.source(), "cli");
  EXPECT_GE(job.firstSeen(), before);
  EXPECT_EQ(job.score(), nullptr);
  EXPECT_FALSE(job.isVetoed());
  EXPECT_EQ(job.matchScore(), std::nullopt);
  // Staleness belongs to a score. A job without one is not stale, whether or not a current
  // fingerprint exists.
  EXPECT_FALSE(job.isScoreStale(std::string("profile-v1:x")));
  EXPECT_FALSE(job.isScoreStale(std::nullopt));
  EXPECT_EQ(job.commuteRule(), std::nullopt);
  EXPECT_EQ(job.fetchAttempts(), 0);
  EXPECT_EQ(job.searchID(), std::nullopt);
}

TEST(JobTest, GatesVetoOnlyOnAnExactFail) {
  struct Case {
    const char* location;
    const char* language;
    bool vetoed;
  };
  // The comparison is with the exact text "FAIL" on either gate. "FLAG" does not veto, even on
  // both, and neither do "fail" and "Fail".
  for (const auto& c : std::vector<Case>{{"PASS", "PASS", false},
                                         {"FLAG", "PASS", false},
                                         {"FLAG", "FLAG", false},
                                         {"FAIL", "PASS", true},
                                         {"PASS", "FAIL", true},
                                         {"fail", "Fail", false}}) {
    auto job = scoredJob(c.location, c.language, std::nullopt);
    EXPECT_EQ(job->isVetoed(), c.vetoed) << c.location << "/" << c.language;
    // The job, the list row and the detail copy each expose the veto, and they must agree or a
    // match would look different from one view to the next.
    EXPECT_EQ(job->matchIsVetoed(), c.vetoed);
    EXPECT_EQ(MatchListCandidate(*job).isVetoed, c.vetoed);
    EXPECT_EQ(MatchDetailSnapshot(*job).isVetoed, c.vetoed);
  }
}

TEST(JobTest, CommuteRuleNeedsARadiusAndAPlace) {
  struct Case {
    std::string place;
    std::int64_t radius;
    std::optional<Prompts::CommuteRule> rule;
  };
  // A rule needs a radius above zero and a place that is not empty. The place is not trimmed, so
  // two spaces with 30 km still make a rule.
  for (const auto& c : std::vector<Case>{{"Berlin", 0, std::nullopt},
                                         {"", 25, std::nullopt},
                                         {"Berlin", -5, std::nullopt},
                                         {"Berlin", 1, Prompts::CommuteRule{"Berlin", 1}},
                                         {"  ", 30, Prompts::CommuteRule{"  ", 30}}}) {
    Job job("k", "t", "c", "u");
    job.setSearchPlace(c.place);
    job.setSearchRadiusKm(c.radius);
    EXPECT_EQ(job.commuteRule(), c.rule) << "'" << c.place << "' " << c.radius;
  }
}

TEST(JobTest, AScoreIsStaleWithoutAMatchingFingerprint) {
  struct Case {
    std::optional<std::string> scored;
    std::optional<std::string> current;
    bool stale;
  };
  // A score is current only when both fingerprints are there, not empty and equal to the letter.
  // If either side is absent or empty the score counts as stale, and "F" against "f" is a
  // mismatch.
  for (const auto& c : std::vector<Case>{{std::nullopt, std::string("F"), true},
                                         {std::string(""), std::string("F"), true},
                                         {std::string("F"), std::nullopt, true},
                                         {std::string("F"), std::string(""), true},
                                         {std::string("F"), std::string("F"), false},
                                         {std::string("F"), std::string("f"), true}}) {
    auto job = scoredJob("PASS", "PASS", c.scored);
    EXPECT_EQ(job->isScoreStale(c.current), c.stale);
  }
}

TEST(ScoreTest, ApplyWritesTheBreakdownWithOverallAndBand) {
  Score score;
  EXPECT_EQ(score.locationVerdict(), "PASS");
  EXPECT_EQ(score.languageGate(), "PASS");
  EXPECT_EQ(score.profileFingerprint(), std::nullopt);

  ScoreBreakdown vetoed{90, 80, 70, 60, Scoring::Verdict::fail, Scoring::Verdict::flag, std::nullopt, {"s"}, {"g1", "g2"}};
  // Leftover text that apply has to clear, since this breakdown carries no note.
  score.setLanguageNote("old note");
  score.apply(vetoed, "Claude Code", "profile-v1:abc");
  EXPECT_EQ(score.technical(), 90);
  EXPECT_EQ(score.career(), 60);
  // The plain mean of 90, 80, 70 and 60 would be 75, so 76 also shows that the parts are not
  // weighted equally.
  EXPECT_EQ(score.overall(), 76);  // the full weighted score despite the failed gate
  EXPECT_EQ(score.band(), "Strong Fit");
  EXPECT_EQ(score.locationVerdict(), "FAIL");
  EXPECT_EQ(score.languageGate(), "FLAG");
  EXPECT_EQ(score.languageNote(), "");
  EXPECT_EQ(score.gaps(), (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(score.engine(), "Claude Code");
  EXPECT_EQ(score.profileFingerprint(), "profile-v1:abc");
  const Instant first = score.scoredAt();

  // Lets the clock move on, so the second scoredAt can be required to be strictly later.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Parts outside 0 to 100 and empty lists. Score keeps 150 and -20 as given and takes overall and
  // band from the breakdown's own methods, and the earlier strengths must be gone.
  ScoreBreakdown second{150, -20, 0, 0, Scoring::Verdict::pass, Scoring::Verdict::pass, "German C1", {}, {}};
  score.apply(second, "Codex", "profile-v1:def");
  EXPECT_EQ(score.technical(), 150);  // stored unclamped
  EXPECT_EQ(score.experience(), -20);
  EXPECT_EQ(score.overall(), second.overall());
  EXPECT_EQ(score.band(), second.band());
  EXPECT_EQ(score.locationVerdict(), "PASS");
  EXPECT_EQ(score.languageNote(), "German C1");
  EXPECT_TRUE(score.strengths().empty());
  EXPECT_EQ(score.engine(), "Codex");
  EXPECT_GT(score.scoredAt(), first);
}

// ---- ScrapeRun ----

TEST(ScrapeRunTest, SummaryTexts) {
  struct Case {
    std::int64_t found, stored, scored;
    std::string summary;
  };
  // Found and new appear as a pair as soon as either is above zero, so {0, 5, 0} reads "0 found, 5
  // new" with a middle dot between. Scored is added when it is above zero, or stands alone as "0
  // scored" when there is nothing else to say. Large numbers get no digit grouping.
  for (const auto& c : std::vector<Case>{{0, 0, 0, "0 scored"},
                                         {12, 3, 0, "12 found \u00B7 3 new"},
                                         {12, 3, 2, "12 found \u00B7 3 new \u00B7 2 scored"},
                                         {0, 0, 4, "4 scored"},
                                         {0, 5, 0, "0 found \u00B7 5 new"},
                                         {3, 0, 7, "3 found \u00B7 0 new \u00B7 7 scored"},
                                         {1234567, 0, 0, "1234567 found \u00B7 0 new"}}) {
    SearchRunStat stat{UUID(), "t", c.found, c.stored, c.scored, {}};
    EXPECT_EQ(stat.summary(), c.summary);
  }
}

TEST(ScrapeRunTest, KeyedFormOfASearchsStatistics) {
  const SearchRunStat stat{UUID(), "Design", 5, 2, 1, {"a", "b"}};
  const auto encoded = stat.encode();
  // rfind with start position 0 can match only at the beginning, so this tests a prefix.
  EXPECT_EQ(encoded.dump().rfind("{\"searchID\":", 0), 0u);  // keys in field order
  // Goes through text and back, so the written form is tested and not just the object in memory.
  EXPECT_EQ(SearchRunStat::decode(json::parse(encoded.dump())), stat);
  EXPECT_EQ(std::hash<SearchRunStat>()(SearchRunStat::decode(json::parse(encoded.dump()))), std::hash<SearchRunStat>()(stat));

  const UUID id;
  // Only searchID is required. Missing counts read as 0, a missing or null title as empty, and
  // unknown keys are ignored.
  const auto minimal = SearchRunStat::decode(json::parse("{\"searchID\":\"" + id.string() + "\",\"other\":1}"));
  EXPECT_EQ(minimal, (SearchRunStat{id, "", 0, 0, 0, {}}));
  EXPECT_EQ(SearchRunStat::decode(json::parse("{\"searchID\":\"" + id.string() + "\",\"title\":null}")).title, "");
  EXPECT_THROW(SearchRunStat::decode(json::parse("{\"title\":\"x\"}")), json::DecodingError);
  EXPECT_THROW(SearchRunStat::decode(json::parse("{\"searchID\":\"nope\"}")), json::DecodingError);
  // A value that is present must have the right type: the string "3" is refused, not converted to
  // a number.
  EXPECT_THROW(SearchRunStat::decode(json::parse("{\"searchID\":\"" + id.string() + "\",\"found\":\"3\"}")),
               json::DecodingError);
}

TEST(ScrapeRunTest, NewRecordsAndStatLookup) {
  ScrapeRun run;
  ScrapeRun other;
  EXPECT_EQ(run.kind(), "daily");
  EXPECT_EQ(run.finishedAt(), std::nullopt);
  EXPECT_EQ(run.found() + run.stored() + run.scored() + run.deferred(), 0);
  EXPECT_NE(run.uuid(), other.uuid());
  const UUID a;
  EXPECT_EQ(run.stat(a), std::nullopt);
  // Two entries share the id a, and the lookup returns the first of them in list order.
  run.setSearchStats({{UUID(), "x", 0, 0, 0, {}}, {a, "first", 1, 0, 0, {}}, {a, "second", 2, 0, 0, {}}});
  ASSERT_TRUE(run.stat(a).has_value());
  EXPECT_EQ(run.stat(a)->title, "first");
  EXPECT_EQ(run.stat(UUID()), std::nullopt);
}

// ---- value copies ----

TEST(MatchListCandidateTest, CopiesThePostingAndItsScore) {
  auto job = std::make_shared<Job>("k", "Title", "Company", "u");
  job->setLocation("Loc");
  job->setPortal("portal");
  job->setSearchPlace("Berlin");
  job->setDeadline(instant::fromSecondsSince1970(100));
  // A posting without a score leaves the score fields empty and is not vetoed.
  MatchListCandidate bare(*job);
  EXPECT_EQ(bare.profileFingerprint, nullptr);
  EXPECT_EQ(bare.scoreBand, std::nullopt);
  EXPECT_EQ(bare.matchScore(), std::nullopt);
  EXPECT_FALSE(bare.matchIsVetoed());
  // This row has no score and its deadline is long past; the default filter leaves it out.
  EXPECT_TRUE(MatchFilter().apply(std::vector<MatchListCandidate>{bare}, "", instant::now()).empty());

  auto scored = scoredJob("PASS", "PASS", std::nullopt);
  MatchListCandidate copy(*scored);
  EXPECT_EQ(copy.scoreBand, "Good Fit");
  EXPECT_EQ(copy.matchScore(), 66);
  EXPECT_EQ(copy.profileFingerprint, nullptr);

  EXPECT_EQ(bare.matchTitle(), "Title");
  // The place shown is the one the search was made for; the posting's own "Loc" gives way to it.
  EXPECT_EQ(bare.matchPlace(), "Berlin");
  EXPECT_EQ(bare.matchDeadline(), instant::fromSecondsSince1970(100));
  // Equality goes by content, so a second copy of the unchanged posting is equal to the first.
  EXPECT_EQ(bare, MatchListCandidate(*job));
  job->setStatus("expired");
  MatchListCandidate changed(*job);
  // The id names the posting and stays the same across a change, while equality covers the
  // content. A list can thus tell a changed row from a new one.
  EXPECT_EQ(changed.id, bare.id);
  EXPECT_NE(changed, bare);
  // Put back so that the guard flag is the sole difference in the next comparison.
  job->setStatus("new");
  job->setGuardFlagged(true);
  EXPECT_NE(MatchListCandidate(*job), bare);
}

TEST(MatchDetailSnapshotTest, NeedsScoringOnlyWithTextAProfileAndNoCurrentScore) {
  // Made by the real fingerprint function, so the matching rows hold a genuine value on both
  // sides.
  const std::string current = ScoreProvenance::fingerprint("profile");
  struct Case {
    const char* name;
    std::string description;
    bool hasScore;
    std::optional<std::string> scored;
    std::optional<std::string> profile;
    bool needs;
  };
  // Scoring needs a description and a non-empty profile fingerprint, and then either no score or a
  // stale one. Text and profile outrank staleness: an outdated score with no text is left alone,
  // and so is a score without a fingerprint when the profile's is empty.
  const std::vector<Case> cases = {
      {"no score", "text", false, std::nullopt, current, true},
      {"no text", "", false, std::nullopt, current, false},
      {"no text, outdated score", "", true, std::string("old"), current, false},
      {"no profile", "text", false, std::nullopt, std::nullopt, false},
      {"empty profile fingerprint", "text", true, std::nullopt, std::string(""), false},
      {"current score", "text", true, current, current, false},
      {"score without fingerprint", "text", true, std::nullopt, current, true},
      {"score with empty fingerprint", "text", true, std::string(""), current, true},
      {"score for another profile", "text", true, std::string("profile-v1:other"), current, true},
  };
  for (const auto& c : cases) {
    auto job = c.hasScore ? scoredJob("PASS", "PASS", c.scored) : std::make_shared<Job>("k", "t", "c", "u");
    job->setRawDescription(c.description);
    // Built after the description is set, because needsScoring is asked of the snapshot and not of
    // the job.
    MatchDetailSnapshot snapshot(*job);
    EXPECT_EQ(snapshot.score.has_value(), c.hasScore) << c.name;
    EXPECT_EQ(snapshot.needsScoring(c.profile), c.needs) << c.name;
  }
  auto job = scoredJob("FLAG", "PASS", current);
  job->setUrl("https://example.com");
  const MatchDetailSnapshot snapshot(*job);
  EXPECT_EQ(snapshot.url, "https://example.com");
  EXPECT_EQ(snapshot.score->band, "Good Fit");
  EXPECT_EQ(snapshot.score->profileFingerprint, current);
}

}  // namespace
