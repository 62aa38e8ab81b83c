/*
 * Fills a temporary store with fixed sample data so that the app has something to show.
 * insertIfRequested decides whether to do it: the app must be running, the launch environment must
 * ask for it, and the store must pass the temporary-store check and hold no posting. insert then
 * builds the records in an order that matters: the profile first, because each score fingerprints
 * it, and the search before the run records that refer to it. Times are counted back from the
 * moment of the call, so the data is recent when it is seeded. Calling insert directly skips all
 * those checks.
 */
#include "Korvani/DevAids/SeedData.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <vector>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Store/Models.h"
#include "KorvaniKit/Portals/JobKey.h"
#include "KorvaniKit/Rules/ProfileEntry.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "KorvaniKit/Rules/Scoring.h"
#include "KorvaniKit/Portals/SearchPlace.h"

namespace korvani::SeedData {

namespace {

using namespace std::chrono_literals;

// Base of the posting links; insert appends a path per posting, so row 3 gets one ending in
// /jobs/3.
constexpr const char* domain = "https://careers.example.com";

// One scored posting. Its position matters as much as its content: insert pairs row i with
// employers[i], so the table and that array must stay the same length, and it also derives the
// portal, the dates and the guard flag from i. The four numbers go into the score breakdown
// unchanged, and languageGate holds the raw verdict text that Scoring::fromRaw parses.
struct Row {
  const char* title;
  const char* city;
  int technical;
  int experience;
  int behavioral;
  int career;
  const char* languageGate;
  const char* languageNote;
};

// Spread over the bands and the gate verdicts; rows 5 and 6 fail a gate.
constexpr std::array<Row, 7> rows = {{
    {"Senior Data Scientist", "Copenhagen", 88, 84, 78, 90, "PASS", ""},
    {"Machine Learning Engineer", "Copenhagen", 76, 70, 72, 74, "PASS", ""},
    {"Data Scientist, Forecasting", "Fredericia", 82, 79, 70, 62, "FLAG", ""},
    {"Lead Analytics Engineer", "Bagsværd", 64, 61, 66, 58, "PASS", ""},
    {"Quantitative Analyst", "Copenhagen", 58, 66, 54, 44, "PASS", ""},
    {"Data Scientist", "Berlin", 80, 76, 70, 68, "FAIL", ""},
    {"Backend Engineer", "Warsaw", 40, 38, 55, 30, "FAIL",
     "Posting requires fluent Polish; your profile lists no Polish."},
}};

// The index goes straight into boards, which has two entries, so only 0 and 1 are valid.
std::string portalName(std::size_t index) { return std::string(boards[index]) + "-search"; }

// Changes only spaces and the ASCII letters A to Z, so "Power BI" becomes "power-bi". Other bytes
// pass through as they are, which keeps UTF-8 sequences whole but leaves a capital such as Æ in
// upper case.
std::string lowercaseHyphenated(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') {
      out += '-';
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// Shared by insert and placeNames, so that the list of places follows the data when either of
// these changes.
constexpr const char* profileLocation = "Copenhagen, Denmark";
constexpr const char* waitingCity = "Aarhus";

// Overwrites the fields it sets on the existing profile instead of creating another one.
// Languages, roles and studies go through ProfileEntry, so the stored lines have the form that
// class gives them.
void fillProfile(Profile& profile) {
  const std::string name = personName;
  profile.setName(name);
  profile.setHeadline("Data scientist, energy systems");
  profile.setLocation(profileLocation);
  profile.setLanguages({ProfileEntry::Language("Danish", "native").line(), ProfileEntry::Language("English", "C1").line()});
  profile.setPrimarySkills({"Python", "SQL", "Forecasting", "Machine learning"});
  profile.setSecondarySkills({"Swift", "Power BI", "Terraform"});
  profile.setExperienceLines({ProfileEntry::Role("Data Scientist", employers[0], "2021 to 2026").line(),
                              ProfileEntry::Role("Analyst", formerEmployer, "2018 to 2021").line()});
  profile.setEducationLines({ProfileEntry::Study("MSc in Applied Mathematics", university, "2018").line()});
  profile.setCareerGoals({"Lead a modelling team", "Work on grid-scale energy problems"});
  profile.setDealBreakers({"No relocation outside Zealand"});
  profile.setCvText(name + ". Data scientist with Python, SQL, forecasting and machine learning experience.");
  profile.setCvFileName(lowercaseHyphenated(name) + "-cv.pdf");
  profile.setSuggestedTitles(
      {"Data Scientist", "Machine Learning Engineer", "Senior Data Scientist", "Analytics Engineer", "Forecasting Analyst"});
}

std::string description(const Row& row, const std::string& employer) {
  return std::string("We are looking for a ") + row.title + " to join " + employer + " in " + row.city + ".\n\n" +
         "You will build and maintain forecasting models, work with engineers to put them into production, and "
         "present results to people who do not read code.\n\n" +
         "Requirements: strong Python, comfort with SQL, and experience taking a model from a notebook to "
         "something that runs on a schedule.";
}

SearchPlace place(const char* name, double latitude, double longitude, std::int64_t radius) {
  SearchPlace p;
  p.name = name;
  p.latitude = latitude;
  p.longitude = longitude;
  p.radiusKm = radius;
  return p;
}

// Used both for the search itself and for placeNames, which keeps the two in agreement.
std::vector<SearchPlace> searchPlaces() {
  return {place("Copenhagen, Denmark", 55.6761, 12.5683, 30), place("Malmö, Sweden", 55.605, 13.0038, 25)};
}

// Builds one finished run of one search. The search's identity and title are written into the stat
// here, so callers leave them unset. The run totals and the stat are stored as given: a run may
// report 41 found while its stat says 23.
std::shared_ptr<ScrapeRun> run(const SearchQuery& search, Instant startedAt, Instant finishedAt, std::int64_t found,
                               std::int64_t stored, std::int64_t scored, std::vector<std::string> healthLines,
                               std::string errorText, SearchRunStat stat) {
  auto record = std::make_shared<ScrapeRun>();
  record->setStartedAt(startedAt);
  record->setFinishedAt(finishedAt);
  record->setFound(found);
  record->setStored(stored);
  record->setScored(scored);
  record->setHealthLines(std::move(healthLines));
  record->setErrorText(std::move(errorText));
  stat.searchID = search.uuid();
  stat.title = search.title();
  record->setSearchStats({std::move(stat)});
  return record;
}

// Leaves searchID and title for run to fill in.
SearchRunStat stat(std::int64_t found, std::int64_t stored, std::int64_t scored, std::vector<std::string> notes = {}) {
  SearchRunStat s;
  s.found = found;
  s.stored = stored;
  s.scored = scored;
  s.notes = std::move(notes);
  return s;
}

}  // namespace

// Names are compared as exact text, so "Copenhagen" from the rows and "Copenhagen, Denmark" from
// the profile both stay, while the search's own "Copenhagen, Denmark" is dropped as a repeat. The
// first occurrence fixes the position in the result.
std::vector<std::string> placeNames() {
  std::vector<std::string> names;
  const auto add = [&names](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const Row& row : rows) add(row.city);
  add(waitingCity);
  add(profileLocation);
  for (const auto& place : searchPlaces()) add(place.name);
  return names;
}

void insert(AppModel& model) {
  auto& context = model.mainContext();

  // Must come before the scores, which take their fingerprint from the filled profile.
  auto profile = model.profile();
  fillProfile(*profile);

  auto search = std::make_shared<SearchQuery>(searchTitle,
                                              std::vector<std::string>{"Data Scientist", "Machine Learning Engineer"}, "");
  search->setPlaces(searchPlaces());
  context.insert(search);

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const std::string employer = employers[i];
    const std::string index = std::to_string(i);
    // The index makes each row's links distinct, even where title or city repeat.
    auto job = std::make_shared<Job>(JobKey::make(employer, row.title, std::string(domain) + "/" + index), row.title,
                                     employer, std::string(domain) + "/jobs/" + index);
    job->setLocation(row.city);
    // Alternates between the two boards: even rows use the first, odd rows the second.
    job->setPortal(portalName(i % 2));
    job->setSearchPlace(row.city);
    // Steps back one hour per row, so row 0 was seen just now and row 6 six hours ago. The posted
    // date below steps back one day per row in the same way.
    job->setFirstSeen(instant::now() - std::chrono::hours(i));
    // A posted date is a day, kept as its midnight UTC, as a run reads one.
    job->setPostedDate(std::chrono::floor<std::chrono::days>(instant::now()) - std::chrono::days(i));
    job->setStatus("scored");
    job->setRawDescription(description(row, employer));
    // Only the last row carries the guard flag, with a summary of one "name: count" pair per line.
    if (i == 6) {
      job->setGuardFlagged(true);
      job->setGuardSummary(
          "hidden blocks: 2\ninstruction-like lines: 1\nhidden URLs: 0\ninvisible characters: 14\n"
          "tag characters: 0\nmixed-script words: 0");
    }

    ScoreBreakdown breakdown;
    breakdown.technical = row.technical;
    breakdown.experience = row.experience;
    breakdown.behavioral = row.behavioral;
    breakdown.career = row.career;
    const std::string city = row.city;
    // The location verdict is not part of the table but follows from these two cities. A new row
    // in another city passes unless it is added here.
    breakdown.locationVerdict = (city == "Berlin" || city == "Warsaw") ? Scoring::Verdict::fail : Scoring::Verdict::pass;
    // Text that fromRaw does not recognise counts as a pass, so a misspelt gate in the table would
    // go unnoticed.
    breakdown.languageGate = Scoring::fromRaw<Scoring::Verdict>(row.languageGate).value_or(Scoring::Verdict::pass);
    // An empty note is stored as no note at all, so the optional holds a value only when there is
    // text to show.
    if (std::string(row.languageNote).empty()) {
      breakdown.languageNote.reset();
    } else {
      breakdown.languageNote = row.languageNote;
    }
    breakdown.strengths = {"Forecasting work matches your " + std::string(employers[0]) + " experience directly",
                           "Python and SQL are both named as core requirements"};
    breakdown.gaps = {"Asks for Kubernetes, which your profile does not list"};

    auto score = std::make_shared<Score>();
    // The fingerprint ties the score to the profile text it was made from. Taken before
    // fillProfile, it would describe the earlier profile.
    score->apply(breakdown, "Claude Code", ScoreProvenance::fingerprint(profile->promptSummary()));
    // The link is set from both ends, so that the job leads to its score and the score to its job.
    score->setJob(job);
    job->setScore(score);
    context.insert(job);
    context.insert(score);
  }

