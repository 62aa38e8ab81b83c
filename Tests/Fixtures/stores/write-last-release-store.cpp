// Writes last-release-built-without-documents.sql's store with the code of the release at commit
// 4c62701: in a checkout of it, as Tests/Korvani/Store/LastReleaseStoreTests.cpp, then
//   LAST_RELEASE_STORE_OUT=/tmp/last-release.store build/Tests/LastReleaseStoreTests
//   sqlite3 /tmp/last-release.store .dump
// inside the test environment (scripts/test.sh's temporary home). Not built here: the types
// are that release's.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

#include "Support/AppModelFixture.h"
#include "Korvani/Views/Profile/ProfileView.h"

namespace korvani::testing {
namespace {

// Takes one text file through the documents controller until its draft is applied to the profile,
// then removes the stored document again. A saved search is added before SQLite copies the
// database to the path in the environment. Each step builds on the state the assertions before it
// have checked, so their order matters.
class LastReleaseStore : public AppModelFixture {};

TEST_F(LastReleaseStore, Write) {
  const char* out = std::getenv("LAST_RELEASE_STORE_OUT");
  ASSERT_TRUE(out);
  model->setAgentReadyOverride(true);
  auto services = ProfileDocumentsController::Services::standard();
  // Ignores the documents and the runner it is handed and returns a fixed draft, so the stored
  // profile is the same on every run.
  services.buildDraft = [](const std::string&, const std::optional<ProfileDraft>&, const AgentRunner&, std::stop_token) {
    ProfileDraft d;
    d.name = "Ada Lovelace";
    d.headline = "Data scientist";
    d.location = "Berlin, Germany";
    d.email = "ada@example.com";
    d.summary = "Builds forecasting models for rail operators.";
    d.primarySkills = {"Python", "SQL", "Forecasting"};
    d.secondarySkills = {"dbt"};
    d.languages = {ProfileDraft::Language("English", "C1"), ProfileDraft::Language("German", "B2")};
    d.experience = {ProfileDraft::Experience("Data Scientist", "Helvetia Rail", "Berlin", "2020", "present", {})};
    d.education = {ProfileDraft::Education("MSc", "Statistics", "City University", "2019")};
    d.careerGoals = {"Lead a forecasting team"};
    d.suggestedSearchTitles = {"data scientist"};
    return d;
  };
  ProfileDocumentsController controller(*model, services);
  const auto cv = folder / "cv.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // controller loads it.
  std::ofstream(cv) << "Ada Lovelace, data scientist at Helvetia Rail in Berlin since 2020. Python, SQL, forecasting.";
  controller.load({cv});
  ASSERT_TRUE(spinUntil([&] { return !controller.isReading(); }));
  ASSERT_EQ(model->pendingProfileDocuments().size(), 1u);
  controller.buildProfile();
  // The build goes on after the call returns; the error, the stored document and the applied draft
  // are settled only once no run is active.
  ASSERT_TRUE(spinUntil([&] { return !model->runCoordinator().active(); }));
  ASSERT_FALSE(controller.error()) << *controller.error();
  ASSERT_EQ(model->profile()->documents().size(), 1u);
  ASSERT_TRUE(model->profile()->appliedDraft());

  controller.removeStored(0);
  ASSERT_FALSE(controller.error()) << *controller.error();
  ASSERT_TRUE(model->profile()->documents().empty());
  ASSERT_FALSE(model->profile()->hasSourceProfile()) << "this release took it for never built";

  auto search = std::make_shared<SearchQuery>("Data science", std::vector<std::string>{"data scientist"}, "Berlin, Germany");
  search->setResultLimit(10);
  model->mainContext().insert(search);
  // The connection opened below sees only what has been committed, so the search must be saved
  // first.
  model->mainContext().save();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(container->path().c_str(), &db), SQLITE_OK);
  // VACUUM INTO writes one self-contained file and fails when the target already exists with
  // content, so a rerun needs a fresh path.
  const std::string vacuum = std::string("VACUUM INTO '") + out + "'";
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, vacuum.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_close(db);
}

}  // namespace
}  // namespace korvani::testing
