/*
 * Checks the functions and hooks that a scrape run uses outside tests: fault hooks, completing a
 * place name from a city table, building a runner from a configuration, and scoring through an
 * agent's executable. The fixture first points HOME, PATH and SHELL into a temporary folder and
 * resets Shell, so programs are looked up in the test's own folder first. Scoring then runs a fake
 * agent from that folder and decodes what it prints.
 */
#include <gtest/gtest.h>

#include "KorvaniKit/Runtime/Cancellation.h"

#include <cstdlib>
#include <filesystem>

#include "Korvani/Services/Runs/ScrapeClients.h"
#include "Korvani/Services/Agents/Shell.h"
#include "Korvani/Services/Places/CityLookup.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "Support/FakeAgent.h"
#include "Support/TemporaryFolder.h"

using namespace korvani;
using korvani::testing::FakeAgent;
namespace fs = std::filesystem;

namespace {

class ScrapeClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserDefaults::setStandard(std::make_shared<InMemoryUserDefaults>());
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "home");
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    setenv("PATH", ((folder / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    // Nothing here creates this file, so SHELL names no program that could be started.
    setenv("SHELL", (folder / "no-shell").c_str(), 1);
    Shell::resetForTesting();
  }
  void TearDown() override { Shell::resetForTesting(); }

  ScoringRequest request(const std::string& executable) {
    ScoringRequest r;
    r.configuration.engine = AgentEngine::claude;
    r.configuration.executable = executable;
    r.configuration.model = "";
    r.configuration.effort = "";
    r.configuration.timeoutSeconds = 10;
    r.prompt = "Score this posting.";
    return r;
  }

  // As a member it is made before SetUp and destroyed after TearDown, so it lasts for the whole
  // test body.
  korvani::testing::TemporaryFolder folder;
};

TEST_F(ScrapeClientsTest, TheLiveHooksDoNothing) {
  const auto clients = ScrapeClients::live();
  EXPECT_NO_THROW(clients.faults.beforeSave());
  EXPECT_NO_THROW(clients.faults.beforeFetch("Job"));
  EXPECT_NO_THROW(clients.faults.beforeUICommit());
  // An empty std::function throws std::bad_function_call when called, so default hooks must hold
  // real callables too.
  const ScrapeFaultHooks defaults;
  EXPECT_NO_THROW(defaults.beforeFetch("Profile"));
}

TEST_F(ScrapeClientsTest, ABarePlaceNameGetsItsCountryFromTheCityTableReadOnlyForIt) {
  const auto place = [](std::string name) { return SearchPlace{UUID(), std::move(name), std::nullopt, std::nullopt, 0}; };
  const auto table = folder / "cities.tsv";
  // One lookup object serves both halves of the test, so a table missing at the first call must
  // not be remembered as empty.
  const auto location =
      ScrapeClients::placeLocation(std::make_shared<GazetteerSearch>(std::vector<fs::path>{table}));
  // No table yet: a name with its country needs none, a bare one goes as it is.
  EXPECT_EQ(location(place("Berlin, Germany"), {}), "Berlin, Germany");
  EXPECT_EQ(location(place("Düsseldorf"), {}), "Düsseldorf");
  // Once it can be read, a bare name gets its city's country.
  fs::copy_file(fs::path(KORVANI_FIXTURES_DIR) / "portals" / "cities-places.tsv", table);
  EXPECT_EQ(location(place("Düsseldorf"), {}), "Düsseldorf, Germany");
}

// A quit while a run reads the city table (seconds for the whole world's) ends the read at
// once, and the table is read whole by the next run that asks.
TEST_F(ScrapeClientsTest, AStopEndsTheReadOfTheCityTable) {
  const auto place = SearchPlace{UUID(), "Düsseldorf", std::nullopt, std::nullopt, 0};
  const auto table = folder / "cities.tsv";
  fs::copy_file(fs::path(KORVANI_FIXTURES_DIR) / "portals" / "cities-places.tsv", table);
  const auto location = ScrapeClients::placeLocation(std::make_shared<GazetteerSearch>(std::vector<fs::path>{table}));
  std::stop_source quit;
  // Requested before the call, so the outcome does not depend on how fast the table is read.
  quit.request_stop();
  EXPECT_THROW(location(place, quit.get_token()), CancellationError);
  EXPECT_EQ(location(place, {}), "Düsseldorf, Germany");
}

TEST_F(ScrapeClientsTest, TheRunnerTakesEveryValueOfTheConfigurationAsGiven) {
  AgentConfiguration configuration{AgentEngine::codex, "", "gpt-5", "", 180};
  const auto runner = ScrapeClients::runner(configuration);
  EXPECT_EQ(runner.engine, AgentEngine::codex);
  EXPECT_EQ(runner.model, "gpt-5");
  EXPECT_EQ(runner.timeoutSeconds, 180);
  // An optional holding "" is not nullopt: the empty value is passed on as a value and does not
  // turn into "no override".
  EXPECT_EQ(runner.executableOverride, std::optional<std::string>(""));
  EXPECT_EQ(runner.effortOverride, std::optional<std::string>(""));
}

TEST_F(ScrapeClientsTest, LiveScoringDecodesTheAgentsReplyAndPassesFailuresOn) {
  FakeAgent agent(folder / "bin", "scoring-agent");
  // The scores sit as escaped JSON inside the result string, with prose on both sides, so the
  // object must be cut out before it is decoded. languageGate is the one failing verdict, in
  // capitals, and the breakdown must come out vetoed.
  agent.reply(R"({"is_error":false,"result":"Sure! {\"technical\":80,\"experience\":70,\"behavioral\":60,)"
              R"(\"career\":50,\"locationVerdict\":\"pass\",\"languageGate\":\"FAIL\",\"strengths\":[\"a\"],)"
              R"(\"gaps\":[],\"deadline\":\"2030-01-31\"} Done."})");
  const auto reply = ScrapeClients::liveScore(request(agent.path().string()), {});
  EXPECT_EQ(reply.technical, 80);
  EXPECT_EQ(reply.deadline, "2030-01-31");
  EXPECT_TRUE(reply.breakdown().isVetoed());
  EXPECT_EQ(agent.standardInput(), "Score this posting.");

  agent.reply(R"({"is_error":false,"result":"I cannot score this."})");
  // Caught by hand because the failure's kind is checked, which EXPECT_THROW cannot do;
  // ADD_FAILURE covers a call that returns.
  try {
    ScrapeClients::liveScore(request(agent.path().string()), {});
    ADD_FAILURE() << "expected the reply to be unreadable";
  } catch (const AgentOutput::Failure& failure) {
    EXPECT_EQ(failure.kind(), AgentOutput::Failure::Kind::noJSONFound);
  }

  EXPECT_THROW(ScrapeClients::liveScore(request((folder / "missing").string()), {}), std::exception);
}

}  // namespace
