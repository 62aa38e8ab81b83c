#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Portals/PortalContract.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/SeedPortalTool.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;

using testing::kSeedTools;

const std::vector<std::string> kSearch = {"search", "--query", "data", "--limit", "5", "--format", "json"};

std::size_t filesIn(const std::filesystem::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::end(it);
       it.increment(error)) {
    ++count;
  }
  return count;
}

// What a board may do wrong on the wire, and the one error each gives. A reply that holds
// on is judged by the tools' wait for a byte, which the tests shorten to half a second (the
// error says which wait ended it); an oversized one by its size alone, so it keeps the
// tools' own wait, which a busy machine serving 50 MB never reaches.
TEST(SeedPortalReplies, OversizedStalledAndSilentRepliesAreNetworkOrReplyErrorsAndNeverCached) {
  ASSERT_TRUE(testing::requireBun());
  const std::string fiftyMegabytes(50u * 1024 * 1024, ' ');
  struct Case {
    const char* what;
    std::string bytes;  // written before the server closes, or holds on when `hold`
    bool hold;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"a 50 MB reply", LoopbackHttpServer::response(200, "{\"jobs\":[],\"data\":[]" + fiftyMegabytes + "}"), false,
       "BAD_REPLY"},
      {"a 50 MB reply of no declared length",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"jobs\":[],\"data\":[]" + fiftyMegabytes + "}", false,
       "BAD_REPLY"},
      {"a body that never ends", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{\"jobs\":[", true,
       "NETWORK_ERROR"},
      {"a server that never answers", "", true, "NETWORK_ERROR"},
  };
  for (const auto& tool : kSeedTools) {
    for (const auto& c : cases) {
      LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Answer answer;
        if (!c.bytes.empty()) answer.bytes = c.bytes;
        answer.hold = c.hold;
        return answer;
      });
      testing::TemporaryFolder folder;
      testing::SeedPortalTool runner(tool.name, tool.baseVariable, folder / "cache");
      if (c.hold) runner.setEnvironment("KORVANI_PORTAL_TIMEOUT_MS", "500");
      const auto output = runner.run(server.base(), kSearch);
      const std::string what = tool.name + ", " + c.what;
      ASSERT_NE(output.exitCode, 0) << what;
      const auto error = PortalError::decode(json::parse(output.standardError));
      EXPECT_EQ(error.code, c.code) << what << ": " << error.error;
      EXPECT_EQ(error.error.back(), '.') << what << ": " << error.error;
      // The wait for a byte ended it, not the run's own deadline of a minute and a half.
      if (c.hold) {
        EXPECT_EQ(error.error.find("ran out of time"), std::string::npos) << what << ": " << error.error;
      }
      EXPECT_EQ(filesIn(runner.cacheFolder()), 0u) << what << ": nothing is cached";
    }
  }
}

// The board's pages are served by number; page 3 never answers.
LoopbackHttpServer::Answer boardSlowAtPageThree(const LoopbackHttpServer::Request& request) {
  for (const std::string page : {"1", "2"}) {
    if (request.line().find("page=" + page + " ") != std::string::npos) {
      const json::Json reply{{"data", {{{"slug", "p" + page},
                                        {"title", "Data Engineer"},
                                        {"company_name", "Acme"},
                                        {"url", "https://www.arbeitnow.com/jobs/p" + page},
                                        {"location", "Berlin"}}}},
                             {"links", {{"next", "https://www.arbeitnow.com/api/job-board-api?page=9"}}}};
      return {LoopbackHttpServer::response(200, reply.dump())};
    }
  }
  return LoopbackHttpServer::Answer::silence();
}

