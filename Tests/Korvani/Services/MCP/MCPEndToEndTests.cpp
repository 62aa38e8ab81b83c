// The whole MCP path as an AI client meets it: the built korvani-mcp program, started as a
// child with JSON-RPC lines on its standard input, talking over loopback to the app's real
// listener, MCP service and app data source on a temporary store.

#include "Support/BuiltPrograms.h"
#include "Support/MemoryKeychain.h"
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Support/AppModelFixture.h"
#include "Support/LoopbackHttpServer.h"
#include "Korvani/Services/MCP/MCPAppSource.h"
#include "Korvani/Services/MCP/MCPHttp.h"
#include "Korvani/Services/MCP/MCPListener.h"
#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/MCP/KeychainItem.h"
#include "KorvaniKit/MCP/MCPEndpoint.h"
#include "KorvaniKit/MCP/MCPKeychain.h"
#include "korvani-mcp/Bridge.h"

using namespace korvani;
using namespace korvani::testing;
using namespace std::chrono_literals;
using json::Json;

namespace {

constexpr const char* token = "end-to-end-token";

using korvani::testing::bridgeProgram;

struct BridgeRun {
  int exitStatus = -1;
  std::vector<std::string> lines;
  std::string error;  // set when the program could not be run
};

// Runs the bridge with `input` on its standard input and the token and the test's port in
// its environment (and nothing else of ours: no proxy settings, no keychain fallback), and
// collects what it writes; with `closeOutput` nobody reads it. The test's thread keeps the
// Qt event loop turning meanwhile, since the listener answers on it; a bridge that has not
// ended within 10 s is killed.
BridgeRun runBridge(const std::string& input, const std::string& bridgeToken, std::uint16_t port,
                    bool closeOutput = false) {
  auto pid = std::make_shared<std::atomic<pid_t>>(0);
  const std::string program = bridgeProgram().string();
  auto work = [program, input, bridgeToken, port, closeOutput, pid]() -> BridgeRun {
    BridgeRun run;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return {-1, {}, "pipe failed"};
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return {-1, {}, "pipe failed"};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string home = "HOME=" + std::string(std::getenv("HOME") ? std::getenv("HOME") : "/nonexistent");
    const std::string tokenSetting = std::string(bridge::tokenVariable) + "=" + bridgeToken;
    const std::string portSetting = "KORVANI_MCP_PORT=" + std::to_string(port);
    std::vector<std::string> environment = {home, tokenSetting, portSetting, "LANG=C.UTF-8"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string argv0 = program;
    char* argv[] = {argv0.data(), nullptr};
    // The bridge starts with SIGPIPE at its default, as under an AI client, not ignored as
    // in this test program.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(in[1]);
      ::close(out[0]);
      return {-1, {}, "cannot start " + program + ": " + std::strerror(spawned)};
    }
    *pid = child;
    if (closeOutput) {
      ::close(out[0]);
      out[0] = -1;
    }
    std::size_t written = 0;
    while (written < input.size()) {
      const ssize_t count = ::write(in[1], input.data() + written, input.size() - written);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      written += static_cast<std::size_t>(count);
    }
    ::close(in[1]);
    std::string output;
    char buffer[4096];
    while (out[0] >= 0) {
      const ssize_t count = ::read(out[0], buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      output.append(buffer, static_cast<std::size_t>(count));
    }
    if (out[0] >= 0) ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    if (!output.empty() && output.back() != '\n') run.error = "the last reply has no line feed";
    return run;
  };
  auto future = std::async(std::launch::async, std::move(work));
  if (!spinUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 10s)) {
    if (const pid_t child = pid->load()) ::kill(child, SIGKILL);
    BridgeRun late = future.get();
    late.error = "the bridge did not end within 10 s";
    return late;
  }
  return future.get();
}

std::string lines(std::initializer_list<const char*> requests) {
  std::string text;
  for (const char* request : requests) text += std::string(request) + "\n";
  return text;
}

class MCPEndToEndTest : public AppModelFixture {
 protected:
  void SetUp() override {
    AppModelFixture::SetUp();
    // A bridge whose write end we hold open would otherwise end this program on its exit.
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(std::filesystem::exists(bridgeProgram())) << bridgeProgram() << " is not built";

    source = MCPAppSource::make(*model, outside.clients());
    MCPListenerOptions options;
    options.version = "7.1-test";
    AppModel* app = model.get();
    options.admitsWork = [app] { return app->runCoordinator().lifecycle() == RunCoordinator::Lifecycle::running; };
    std::weak_ptr<MCPAppSource> weak = source;
    options.drainRequests = [weak](std::function<void()> done) {
      if (auto alive = weak.lock()) {
        alive->drainRequests(std::move(done));
      } else {
        done();
      }
    };
    options.token = std::make_shared<MCPToken>(std::make_shared<MCPKeychain>(std::make_shared<MemoryKeychain>()),
                                               [] { return std::optional<std::string>(token); });
    // A free port of the test's own; the bridge is sent there through KORVANI_MCP_PORT.
    port = korvani::testing::closedLoopbackPort();
    listener = std::make_unique<MCPListener>(source, port, std::move(options));
    listener->start();
    ASSERT_TRUE(spinUntil([&] { return listener->state().kind() != MCPListener::State::Kind::stopped; }, 10s))
        << "the listener did not start";
    ASSERT_EQ(listener->state(), MCPListener::State::running(port))
        << "the listener could not open the free port " << port << ": " << listener->state().summary();
  }

