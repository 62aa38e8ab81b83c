// The official MCP SDK's own clients, unmodified, against the built app and the built bridge
// as processes: over HTTP straight to the app's loopback endpoint, and over stdio through
// korvani-mcp. The SDK (pinned, for tests only) is installed by scripts/setup.sh --tests; the client
// is Tests/Support/mcp-sdk-client.mjs, run on the project's bun.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Korvani/Services/MCP/MCPHttp.h"
#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Runtime/CommandRunner.h"
#include "Support/BuiltPrograms.h"
#include "Support/AppProcess.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/TemporaryFolder.h"
#include "korvani-mcp/Bridge.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

constexpr const char* token = "official-client-token";

fs::path bun() { return testing::projectBunFolder() / "bun"; }
fs::path sdk() { return fs::path(KORVANI_TOOLS_DIR) / "mcp-sdk" / "node_modules" / "@modelcontextprotocol" / "sdk"; }
fs::path clientScript() { return fs::path(KORVANI_SOURCE_DIR) / "Tests" / "Support" / "mcp-sdk-client.mjs"; }
using korvani::testing::bridgeProgram;

// The app as a desktop session starts it, with the endpoint switched on, on a free port of the
// test's own and with the token in its environment (the test run's keyring is shared by tests
// that replace the keychain's token).
class MCPOfficialClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(bun())) << "bun is missing from " << bun().parent_path().string()
                                   << ": run scripts/setup.sh, which installs it.";
    ASSERT_TRUE(fs::exists(sdk() / "package.json"))
        << "The official MCP SDK is not installed at " << sdk().string()
        << "; run scripts/test.sh (or scripts/setup.sh --tests), which installs it for the tests.";
    ASSERT_TRUE(fs::exists(bridgeProgram())) << bridgeProgram().string() << " is not built.";

    app = std::make_unique<testing::AppProcess>(folder / "user");
    port = testing::closedLoopbackPort();
    app->variables["KORVANI_MCP_PORT"] = std::to_string(port);
    app->variables[std::string(bridge::tokenVariable)] = token;
    // The update check goes nowhere.
    app->variables["KORVANI_FEED"] = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()) + "/feed";
    fs::create_directories(folder / "user" / "config" / "Korvani");
    std::ofstream(folder / "user" / "config" / "Korvani" / "Korvani.conf") << "[General]\nmcpEnabled=true\n";

    running = app->launch(KORVANI_APP_PROGRAM, {});
    ASSERT_TRUE(running->started()) << "cannot start " << KORVANI_APP_PROGRAM;
    ASSERT_TRUE(running->waitForLoopbackPort(port, 60s))
        << "the app did not open its endpoint on 127.0.0.1:" << port << "; it wrote:\n" << running->output();
  }

  void TearDown() override {
    if (running) running->stop();
  }

  // Runs the client with `arguments` after the SDK's folder; its one line of JSON.
  Json client(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{clientScript().string(), sdk().string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    auto environment = app->variables;
    environment.erase(std::string(bridge::tokenVariable));  // the client hands the bridge its own
    const auto output = CommandRunner::runBlocking(bun().string(), words, environment, folder.path(), 60, {});
    const Json reply = Json::parse(output.standardOutput, nullptr, false);
    EXPECT_FALSE(reply.is_discarded()) << "the client wrote no JSON line:\n"
                                       << output.standardOutput << "\n--- stderr ---\n"
                                       << output.standardError;
    return reply.is_discarded() ? Json::object() : reply;
  }

  testing::TemporaryFolder folder;
  std::unique_ptr<testing::AppProcess> app;
  std::unique_ptr<testing::LaunchedProgram> running;
  std::uint16_t port = 0;
};

TEST_F(MCPOfficialClientTest, ConnectsListsCallsAndPingsOverHttpAndThroughTheBridge) {
  const std::string portText = std::to_string(port);
  const struct {
    const char* what;
    std::vector<std::string> arguments;
  } cases[] = {
      {"Streamable HTTP to 127.0.0.1", {"http", "http://127.0.0.1:" + portText + "/mcp", token}},
      // The Host check takes a loopback name with its port.
      {"Streamable HTTP to localhost", {"http", "http://localhost:" + portText + "/mcp", token}},
      {"stdio through the bridge", {"stdio", bridgeProgram().string(), portText, token}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Json session = client(c.arguments);
    ASSERT_FALSE(session.contains("failed")) << session.dump();
    EXPECT_EQ(session["server"]["name"], "korvani");
    EXPECT_EQ(session["capabilities"], Json::parse(R"({"tools":{"listChanged":false}})"));
    EXPECT_EQ(session["hasInstructions"], true);
    const Json& tools = session["tools"];
    ASSERT_EQ(tools.size(), 12u) << tools.dump();
    EXPECT_EQ(tools[0], "get_setup_status");
    EXPECT_EQ(tools[11], "update_profile");

    // An empty store: nothing set up yet, and no search.
    const Json& setup = session["setup"];
    EXPECT_FALSE(setup.value("isError", false)) << setup.dump();
    ASSERT_EQ(setup["content"].size(), 1u) << setup.dump();
    const Json status = Json::parse(setup["content"][0].value("text", ""), nullptr, false);
    EXPECT_EQ(status["finishedSteps"], 0) << setup.dump();
    EXPECT_EQ(status["totalSteps"], 3) << setup.dump();
    EXPECT_EQ(session["searches"], Json::parse(R"({"content":[{"type":"text","text":"[]"}]})"));

    EXPECT_EQ(session["pong"], Json::object());
    // The SDK asks for an event stream after connecting; the endpoint's 405 is the answer
    // it takes for "none", so nothing is reported.
    EXPECT_EQ(session["background"], Json::array());
  }
  EXPECT_TRUE(running->running()) << running->output();
}

TEST_F(MCPOfficialClientTest, AWrongTokenFailsTheConnectionWithTheAppsSentence) {
  const std::string portText = std::to_string(port);
  const struct {
    const char* what;
    std::vector<std::string> arguments;
  } cases[] = {
      {"Streamable HTTP", {"http", "http://127.0.0.1:" + portText + "/mcp", "not-the-token"}},
      {"stdio through the bridge", {"stdio", bridgeProgram().string(), portText, "not-the-token"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Json session = client(c.arguments);
    EXPECT_EQ(session.value("failed", ""), "connect") << session.dump();
    EXPECT_NE(session.value("error", "").find(MCPToken::refusal()), std::string::npos) << session.dump();
  }
}

}  // namespace
}  // namespace korvani