TEST(SeedPortalReplies, ASlowPageAfterTwoFastOnesEndsTheSearchWithThePagesRead) {
  ASSERT_TRUE(testing::requireBun());
  LoopbackHttpServer server(boardSlowAtPageThree);
  testing::TemporaryFolder folder;
  testing::SeedPortalTool runner("arbeitnow-search", "KORVANI_ARBEITNOW_BASE", folder / "cache");
  // The whole search gets two seconds; a request would wait far longer for a byte.
  runner.setEnvironment("KORVANI_PORTAL_DEADLINE_MS", "2000");
  const auto output = runner.run(server.base(), {"search", "--query", "data", "--limit", "50", "--format", "json"});
  ASSERT_EQ(output.exitCode, 0) << output.standardError;
  EXPECT_EQ(testing::resultIds(output), (std::vector<std::string>{"p1", "p2"}));
  const auto meta = json::parse(output.standardOutput)["meta"];
  EXPECT_EQ(meta["page"], 2);
  ASSERT_TRUE(meta.contains("note")) << meta.dump();
  EXPECT_NE(meta["note"].get<std::string>().find("first 2 pages"), std::string::npos) << meta.dump();
  // Said so that the app reads it: the pages not read may hold older postings.
  EXPECT_TRUE(PortalSearchOutput::decode(json::parse(output.standardOutput)).isPartial()) << meta.dump();
  EXPECT_EQ(server.requestLines().size(), 3u);

  // With nothing read yet, running out of time is a network failure.
  LoopbackHttpServer silent([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Answer::silence(); });
  for (const auto& tool : kSeedTools) {
    testing::TemporaryFolder other;
    testing::SeedPortalTool slow(tool.name, tool.baseVariable, other / "cache");
    slow.setEnvironment("KORVANI_PORTAL_DEADLINE_MS", "1000");
    const auto failed = slow.run(silent.base(), kSearch);
    ASSERT_NE(failed.exitCode, 0) << tool.name;
    EXPECT_EQ(PortalError::decode(json::parse(failed.standardError)).code, "NETWORK_ERROR") << tool.name;
  }
}

TEST(SeedPortalReplies, EachRunDeletesStaleCacheEntriesAndKeepsTheFolderBounded) {
  ASSERT_TRUE(testing::requireBun());
  LoopbackHttpServer server(LoopbackHttpServer::response(200, R"({"jobs":[],"data":[],"links":{}})"));
  for (const auto& tool : kSeedTools) {
    testing::TemporaryFolder folder;
    testing::SeedPortalTool runner(tool.name, tool.baseVariable, folder / "cache");
    const auto cache = runner.cacheFolder();
    std::filesystem::create_directories(cache);
    auto write = [&](const std::string& name, std::chrono::hours age) {
      std::ofstream(cache / name) << R"({"jobs":[],"data":[]})";
      std::filesystem::last_write_time(cache / name, std::filesystem::file_time_type::clock::now() - age);
    };
    write("old.json", 72h);
    write("left-over.json.123.tmp", 2h);
    for (int i = 0; i < 250; ++i) write("fresh-" + std::to_string(i) + ".json", 0h);

    const auto output = runner.run(server.base(), kSearch);
    ASSERT_EQ(output.exitCode, 0) << tool.name << ": " << output.standardError;
    EXPECT_FALSE(std::filesystem::exists(cache / "old.json")) << tool.name;
    EXPECT_FALSE(std::filesystem::exists(cache / "left-over.json.123.tmp")) << tool.name;
    // At most 200 entries were kept, and this run's reply joined them.
    EXPECT_LE(filesIn(cache), 201u) << tool.name;
    EXPECT_GE(filesIn(cache), 200u) << tool.name;
  }
}

// A reply kept at a moment the clock has not reached (it was set back since) says nothing of
// how old it is: it is no reply, and the board is asked again.
TEST(SeedPortalReplies, AReplyKeptAheadOfTheClockIsAskedForAgain) {
  ASSERT_TRUE(testing::requireBun());
  LoopbackHttpServer server(LoopbackHttpServer::response(200, R"({"jobs":[],"data":[],"links":{}})"));
  for (const auto& tool : kSeedTools) {
    testing::TemporaryFolder folder;
    testing::SeedPortalTool runner(tool.name, tool.baseVariable, folder / "cache");
    const auto before = server.requestLines().size();
    runner.moveClock(3h);
    ASSERT_EQ(runner.run(server.base(), kSearch).exitCode, 0) << tool.name;
    runner.moveClock(0h);
    const auto output = runner.run(server.base(), kSearch);
    ASSERT_EQ(output.exitCode, 0) << tool.name << ": " << output.standardError;
    EXPECT_EQ(server.requestLines().size() - before, 2u) << tool.name;
    const auto fetched = PortalSearchOutput::decode(json::parse(output.standardOutput)).fetchedAt();
    ASSERT_TRUE(fetched) << output.standardOutput;
    EXPECT_LE(*fetched, std::chrono::system_clock::now()) << tool.name;
  }
}