  // Gets neither a score nor a "scored" status, unlike the rows above. Seen 30 minutes ago, it
  // falls between row 0 and row 1 in time.
  auto waiting = std::make_shared<Job>(JobKey::make(waitingEmployer, "ML Platform Engineer", std::string(domain) + "/waiting"),
                                       "ML Platform Engineer", waitingEmployer, std::string(domain) + "/jobs/waiting");
  waiting->setLocation(waitingCity);
  waiting->setPortal(portalName(0));
  waiting->setFirstSeen(instant::now() - 30min);
  waiting->setRawDescription("A posting that has been read but not scored yet.");
  context.insert(waiting);

  // The same sentence serves as the run's error text and as the note on its search, so the two
  // always match.
  const std::string timeout = std::string(boards[1]) + ": the search timed out after 120 seconds.";
  // Three runs, newest first, each ending before the next newer one starts: today's lasts five
  // minutes with a health line, the one 25 hours ago lasts ten and carries the timeout, and the
  // oldest stored nothing.
  context.insert(run(*search, instant::now() - 15min, instant::now() - 10min, 41, 7, 7,
                     {std::string(boards[0]) + ": degraded (company null or empty on all 12 results)"}, "",
                     stat(23, 4, 4)));
  context.insert(run(*search, instant::now() - 25h, instant::now() - (24h + 50min), 28, 19, 18, {}, timeout,
                     stat(16, 11, 10, {timeout})));
  context.insert(run(*search, instant::now() - 49h, instant::now() - (48h + 55min), 31, 0, 0, {}, "", stat(18, 0, 3)));

