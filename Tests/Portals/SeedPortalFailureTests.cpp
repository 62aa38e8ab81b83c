#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Portals/PortalContract.h"
#include "KorvaniKit/Portals/PortalQuery.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/SeedPortalTool.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using testing::LoopbackHttpServer;

using testing::kSeedTools;

// What the portal runner gets from a failed run: one error object on standard error.
PortalError reportedError(const CommandRunner::Output& output) {
  EXPECT_NE(output.exitCode, 0);
  EXPECT_EQ(output.standardOutput, "");
  return PortalError::decode(json::parse(output.standardError));
}

TEST(SeedPortalFailures, EachFailureOfTheApiIsOneErrorObjectWithItsCode) {
  ASSERT_TRUE(testing::requireBun());
  struct Case {
    const char* what;
    std::string answer;  // empty: nothing listens
    std::string code;
  };
  const std::vector<Case> cases = {
      {"rate limited", LoopbackHttpServer::response(429, "slow down", "Retry-After: 3600\r\n"), "RATE_LIMITED"},
      // A board that asks to be left alone for an hour, or sends a page saying so, wants
      // fewer requests just as one answering 429 does.
      {"unavailable for an hour", LoopbackHttpServer::response(503, "<html>busy</html>", "Retry-After: 3600\r\n"),
       "RATE_LIMITED"},
      {"a Too Many Requests page",
       LoopbackHttpServer::response(200, "<!DOCTYPE html><html><head><title>Too Many Requests</title></head></html>"),
       "RATE_LIMITED"},
      {"server error", LoopbackHttpServer::response(503, "<html>down</html>"), "HTTP_ERROR"},
      {"not JSON", LoopbackHttpServer::response(200, "<html>maintenance</html>"), "BAD_REPLY"},
      {"JSON without a job list", LoopbackHttpServer::response(200, R"({"jobs":"none","data":{"a":1}})"), "BAD_REPLY"},
      {"unreachable host", "", "NETWORK_ERROR"},
  };
  for (const auto& tool : kSeedTools) {
    for (const auto& c : cases) {
      testing::TemporaryFolder folder;
      testing::SeedPortalTool runner(tool.name, tool.baseVariable, folder / "cache");
      std::optional<LoopbackHttpServer> server;
      std::string base = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
      if (!c.answer.empty()) {
        server.emplace(c.answer);
        base = server->base();
      }
      for (const auto& arguments : std::vector<std::vector<std::string>>{
               {"search", "--query", "data", "--limit", "5", "--format", "json"}, {"detail", "77", "--format", "json"}}) {
        const auto output = runner.run(base, arguments);
        const auto error = reportedError(output);
        EXPECT_EQ(error.code, c.code) << tool.name << ", " << c.what << ", " << arguments[0];
        EXPECT_FALSE(error.error.empty());
        // The run pipeline counts these as rate limiting, not as a broken portal.
        EXPECT_EQ(error.isRateLimited(), c.code == "RATE_LIMITED") << tool.name << ", " << c.what << ": " << error.error;
      }
      // A failed reply is never kept for later runs.
      if (server) {
        const auto again = runner.run(base, {"search", "--query", "data", "--limit", "5", "--format", "json"});
        EXPECT_EQ(reportedError(again).code, c.code) << tool.name << ", " << c.what;
      }
    }
  }
}

TEST(SeedPortalFailures, ArgumentsFollowTheToolContract) {
  ASSERT_TRUE(testing::requireBun());
  LoopbackHttpServer server(LoopbackHttpServer::response(500, ""));
  for (const auto& tool : kSeedTools) {
    testing::TemporaryFolder folder;
    testing::SeedPortalTool runner(tool.name, tool.baseVariable, folder / "cache");

    // The help lists the search flags; radius only where the board has postings on site.
    const bool onSite = tool.name == "arbeitnow-search";
    const auto help = runner.run(server.base(), {"--help"});
    ASSERT_EQ(help.exitCode, 0) << tool.name;
    const auto flags = PortalQuery::parseFlags(help.standardOutput);
    for (const char* flag : {"query", "limit", "format", "location", "jobage"}) {
      EXPECT_TRUE(flags.contains(flag)) << tool.name << " --" << flag;
    }
    EXPECT_EQ(flags.contains("radius"), onSite) << tool.name;

    // A refused flag is named so that the portal runner drops it and searches again; a
    // radius that is no number is refused as such.
    const auto radius = reportedError(
        runner.run(server.base(), {"search", "--query", "data", "--limit", "5", "--format", "json", "--radius", "25km"}));
    if (onSite) {
      EXPECT_EQ(radius.code, "BAD_ARGUMENTS") << tool.name << ": " << radius.error;
    } else {
      EXPECT_EQ(PortalQuery::rejectedFlag(radius.error), "radius") << tool.name << ": " << radius.error;
    }
    const auto refused = reportedError(
        runner.run(server.base(), {"search", "--query", "data", "--limit", "5", "--format", "json", "--salary", "50000"}));
    EXPECT_EQ(PortalQuery::rejectedFlag(refused.error), "salary") << tool.name << ": " << refused.error;

    struct Bad {
      std::vector<std::string> arguments;
    };
    const std::vector<Bad> bad = {
        {{"search", "--query", "data", "--limit", "ten", "--format", "json"}},
        {{"search", "--query", "data", "--limit", "1.5", "--format", "json"}},
        {{"search", "--query", "data", "--limit", "5", "--format", "json", "--jobage", "week"}},
        {{"search", "--query", "data", "--limit", "5", "--format", "csv"}},
        {{"search", "--limit", "5", "--format", "json"}},
        {{"search", "--query"}},
        {{"search", "data"}},
        {{"detail"}},
        {{"browse"}},
    };
    for (const auto& b : bad) {
      const auto error = reportedError(runner.run(server.base(), b.arguments));
      EXPECT_EQ(error.code, "BAD_ARGUMENTS") << tool.name << " " << json::Json(b.arguments).dump();
      EXPECT_EQ(error.error.back(), '.') << error.error;
    }
    // None of these reached the API.
    EXPECT_TRUE(server.requestLines().empty()) << tool.name;
  }
}

// Each tool folder stands alone, so each carries the shared place and request code; a copy
// that drifts would make the two portals judge the same posting differently.
TEST(SeedPortalFailures, BothToolsCarryTheSameSharedCode) {
  for (const char* file : {"places.ts", "geography.ts", "web.ts"}) {
    std::vector<std::string> copies;
    for (const auto& tool : kSeedTools) {
      std::ifstream in(testing::seedPortalFolder(tool.name) / "cli" / "src" / file, std::ios::binary);
      ASSERT_TRUE(in) << tool.name << " has no " << file;
      copies.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(copies[0], copies[1]) << file << " differs between the tools";
  }
}

}  // namespace
}  // namespace korvani