// A board that asks to wait a moment is waited out and asked again; one that asks to be left
// alone for an hour is asked nothing more, by this run or the next, until then.
TEST(SeedPortalReplies, ABoardAskingToWaitIsWaitedOutOrNotAskedAgainUntilTheTimeItNamed) {
  ASSERT_TRUE(testing::requireBun());
  const std::string reply = R"({"jobs":[],"data":[],"links":{}})";
  for (const auto& tool : kSeedTools) {
    std::mutex mutex;
    int answered = 0;
    LoopbackHttpServer moment([&](const LoopbackHttpServer::Request&) {
      std::lock_guard lock(mutex);
      return LoopbackHttpServer::Answer{answered++ == 0 ? LoopbackHttpServer::response(503, "", "Retry-After: 0\r\n")
                                                        : LoopbackHttpServer::response(200, reply)};
    });
    testing::TemporaryFolder folder;
    testing::SeedPortalTool runner(tool.name, tool.baseVariable, folder / "cache");
    const auto waited = runner.run(moment.base(), kSearch);
    EXPECT_EQ(waited.exitCode, 0) << tool.name << ": " << waited.standardError;
    EXPECT_EQ(moment.requestLines().size(), 2u) << tool.name;

    LoopbackHttpServer hour(LoopbackHttpServer::response(429, "slow down", "Retry-After: 3600\r\n"));
    testing::TemporaryFolder other;
    testing::SeedPortalTool later(tool.name, tool.baseVariable, other / "cache");
    for (const auto& arguments : std::vector<std::vector<std::string>>{kSearch, {"detail", "77", "--format", "json"}}) {
      const auto output = later.run(hour.base(), arguments);
      ASSERT_NE(output.exitCode, 0) << tool.name << " " << arguments[0];
      EXPECT_EQ(PortalError::decode(json::parse(output.standardError)).code, "RATE_LIMITED") << tool.name;
    }
    EXPECT_EQ(hour.requestLines().size(), 1u) << tool.name << ": the board was asked again within its hour";
  }
}

// The moments (milliseconds since 1970, by the tool's clock) at which a tool started its
// requests, as it logs them when asked to.
std::vector<std::int64_t> requestStarts(const std::filesystem::path& log) {
  std::vector<std::int64_t> starts;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) starts.push_back(json::parse(line)["sent"].get<std::int64_t>());
  return starts;
}

// Requests to a board start at least a second apart (the tests' own spacing here), within one
// run of a tool and from one run to the next. What the tool controls is when it starts a
// request, which it logs; when the request reaches the board depends on the machine's load.
TEST(SeedPortalReplies, RequestsToABoardStartASpacingApartWithinARunAndAcrossRuns) {
  ASSERT_TRUE(testing::requireBun());
  struct Case {
    testing::SeedTool tool;
    std::string spacing;  // empty: the tool's own
    std::int64_t least;   // milliseconds
    std::vector<std::vector<std::string>> runs;
  };
  const std::vector<Case> cases = {
      // Three pages of one search.
      {testing::kSeedTools[0], "500", 500, {{"search", "--query", "data", "--limit", "50", "--format", "json"}}},
      // A search, then a detail read of a job the search did not list.
      {testing::kSeedTools[1], "500", 500, {kSearch, {"detail", "77", "--format", "json"}}},
      {testing::kSeedTools[1], "", 1000, {kSearch, {"detail", "77", "--format", "json"}}},
  };
  for (const auto& c : cases) {
    const std::string what = c.tool.name + " with a spacing of " + (c.spacing.empty() ? "its own" : c.spacing);
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request& request) {
      const std::string line = request.line();
      for (const std::string page : {"1", "2"}) {
        if (line.find("page=" + page + " ") != std::string::npos) {
          const json::Json reply{{"data", {{{"slug", "p" + page},
                                            {"title", "Chef"},
                                            {"company_name", "Acme"},
                                            {"url", "https://www.arbeitnow.com/jobs/p" + page}}}},
                                 {"links", {{"next", "https://www.arbeitnow.com/api/job-board-api?page=9"}}}};
          return LoopbackHttpServer::Answer{LoopbackHttpServer::response(200, reply.dump())};
        }
      }
      return LoopbackHttpServer::Answer{LoopbackHttpServer::response(200, R"({"jobs":[],"data":[],"links":{}})")};
    });
    testing::TemporaryFolder folder;
    testing::SeedPortalTool runner(c.tool.name, c.tool.baseVariable, folder / "cache");
    runner.setEnvironment("KORVANI_PORTAL_SPACING_MS", c.spacing);
    runner.setEnvironment("KORVANI_PORTAL_REQUEST_LOG", (folder / "requests.log").string());
    for (const auto& arguments : c.runs) runner.run(server.base(), arguments);
    const auto started = requestStarts(folder / "requests.log");
    ASSERT_GE(started.size(), 2u) << what;
    EXPECT_EQ(started.size(), server.requestLines().size()) << what << ": every request is logged";
    for (std::size_t i = 1; i < started.size(); ++i) {
      EXPECT_GE(started[i] - started[i - 1], c.least) << what << ": request " << i + 1;
    }
  }
}