  // The one save for all the records inserted above.
  try {
    context.save();
  } catch (...) {
    // The sample store is a convenience; a failed save leaves the app as it was.
  }
}

void insertIfRequested(AppModel& model) { insertIfRequested(model, Environment{}); }

// The tests run from cheapest to most specific, and each one returns before the store is touched.
// Only the value "1" turns the mode on.
void insertIfRequested(AppModel& model, const Environment& environment) {
  if (model.runCoordinator().lifecycle() != RunCoordinator::Lifecycle::running) return;
  if (environment.launch.value("APP_SEED") != "1") return;
  std::ostream& out = environment.out ? *environment.out : std::cout;
  // Called only for its exception: a store path that is not acceptable throws, and the returned
  // location is not needed here.
  try {
    Store::temporaryStoreURL(environment.launch);
  } catch (...) {
    out << refusalText << std::endl;
    return;
  }
  // Before the emptiness test: a second launch on a seeded store counts the agent as ready too.
  model.setAgentReadyOverride(true);
  std::int64_t postings = 0;
  try {
    postings = model.mainContext().fetchCount<Job>();
  } catch (...) {
    postings = 0;
  }
  // A single posting is enough to stop, so launching again on a seeded store adds no duplicates.
  if (postings > 0) return;
  try {
    insert(model);
  } catch (const std::exception& failure) {
    // A store that cannot be read gets no sample data rather than a second profile.
    out << failure.what() << std::endl;
  }
}

}  // namespace korvani::SeedData
