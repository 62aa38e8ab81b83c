#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/SeedPortalTool.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using testing::LoopbackHttpServer;

struct Tool {
  std::string name;
  std::string baseVariable;
  std::string reply;  // 150 postings, all matching
};

std::vector<Tool> tools() {
  json::Json jobs = json::Json::array();
  json::Json data = json::Json::array();
  for (int i = 0; i < 150; ++i) {
    const std::string id = std::to_string(i);
    jobs.push_back({{"id", i}, {"title", "Data Engineer"}, {"company_name", "Acme"},
                    {"url", "https://remotive.com/remote-jobs/" + id}, {"candidate_required_location", "Worldwide"}});
    data.push_back({{"slug", "p" + id}, {"title", "Data Engineer"}, {"company_name", "Acme"},
                    {"url", "https://www.arbeitnow.com/jobs/p" + id}, {"location", "Berlin"}});
  }
  return {{"remotive-search", "KORVANI_REMOTIVE_BASE", json::Json{{"jobs", jobs}}.dump()},
          {"arbeitnow-search", "KORVANI_ARBEITNOW_BASE",
           json::Json{{"data", data}, {"links", {{"next", nullptr}}}}.dump()}};
}

// A limit or age the board cannot serve is searched with the nearest one it can; the
// output's meta says what was used and, only then, notes the change.
TEST(SeedPortalLimits, LimitsAndAgesOutsideWhatTheBoardServesAreBroughtIntoRange) {
  ASSERT_TRUE(testing::requireBun());
  struct Case {
    std::string limit;
    std::string jobage;  // empty: not given
    std::size_t results;
    std::int64_t usedLimit;
    std::int64_t usedJobage;
    bool noted;
  };
  const std::vector<Case> cases = {
      {"0", "", 1, 1, 0, true},
      {"1", "", 1, 1, 0, false},
      {"100", "", 100, 100, 0, false},
      // A search reads its window to the end, so a limit may reach past one request or page.
      {"1000", "", 150, 1000, 0, false},
      {"1001", "", 150, 1000, 0, true},
      {"5000", "", 150, 1000, 0, true},
      {"-7", "", 1, 1, 0, true},
      // 0 or less means every age, as always; past ten years it is ten years.
      {"20", "-3", 20, 20, 0, false},
      // The postings carry no date, so no age leaves them out.
      {"20", "30", 20, 20, 30, false},
      {"20", "100000", 20, 20, 3650, true},
      {"20", "99999999999999999999", 20, 20, 3650, true},
  };
  for (const auto& tool : tools()) {
    LoopbackHttpServer server(LoopbackHttpServer::response(200, tool.reply));
    testing::TemporaryFolder folder;
    testing::SeedPortalTool runner(tool.name, tool.baseVariable, folder / "cache");
    for (const auto& c : cases) {
      std::vector<std::string> arguments{"search", "--query", "data", "--limit", c.limit, "--format", "json"};
      if (!c.jobage.empty()) arguments.insert(arguments.end(), {"--jobage", c.jobage});
      const auto output = runner.run(server.base(), arguments);
      const std::string what = tool.name + " --limit " + c.limit + " --jobage " + c.jobage;
      ASSERT_EQ(output.exitCode, 0) << what << ": " << output.standardError;
      const auto printed = json::parse(output.standardOutput);
      // The stand-in's postings carry no date, so a search with an age keeps none of them.
      EXPECT_EQ(printed["results"].size(), c.results) << what;
      EXPECT_EQ(printed["meta"]["limit"], c.usedLimit) << what;
      EXPECT_EQ(printed["meta"]["jobage"], c.usedJobage) << what;
      EXPECT_EQ(printed["meta"].contains("note"), c.noted) << what << ": " << printed["meta"].dump();
      EXPECT_EQ(printed["meta"]["count"], printed["results"].size()) << what;
    }
  }
}

// A posting whose date is missing or unreadable may be new: an age limit keeps it, as it
// keeps the new ones, and leaves out only what is known to be older.
TEST(SeedPortalLimits, AnAgeLimitKeepsPostingsOfUnknownDate) {
  ASSERT_TRUE(testing::requireBun());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto hourAgo = now - 3600;
  const auto monthAgo = now - 30 * 86400;
  const auto iso = [](std::int64_t seconds) {
    const std::time_t time = seconds;
    char written[32];
    std::strftime(written, sizeof written, "%Y-%m-%dT%H:%M:%S", std::gmtime(&time));
    return std::string(written);
  };
  const auto remotiveJob = [](int id, json::Json date) {
    json::Json job{{"id", id}, {"title", "Data Engineer"}, {"company_name", "Acme"},
                   {"url", "https://remotive.com/remote-jobs/" + std::to_string(id)},
                   {"candidate_required_location", "Worldwide"}};
    if (!date.is_null()) job["publication_date"] = date;
    return job;
  };
  const auto arbeitnowJob = [](const std::string& slug, json::Json created) {
    json::Json job{{"slug", slug}, {"title", "Data Engineer"}, {"company_name", "Acme"},
                   {"url", "https://www.arbeitnow.com/jobs/" + slug}, {"location", "Berlin"}};
    if (!created.is_null()) job["created_at"] = created;
    return job;
  };
  const std::vector<Tool> cases = {
      {"remotive-search", "KORVANI_REMOTIVE_BASE",
       json::Json{{"jobs",
                   {remotiveJob(1, iso(hourAgo)), remotiveJob(2, nullptr), remotiveJob(3, "soon"),
                    remotiveJob(4, iso(monthAgo))}}}
           .dump()},
      {"arbeitnow-search", "KORVANI_ARBEITNOW_BASE",
       json::Json{{"data",
                   {arbeitnowJob("p1", hourAgo), arbeitnowJob("p2", nullptr), arbeitnowJob("p3", "soon"),
                    arbeitnowJob("p4", monthAgo)}},
                  {"links", {{"next", nullptr}}}}
           .dump()},
  };
  for (const auto& tool : cases) {
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
      return LoopbackHttpServer::Answer{LoopbackHttpServer::response(200, tool.reply)};
    });
    testing::TemporaryFolder folder;
    testing::SeedPortalTool runner(tool.name, tool.baseVariable, folder / "cache");
    const auto output =
        runner.run(server.base(), {"search", "--query", "data", "--limit", "10", "--format", "json", "--jobage", "7"});
    ASSERT_EQ(output.exitCode, 0) << tool.name << ": " << output.standardError;
    const auto ids = testing::resultIds(output);
    const auto expected = tool.name == "remotive-search" ? std::vector<std::string>{"1", "2", "3"}
                                                         : std::vector<std::string>{"p1", "p2", "p3"};
    EXPECT_EQ(ids, expected) << tool.name;
  }
}

}  // namespace
}  // namespace korvani