  void TearDown() override {
    if (listener) {
      bool done = false;
      listener->shutdown([&] { done = true; });
      EXPECT_TRUE(spinUntil([&] { return done; }, 10s)) << "the listener did not shut down";
      listener.reset();
    }
    if (source) {
      spinUntil([&] { return source->requestCount() == 0; });
      source.reset();
    }
    AppModelFixture::TearDown();
  }

  std::shared_ptr<MCPAppSource> source;
  std::unique_ptr<MCPListener> listener;
  std::uint16_t port = 0;
};

// The bridge's own error reply to request `id`.
Json bridgeError(const Json& id, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"error", {{"code", bridge::errorCode}, {"message", message}}}, {"id", id}};
}

TEST_F(MCPEndToEndTest, AClientSessionThroughTheBuiltBridge) {
  const BridgeRun run = runBridge(
      lines({R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})",
             R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
             R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
             R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_setup_status","arguments":{}}})"}),
      token, port);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exitStatus, 0);
  ASSERT_EQ(run.lines.size(), 3u) << "the notification is answered with nothing, not even a line";

  const Json initialized = Json::parse(run.lines[0]);
  EXPECT_EQ(initialized["id"], 1);
  EXPECT_EQ(initialized["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(initialized["result"]["serverInfo"], Json::parse(R"({"name":"korvani","version":"7.1-test"})"));

  const Json listed = Json::parse(run.lines[1]);
  EXPECT_EQ(listed["id"], 2);
  const Json& tools = listed["result"]["tools"];
  ASSERT_TRUE(tools.is_array()) << run.lines[1];
  EXPECT_EQ(tools.size(), 12u);
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "get_setup_status"), names.end());

  // An empty store: nothing set up, and the AI comes first.
  EXPECT_EQ(Json::parse(run.lines[2]),
            Json::parse(R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":)"
                        R"("{\"blocker\":\"the AI has not been tested yet \u2014 open Settings and test it\",)"
                        R"(\"blockingStep\":\"AI\",\"finishedSteps\":0,\"isReady\":false,\"totalSteps\":3}"}]}})"));
}

TEST_F(MCPEndToEndTest, AWrongTokenIsRefusedAsAJSONRPCError) {
  const BridgeRun run = runBridge(lines({R"({"jsonrpc":"2.0","id":"a","method":"tools/list"})"}), "not-the-token", port);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exitStatus, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(Json::parse(run.lines[0]),
            bridgeError("a", "Korvani refused the request (HTTP status 401): " + MCPToken::refusal()));
  EXPECT_EQ(listener->connectedClients(), 0);
}

TEST_F(MCPEndToEndTest, WithTheAppClosedTheBridgeSaysToOpenIt) {
  listener->stop();
  ASSERT_EQ(listener->state(), MCPListener::State::stopped());
  const BridgeRun run = runBridge(lines({R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})",
                                         R"({"jsonrpc":"2.0","id":5,"method":"ping"})"}),
                                  token, port);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exitStatus, 0);
  const std::string notRunning =
      "Korvani is not running. Open Korvani and try again \u2014 there is no background service.";
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(Json::parse(run.lines[0]), bridgeError(4, notRunning));
  EXPECT_EQ(Json::parse(run.lines[1]), bridgeError(5, notRunning));
}

// A client that stops reading while requests are still coming: the bridge ends with status
// 0 once a reply cannot be written, not killed by SIGPIPE.
TEST_F(MCPEndToEndTest, TheBridgeEndsQuietlyWhenItsClientStopsReading) {
  const BridgeRun run = runBridge(lines({R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                                         R"({"jsonrpc":"2.0","id":2,"method":"ping"})",
                                         R"({"jsonrpc":"2.0","id":3,"method":"ping"})"}),
                                  token, port, /*closeOutput=*/true);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exitStatus, 0) << "128 + 13 is SIGPIPE";
}

// The real endpoint's refusals reach an AI client as errors, never as silence, and its own
// JSON-RPC errors as it sent them: here a batch longer than the endpoint takes and a message
// nested too deep (both with a null id, as neither the app nor the bridge reads one there).
TEST_F(MCPEndToEndTest, RefusalsReachTheClientAsErrorsForItsId) {
  std::string batch = "[";
  for (int i = 0; i < 101; ++i) batch += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  batch += "]";
  const BridgeRun run = runBridge(batch + "\n" + R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"x","arguments":)" +
                                      std::string(70, '[') + std::string(70, ']') + "}}\n",
                                  token, port);
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0],
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a batch holds at most 100 messages."}})");
  EXPECT_EQ(run.lines[1],
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: the message nests deeper than 64 levels."}})");
}

}  // namespace