// A board's wait is honoured up to a day: a longer one, a date past any calendar, or one that
// cannot be read is taken as a day, never as an error of the tool's own, and neither this
// rest nor one an earlier version of the tool kept outlasts it.
TEST(SeedPortalReplies, ABoardsWaitIsHonouredForADayAtMost) {
  ASSERT_TRUE(testing::requireBun());
  struct Case {
    const char* what;
    std::string refusal;  // the board's first answer; empty: none, the rest is in the file
    std::string restFile;  // what the tool's rest file holds before the first run
  };
  const std::vector<Case> cases = {
      {"a wait of 68 years", LoopbackHttpServer::response(429, "slow down", "Retry-After: 2147483647\r\n"), ""},
      {"a date in the year 9999",
       LoopbackHttpServer::response(503, "<html>busy</html>", "Retry-After: Fri, 31 Dec 9999 23:59:59 GMT\r\n"), ""},
      {"more seconds than a date holds",
       LoopbackHttpServer::response(429, "slow down", "Retry-After: 99999999999999999999\r\n"), ""},
      {"a wait that cannot be read", LoopbackHttpServer::response(503, "<html>busy</html>", "Retry-After: soon\r\n"),
       ""},
      {"a negative wait", LoopbackHttpServer::response(429, "slow down", "Retry-After: -5\r\n"), ""},
      // Kept by an earlier version, which bounded nothing: until 2095.
      {"a rest kept until 2095", "", R"({"sent":1700000000000,"notBefore":3944000000000})"},
  };
  const std::string reply = R"({"jobs":[],"data":[],"links":{}})";
  for (const auto& tool : kSeedTools) {
    for (const auto& c : cases) {
      const std::string what = tool.name + ", " + c.what;
      std::mutex mutex;
      int asked = 0;
      LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
        std::lock_guard lock(mutex);
        const bool refuse = asked++ == 0 && !c.refusal.empty();
        return LoopbackHttpServer::Answer{refuse ? c.refusal : LoopbackHttpServer::response(200, reply)};
      });
      const auto requests = [&] {
        std::lock_guard lock(mutex);
        return asked;
      };
      testing::TemporaryFolder folder;
      testing::SeedPortalTool runner(tool.name, tool.baseVariable, folder / "cache");
      if (!c.restFile.empty()) {
        const auto notes = runner.cacheFolder().string() + ".notes";
        std::filesystem::create_directories(notes);
        std::ofstream(std::filesystem::path(notes) / "pace") << c.restFile;
      }

      // Resting now, and still in an hour less than a day.
      for (const auto later : {0h, 23h}) {
        runner.moveClock(later);
        const auto before = requests();
        const auto output = runner.run(server.base(), kSearch);
        ASSERT_NE(output.exitCode, 0) << what << ", " << later.count() << " h later";
        const auto error = PortalError::decode(json::parse(output.standardError));
        EXPECT_EQ(error.code, "RATE_LIMITED") << what << ": " << error.error;
        EXPECT_EQ(error.error.back(), '.') << what << ": " << error.error;
        // Asked once, for the first refusal; never while resting.
        EXPECT_EQ(requests(), before + (later == 0h && !c.refusal.empty() ? 1 : 0)) << what << ", " << later.count()
                                                                                    << " h later";
      }
      // A day and a minute on, the board is asked again.
      runner.moveClock(24h + 1min);
      const auto before = requests();
      const auto output = runner.run(server.base(), kSearch);
      EXPECT_EQ(output.exitCode, 0) << what << ": " << output.standardError;
      EXPECT_EQ(requests(), before + 1) << what;
    }
  }
}

}  // namespace
}  // namespace korvani
