/*
 * Tests the sample data that SeedData puts into an app model when a launch asks for it. All tests
 * but the last build a launch from plain variables, pass it with the fixture's model to
 * insertIfRequested, and then read the captured output, the model or the store on disk. They go
 * from launches that must change nothing to a fresh store, one that already holds postings and one
 * that holds just a profile. The last test calls insert directly, without launch conditions, and
 * needs the installed city table on the machine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "Korvani/AppState/AppModel.h"
#include "Korvani/Store/Models.h"
#include "Korvani/DevAids/SeedData.h"
#include "Korvani/Store/Store.h"
#include "KorvaniKit/Rules/MatchFilter.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "Support/AppModelFixture.h"
#include "Korvani/Services/Places/CityLookup.h"
#include "KorvaniKit/Places/Gazetteer.h"

namespace korvani {
namespace {

using testing::AppModelFixture;

// Adds a captured output stream and a made-up launch to the app model fixture. The stream belongs
// to the fixture object, which googletest makes anew for each test, so launches within one test
// write to the same stream.
class SeedDataTest : public AppModelFixture {
 protected:
  SeedData::Environment environment(std::map<std::string, std::string> variables,
                                    bool withStore = true) {
    // emplace leaves an existing key alone, so an APP_STORE given by the test wins over the
    // fixture's path. With withStore false and no APP_STORE in the map, the launch sees none.
    if (withStore) variables.emplace("APP_STORE", container->path().string());
    SeedData::Environment e;
    e.launch.arguments = {"Korvani"};
    // Captures the map by value, since the parameter is gone once environment() returns while the
    // launch still looks names up. A missing name gives nullopt, which keeps an unset variable
    // apart from one that is set.
    e.launch.variable = [variables](const std::string& name) -> std::optional<std::string> {
      auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
    e.out = &out;
    return e;
  }

  // Counts through the model's main context. Four names are matched exactly and anything else
  // counts ScrapeRun, so a new entity needs its own line before the last return.
  std::int64_t count(const char* entity) {
    auto& context = model->mainContext();
    const std::string name = entity;
    if (name == "Profile") return context.fetchCount<Profile>();
    if (name == "SearchQuery") return context.fetchCount<SearchQuery>();
    if (name == "Job") return context.fetchCount<Job>();
    if (name == "Score") return context.fetchCount<Score>();
    return context.fetchCount<ScrapeRun>();
  }

  // Reads the store through a fresh container, so only saved data counts.
  std::shared_ptr<ModelContainer> reopened() { return openModelContainer(container->path()); }

  std::ostringstream out;
};

TEST_F(SeedDataTest, OnlyTheExactValueOneSeeds) {
  // These launches all get a valid store path from environment(), which leaves the value of
  // APP_SEED as the reason for doing nothing. The last value differs from 1 by a leading space, so
  // the value must not be trimmed before it is compared.
  for (const std::map<std::string, std::string>& variables :
       std::vector<std::map<std::string, std::string>>{{}, {{"APP_SEED", ""}}, {{"APP_SEED", "0"}},
                                                       {{"APP_SEED", "true"}}, {{"APP_SEED", " 1"}}}) {
    SeedData::insertIfRequested(*model, environment(variables));
  }
  // One look after the loop covers all five launches, because the loop resets neither the stream
  // nor the model.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(count("Job"), 0);
  EXPECT_FALSE(model->agentReadyOverride().has_value());
}

TEST_F(SeedDataTest, RefusesAStoreOutsideTheTemporaryFolders) {
  const std::vector<std::map<std::string, std::string>> refused = {
      {{"APP_SEED", "1"}},
      {{"APP_SEED", "1"}, {"APP_STORE", "/home/someone/Korvani.store"}},
      {{"APP_SEED", "1"}, {"APP_STORE", "relative.store"}},
  };
  for (const auto& variables : refused) {
    // The stream is compared whole below, so the previous launch's message has to go first.
    out.str("");
    // Passing false keeps the fixture's path out. Otherwise the first launch, which names no
    // store, would be given a valid one and be seeded.
    SeedData::insertIfRequested(*model, environment(variables, false));
    EXPECT_EQ(out.str(), "APP_SEED ignored: APP_STORE must be a file in /tmp\n");
  }
  EXPECT_EQ(count("Job"), 0);
  EXPECT_EQ(count("Profile"), 0);
  EXPECT_FALSE(model->agentReadyOverride().has_value());
}

TEST_F(SeedDataTest, FillsAFreshStoreWithTheSampleDataAndSavesIt) {
  SeedData::insertIfRequested(*model, environment({{"APP_SEED", "1"}}));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(model->agentReadyOverride(), std::optional<bool>(true));

  auto saved = reopened();
  ModelContext context(*saved);
  EXPECT_EQ(context.fetchCount<Profile>(), 1);
  EXPECT_EQ(context.fetchCount<SearchQuery>(), 1);
  EXPECT_EQ(context.fetchCount<Job>(), 8);
  // One fewer than the postings, because ML Platform Engineer stays unscored; it is checked on its
  // own further down.
  EXPECT_EQ(context.fetchCount<Score>(), 7);
  EXPECT_EQ(context.fetchCount<ScrapeRun>(), 3);

  auto profile = context.fetch<Profile>().front();
  EXPECT_EQ(profile->name(), SeedData::personName);
  EXPECT_EQ(profile->cvFileName(), "freja-lindqvist-cv.pdf");
  EXPECT_EQ(profile->languages(), (std::vector<std::string>{"Danish: native", "English: C1"}));
  EXPECT_EQ(profile->experienceLines().front(), std::string("Data Scientist, ") + SeedData::employers[0] + " (2021 to 2026)");
  EXPECT_EQ(profile->educationLines().front(),
            std::string("MSc in Applied Mathematics - ") + SeedData::university + ", 2018");
  EXPECT_TRUE(profile->hasSourceProfile());

  auto search = context.fetch<SearchQuery>().front();
  EXPECT_EQ(search->title(), "From my CV");
  EXPECT_EQ(search->terms(), (std::vector<std::string>{"Data Scientist", "Machine Learning Engineer"}));
  ASSERT_EQ(search->places().size(), 2u);
  EXPECT_EQ(search->places()[0].label(), "Copenhagen, Denmark · 30 km");
  EXPECT_EQ(search->places()[1].label(), "Malmö, Sweden · 25 km");
  EXPECT_TRUE(search->isEnabled());
  EXPECT_EQ(search->maxAgeDays(), 14);

  // Overall scores, bands, vetoes and freshness of every scored posting.
  const std::string fingerprint = ScoreProvenance::fingerprint(profile->promptSummary());
  struct Expected {
    const char* title;
    std::int64_t overall;
    const char* band;
    bool vetoed;
  };
  // The order of the rows matters: the index is also the number at the end of the posting's URL,
  // picks its board and marks the flagged posting. Row 6, Backend Engineer, must end in jobs/6,
  // come from boards[0] and be the one scored posting with the guard flag.
  const std::vector<Expected> expected = {
      {"Senior Data Scientist", 86, "Strong Fit", false}, {"Machine Learning Engineer", 73, "Good Fit", false},
      {"Data Scientist, Forecasting", 73, "Good Fit", false}, {"Lead Analytics Engineer", 62, "Good Fit", false},
      {"Quantitative Analyst", 55, "Moderate Fit", false},   {"Data Scientist", 74, "Good Fit", true},
      {"Backend Engineer", 39, "Weak Fit", true},
  };
  auto jobs = context.fetch<Job>();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Looks postings up by title, so the order of the fetch does not matter. The whole title must
    // match, because Data Scientist is also part of two other titles.
    auto job = std::find_if(jobs.begin(), jobs.end(), [&](auto& j) { return j->title() == expected[i].title; });
    // ASSERT ends the test here, since the lines below dereference the iterator.
    ASSERT_NE(job, jobs.end()) << expected[i].title;
    auto score = (*job)->score();
    ASSERT_TRUE(score) << expected[i].title;
    EXPECT_EQ(score->overall(), expected[i].overall) << expected[i].title;
    EXPECT_EQ(score->band(), expected[i].band) << expected[i].title;
    EXPECT_EQ((*job)->isVetoed(), expected[i].vetoed) << expected[i].title;
    EXPECT_FALSE((*job)->isScoreStale(fingerprint)) << expected[i].title;
    EXPECT_EQ((*job)->status(), "scored");
    EXPECT_EQ((*job)->url(), "https://careers.example.com/jobs/" + std::to_string(i));
    EXPECT_EQ((*job)->portal(), std::string(SeedData::boards[i % 2]) + "-search");
    EXPECT_EQ((*job)->guardFlagged(), i == 6);
  }
  auto flagged = std::find_if(jobs.begin(), jobs.end(), [](auto& j) { return j->guardFlagged(); });
  ASSERT_NE(flagged, jobs.end());
  EXPECT_EQ((*flagged)->score()->languageNote(), "Posting requires fluent Polish; your profile lists no Polish.");
  EXPECT_EQ((*flagged)->guardSummary(),
            "hidden blocks: 2\ninstruction-like lines: 1\nhidden URLs: 0\ninvisible characters: 14\n"
            "tag characters: 0\nmixed-script words: 0");

  // The eighth posting stands for one that was fetched but not yet scored: it has a description to
  // score, but no score and no posting date.
  auto waiting = std::find_if(jobs.begin(), jobs.end(), [](auto& j) { return j->title() == "ML Platform Engineer"; });
  ASSERT_NE(waiting, jobs.end());
  EXPECT_FALSE((*waiting)->score());
  EXPECT_EQ((*waiting)->status(), "new");
  EXPECT_FALSE((*waiting)->postedDate().has_value());
  EXPECT_FALSE((*waiting)->rawDescription().empty());

  // The default filter lists the five unvetoed scores, best first.
  std::vector<std::int64_t> listed;
  // Of the seven scores, the vetoed 74 and 39 drop out and 86, 73, 73, 62 and 55 remain. The loop
  // dereferences each score, so it also relies on the filter leaving out the unscored posting.
  for (const auto& job : MatchFilter().apply(jobs, "", instant::now())) listed.push_back(job->score()->overall());
  EXPECT_EQ(listed, (std::vector<std::int64_t>{86, 73, 73, 62, 55}));

  // Three runs of the sample search, newest first when sorted by start.
  auto runs = context.fetch<ScrapeRun>(FetchDescriptor<ScrapeRun>({}, {{"startedAt", SortOrder::reverse}}));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0]->found(), 41);
  EXPECT_EQ(runs[0]->healthLines().size(), 1u);
  EXPECT_EQ(runs[1]->errorText(), "workbay: the search timed out after 120 seconds.");
  // A run keeps its figures per search, under the search's uuid. The middle run failed with a
  // timeout and still has figures, with the error text repeated as its one note.
  auto stat = runs[1]->stat(search->uuid());
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->summary(), "16 found · 11 new · 10 scored");
  EXPECT_EQ(stat->notes, std::vector<std::string>{runs[1]->errorText()});
  EXPECT_EQ(runs[2]->stat(search->uuid())->summary(), "18 found · 0 new · 3 scored");
  for (const auto& run : runs) {
    ASSERT_TRUE(run->finishedAt());
    EXPECT_LT(run->startedAt(), *run->finishedAt());
  }
}

TEST_F(SeedDataTest, AStoreWithAPostingIsNeverSeededAgain) {
  SeedData::insertIfRequested(*model, environment({{"APP_SEED", "1"}}));
  // Cleared so that a true value after the second launch can only come from that launch.
  model->setAgentReadyOverride(std::nullopt);
  auto profile = model->profile();
  profile->setHeadline("Changed by the user");
  model->mainContext().save();

  SeedData::insertIfRequested(*model, environment({{"APP_SEED", "1"}}));
  EXPECT_EQ(model->agentReadyOverride(), std::optional<bool>(true)) << "the override comes before the test";
  // Seeding a second time would add to these counts, giving 16 postings and 6 runs, or put back
  // the sample headline.
  EXPECT_EQ(count("Job"), 8);
  EXPECT_EQ(count("ScrapeRun"), 3);
  EXPECT_EQ(model->profile()->headline(), "Changed by the user");
}

TEST_F(SeedDataTest, AnExistingProfileIsReusedWithOnlyTheSampleFieldsOverwritten) {
  // A profile without any posting does not count as seeded, so the launch below still fills the
  // store. It must write into this profile: a second one would make the count 2, and a fresh one
  // would lose the email.
  auto profile = std::make_shared<Profile>();
  profile->setName("Somebody");
  profile->setEmail("somebody@example.com");
  model->mainContext().insert(profile);
  model->mainContext().save();

  SeedData::insertIfRequested(*model, environment({{"APP_SEED", "1"}}));
  EXPECT_EQ(count("Profile"), 1);
  EXPECT_EQ(model->profile()->name(), SeedData::personName);
  EXPECT_EQ(model->profile()->email(), "somebody@example.com");
}

// The sample data's places are ones a user could have picked: each is found in the city
// table that setup installs, as the place sheet searches it, by a name that equals it.
TEST_F(SeedDataTest, EverySamplePlaceIsFoundInTheCityTable) {
  SeedData::insert(*model);
  const auto names = SeedData::placeNames();
  // The list names what the sample data holds.
  std::vector<std::string> held{model->profile()->location()};
  for (const auto& job : model->mainContext().fetch<Job>()) held.push_back(job->location());
  for (const auto& search : model->mainContext().fetch<SearchQuery>()) {
    for (const auto& place : search->places()) held.push_back(place.name);
  }
  // The check runs in two steps: each held place must be in placeNames(), and each of those names
  // must be in the city table. Without the first step, a place added to the sample but not to the
  // list would go unnoticed.
  for (const auto& name : held) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " is missing from placeNames()";
  }

  std::filesystem::path table;
  // Takes the first standard location that is a regular file and stops, so an earlier location
  // wins over a later one.
  for (const auto& location : Gazetteer::standardLocations()) {
    if (std::filesystem::is_regular_file(location)) table = location;
    if (!table.empty()) break;
  }
  ASSERT_FALSE(table.empty()) << "The city table is missing from " << Gazetteer::standardLocations().front()
                              << "; scripts/setup.sh builds it.";
  const Gazetteer gazetteer = Gazetteer::load(table);
  for (const auto& name : names) {
    const auto items = GazetteerSearch::items(gazetteer, name);
    ASSERT_FALSE(items.empty()) << name << " is not in the city table";
    // The search also returns entries that merely begin with the name, so a hit alone proves
    // little. The first item must be an exact one, and CityLookup must be able to turn it into a
    // place.
    EXPECT_TRUE(items.front().exact) << name << " only begins " << items.front().address->fullAddress;
    EXPECT_TRUE(CityLookup::hit(items.front()).has_value()) << name;
  }
}

}  // namespace
}  // namespace korvani
