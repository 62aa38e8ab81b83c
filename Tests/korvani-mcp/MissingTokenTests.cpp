// A bridge that has no token says why: on standard error once, and in the error its
// client gets when the app refuses a request sent without one.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/MCP/MCPKeychain.h"
#include "Support/BuiltPrograms.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/MemoryKeychain.h"
#include "Support/TemporaryFolder.h"
#include "korvani-mcp/Bridge.h"
#include "korvani-mcp/TokenSource.h"

namespace korvani::bridge {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpServer;

// The app's answer to a request without a token.
LoopbackHttpServer::Answer refusal() {
  return {LoopbackHttpServer::response(401, "Bad or missing credentials.", "Content-Type: text/plain\r\n")};
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A keychain whose every read fails, as one whose module or keyring cannot be reached.
class UnreachableKeychain final : public Keychain {
 public:
  explicit UnreachableKeychain(Failure::Kind kind = Failure::Kind::unavailable) : kind_(kind) {}
  std::optional<std::string> readGenericPassword(std::string_view, std::string_view) override {
    throw Failure(kind_, kind_ == Failure::Kind::locked ? "The keyring is locked, and Korvani does not unlock it."
                                                        : "The keyring is locked.");
  }
  void writeGenericPassword(std::string_view, std::string_view, std::string_view) override {}
  void deleteGenericPassword(std::string_view, std::string_view) override {}

 private:
  Failure::Kind kind_;
};

TEST(MissingToken, TheWatchedKeychainKeepsTheCauseOfItsLastReadOnly) {
  auto failing = std::make_shared<WatchedKeychain>(std::make_shared<UnreachableKeychain>());
  EXPECT_EQ(MCPKeychain(failing).read(tokenAccount), std::nullopt);
  EXPECT_EQ(failing->lastFailure(), "The keyring is locked.");
  EXPECT_EQ(missingTokenCause(failing->lastFailure()),
            "korvani-mcp could not read its token from the keyring: The keyring is locked.");

  // A locked keyring is named as such, never taken for one that holds no token.
  auto locked = std::make_shared<WatchedKeychain>(std::make_shared<UnreachableKeychain>(Keychain::Failure::Kind::locked));
  EXPECT_EQ(MCPKeychain(locked).read(tokenAccount), std::nullopt);
  EXPECT_EQ(missingTokenCause(locked->lastFailure()),
            "korvani-mcp could not read its token from the keyring: the keyring is locked; unlock it, then try again, "
            "or set KORVANI_MCP_TOKEN.");

  auto empty = std::make_shared<WatchedKeychain>(std::make_shared<testing::MemoryKeychain>());
  EXPECT_EQ(MCPKeychain(empty).read(tokenAccount), std::nullopt);
  EXPECT_EQ(empty->lastFailure(), std::nullopt);
  EXPECT_EQ(missingTokenCause(std::nullopt),
            "the keyring holds no Korvani token. Open Korvani once so that it makes one, or set KORVANI_MCP_TOKEN.");
}

TEST(MissingToken, ARefusalOfARequestSentWithoutATokenNamesTheCause) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request&) { return refusal(); });
  const std::string line = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})";
  Bridge::Settings settings{endpointURL(server.port()), std::nullopt, 300};
  settings.missingToken = [] { return missingTokenCause("The keyring is locked."); };
  const auto reply = Bridge(settings).forward(line);
  ASSERT_TRUE(reply);
  const auto error = json::Json::parse(*reply);
  EXPECT_EQ(error["id"], 7);
  EXPECT_EQ(error["error"]["message"],
            "Korvani refused the request because it carried no token: korvani-mcp could not read its token from the "
            "keyring: The keyring is locked.");
  // A notification still gets nothing.
  EXPECT_EQ(Bridge(settings).forward(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), std::nullopt);

  // A request that carried a token was refused for that token, not for a missing one.
  settings.token = "stale";
  const auto refused = Bridge(settings).forward(line);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->find("carried no token"), std::string::npos) << *refused;
}

using korvani::testing::bridgeProgram;

TEST(MissingToken, ABridgeCopiedAwayFromItsInstallSaysWhyItHasNoToken) {
  ASSERT_TRUE(fs::exists(bridgeProgram())) << bridgeProgram() << " is not built";
  // Copied out of its tree, the bridge finds no keychain module beside it.
  testing::TemporaryFolder folder;
  fs::create_directories(folder / "elsewhere");
  const fs::path copy = folder / "elsewhere" / "korvani-mcp";
  fs::copy_file(bridgeProgram(), copy);
  LoopbackHttpServer server([](const LoopbackHttpServer::Request&) { return refusal(); });
  std::ofstream(folder / "input.jsonl") << R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})" "\n";

  const std::string command = "env -u " + std::string(tokenVariable) + " KORVANI_MCP_PORT=" +
                              std::to_string(server.port()) + " '" + copy.string() + "' < '" +
                              (folder / "input.jsonl").string() + "' 2> '" + (folder / "errors").string() + "'";
  FILE* bridge = ::popen(command.c_str(), "r");
  ASSERT_NE(bridge, nullptr);
  std::string output;
  char buffer[4096];
  while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, bridge)) output.append(buffer, count);
  EXPECT_EQ(::pclose(bridge), 0);

  // One sentence on standard error, naming the module it could not load.
  const std::string errors = readFile(folder / "errors");
  EXPECT_EQ(errors.rfind("korvani-mcp could not read its token from the keyring: ", 0), 0u) << errors;
  EXPECT_NE(errors.find("korvani-keychain.so"), std::string::npos) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;

  ASSERT_FALSE(output.empty());
  const auto error = json::Json::parse(output);
  EXPECT_EQ(error["id"], 7);
  const std::string message = error["error"]["message"];
  EXPECT_EQ(message.rfind("Korvani refused the request because it carried no token: korvani-mcp could not read its "
                          "token from the keyring: ",
                          0),
            0u)
      << message;
  EXPECT_EQ(message.find("Bad or missing credentials"), std::string::npos) << message;
}

}  // namespace
}  // namespace korvani::bridge
