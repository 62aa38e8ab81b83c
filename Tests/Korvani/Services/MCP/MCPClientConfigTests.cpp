/*
 * Checks how the bridge program is registered with AI clients, either by merging an entry into a
 * client's JSON configuration file or by running the client's own command. The first tests call
 * install on a configuration built over a temporary folder and compare the file's text before and
 * after. The next ones pin the list that mcpclients::targets returns, whose order later tests rely
 * on when they index it, and the lookup of the bridge's path. The fixture tests then pass those
 * targets to registerBridge, with fake command-line tools and a home folder of their own. In
 * registerBridge's results, nullopt means nothing went wrong and a string is the message to show.
 */
#include "Korvani/Services/MCP/MCPClientConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Korvani/Services/MCP/MCPListener.h"
#include "Korvani/Services/Agents/Shell.h"
#include "Support/FakeAgent.h"
#include "Support/SavedVariable.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::FakeAgent;

std::string readFile(const fs::path& file) { return FakeAgent::read(file); }

// Makes the missing parent folders first, so a test can name a file at any depth without preparing
// the path.
void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  FakeAgent::write(file, text);
}

using testing::SavedVariable;

const Json entry = {{"command", "/opt/korvani/korvani-mcp"}};

// Install puts the entry under the root key and then under the name it is given, so here it ends
// up at mcpServers, korvani.
MCPClientConfig configAt(const fs::path& path) { return MCPClientConfig{path, "mcpServers", entry}; }

// ---------------------------------------------------------------------------------------
// Merging into a configuration file

TEST(MCPClientConfigTests, InstallWritesTheEntryAndKeepsEverythingElse) {
  testing::TemporaryFolder folder;
  const struct {
    const char* what;
    std::optional<std::string> before;  // none: no file
    // The whole document expected afterwards, not just the new entry, so a lost or altered
    // neighbour fails the comparison too. A root key that holds a string or an array is replaced
    // by an object, while its sibling keys stay.
    Json after;
  } cases[] = {
      {"no file", std::nullopt, {{"mcpServers", {{"korvani", entry}}}}},
      {"an empty file", "", {{"mcpServers", {{"korvani", entry}}}}},
      {"other servers and keys",
       R"({"theme":"dark","mcpServers":{"other":{"command":"x","args":["a/b"]},"korvani":{"command":"old"}},"n":1.5})",
       {{"theme", "dark"},
        {"n", 1.5},
        {"mcpServers", {{"other", {{"command", "x"}, {"args", {"a/b"}}}}, {"korvani", entry}}}}},
      {"a root key holding a string", R"({"mcpServers":"oops","keep":true})",
       {{"keep", true}, {"mcpServers", {{"korvani", entry}}}}},
      {"a root key holding an array", R"({"mcpServers":[1,2]})", {{"mcpServers", {{"korvani", entry}}}}},
  };
  for (const auto& c : cases) {
    // Each case has a folder of its own. In the first case nothing has created that folder, so
    // install must make the missing parents as well as the file.
    const fs::path file = folder / c.what / "deeper" / "config.json";
    if (c.before) writeFile(file, *c.before);
    configAt(file).install("korvani");
    const std::string written = readFile(file);
    EXPECT_EQ(Json::parse(written), c.after) << c.what;
    // Parsing hides layout and key order, so the text is compared as well. In the third case the
    // keys arrive as theme, mcpServers, n and must be written as mcpServers, n, theme.
    EXPECT_EQ(written, c.after.dump(2)) << c.what << ": pretty-printed with sorted keys";
    // JSON allows a slash to be written with a backslash before it, and both forms parse to the
    // same value. Only a search of the raw text shows that paths stay readable.
    EXPECT_EQ(written.find("\\/"), std::string::npos) << c.what;

    // The second run finds the entry already there and must replace it with itself, leaving the
    // same bytes and no duplicate.
    configAt(file).install("korvani");
    EXPECT_EQ(readFile(file), written) << c.what << ": installing twice changes nothing";
  }
}

TEST(MCPClientConfigTests, PresenceFollowsTheFileOrItsFolder) {
  testing::TemporaryFolder folder;
  const fs::path file = folder / "client" / "mcp.json";
  EXPECT_FALSE(configAt(file).isPresent());
  // The folder is made on its own before the file, because writeFile would create both at once and
  // the folder-only state would never be seen.
  fs::create_directories(folder / "client");
  EXPECT_TRUE(configAt(file).isPresent()) << "the client's folder is enough";
  writeFile(file, "{}");
  EXPECT_TRUE(configAt(file).isPresent());
}

TEST(MCPClientConfigTests, FailuresLeaveTheFileUnchanged) {
  testing::TemporaryFolder folder;
  const struct {
    const char* what;
    // Blanks alone are refused as invalid JSON, unlike a file of zero bytes, which install treats
    // as if there were no file.
    std::string content;
    MCPClientConfig::Failure::Kind kind;
    std::string message;
  } cases[] = {
      {"not json", "{\"mcpServers\": {", MCPClientConfig::Failure::Kind::unreadable,
       "Its config file could not be read, so nothing was changed: it is not valid JSON"},
      {"blanks only", " \n\n ", MCPClientConfig::Failure::Kind::unreadable,
       "Its config file could not be read, so nothing was changed: it is not valid JSON"},
      {"an array", "[{\"a\":1}]", MCPClientConfig::Failure::Kind::notAnObject,
       "Its config file is not a JSON object, so nothing was changed."},
      {"a string", "\"text\"", MCPClientConfig::Failure::Kind::notAnObject,
       "Its config file is not a JSON object, so nothing was changed."},
  };
  for (const auto& c : cases) {
    const fs::path file = folder / (std::string(c.what) + ".json");
    writeFile(file, c.content);
    try {
      configAt(file).install("korvani");
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const MCPClientConfig::Failure& failure) {
      EXPECT_EQ(failure.kind(), c.kind) << c.what;
      EXPECT_STREQ(failure.what(), c.message.c_str()) << c.what;
    }
    // Runs whether or not install threw, as ADD_FAILURE only records a failure and lets the test
    // go on.
    EXPECT_EQ(readFile(file), c.content) << c.what;
  }

  // A folder where the file should be cannot be read.
  fs::create_directories(folder / "folder.json");
  try {
    configAt(folder / "folder.json").install("korvani");
    ADD_FAILURE() << "no failure for a folder";
  } catch (const MCPClientConfig::Failure& failure) {
    EXPECT_EQ(failure.kind(), MCPClientConfig::Failure::Kind::unreadable);
    // Only the start of the message is fixed here. Searching backwards from position 0 can match
    // nowhere but at index 0, so a result of 0 means the text begins with this sentence.
    EXPECT_EQ(std::string(failure.what()).rfind("Its config file could not be read, so nothing was changed: ", 0), 0u);
  }

  if (::geteuid() != 0) {  // permissions do not stop the superuser
    fs::create_directories(folder / "locked");
    writeFile(folder / "locked" / "mcp.json", "{}");
    // Without write permission the folder can still be entered and its file read, so install gets
    // past reading and fails only when writing. The file's own mode is left alone: what is denied
    // is creating or replacing an entry in the folder.
    fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    try {
      configAt(folder / "locked" / "mcp.json").install("korvani");
      ADD_FAILURE() << "no failure for a locked folder";
    } catch (const MCPClientConfig::Failure& failure) {
      EXPECT_EQ(failure.kind(), MCPClientConfig::Failure::Kind::couldNotWrite);
      EXPECT_STREQ(failure.what(), "Its config file could not be written: Permission denied");
    }
    // Write permission has to come back before the temporary folder goes, since entries cannot be
    // deleted from a folder that denies writing.
    fs::permissions(folder / "locked", fs::perms::owner_all);
    EXPECT_EQ(readFile(folder / "locked" / "mcp.json"), "{}");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "locked"), fs::directory_iterator()), 1)
        << "no temporary file left behind";
  }
}

TEST(MCPClientConfigTests, KeepsTheFileModeAndWritesThroughALink) {
  testing::TemporaryFolder folder;
  const fs::path real = folder / "dotfiles" / "settings.json";
  writeFile(real, R"({"private":"yes"})");
  // Owner-only access differs from the usual mode of a new file, so a replacement file that did
  // not take over the old mode would show up in the last check.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path link = folder / ".gemini" / "settings.json";
  fs::create_directories(link.parent_path());
  // A relative link target is resolved from the folder that holds the link, here .gemini, and not
  // from the working directory.
  fs::create_symlink("../dotfiles/settings.json", link);

  configAt(link).install("korvani");
  // Renaming a new file onto the link's path would put a regular file in its place and leave the
  // real settings untouched, so the write has to reach the file the link points to.
  EXPECT_TRUE(fs::is_symlink(link)) << "the user's link survives";
  EXPECT_EQ(Json::parse(readFile(real))["private"], "yes");
  EXPECT_EQ(Json::parse(readFile(real))["mcpServers"]["korvani"], entry);
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// ---------------------------------------------------------------------------------------
// The AI clients

TEST(MCPClientConfigTests, TargetsInTheirOrderWithTheirTexts) {
  // The blank in the path separates the two forms: command texts must quote it for a shell, while
  // argument lists and configuration entries carry it as it is.
  const std::string bridge = "/opt/My Apps/korvani-mcp";
  const auto targets = mcpclients::targets(bridge, "/home/u", "/home/u/.config");
  // An assertion that ends the test, because the lines below index the list by fixed positions up
  // to 8.
  ASSERT_EQ(targets.size(), 9u);

  using Kind = MCPConnectTarget::Install::Kind;
  const struct {
    const char* id;
    const char* name;
    Kind kind;
  } expected[] = {{"claude", "Claude Code", Kind::command}, {"codex", "Codex", Kind::command},
                  {"opencode", "OpenCode", Kind::configFile}, {"cursor", "Cursor", Kind::configFile},
                  {"grok", "Grok", Kind::command},           {"claude-desktop", "Claude Desktop", Kind::configFile},
                  {"windsurf", "Windsurf", Kind::configFile}, {"gemini", "Gemini CLI", Kind::configFile},
                  {"other", "Other apps", Kind::copyOnly}};
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(targets[i].id, expected[i].id);
    EXPECT_EQ(targets[i].name, expected[i].name);
    EXPECT_EQ(targets[i].install.kind, expected[i].kind) << expected[i].id;
  }

  EXPECT_EQ(targets[0].text, "claude mcp add --scope user korvani -- '/opt/My Apps/korvani-mcp'");
  EXPECT_EQ(targets[1].text, "codex mcp add korvani -- '/opt/My Apps/korvani-mcp'");
  EXPECT_EQ(targets[4].text, "grok mcp add korvani '/opt/My Apps/korvani-mcp'");
  EXPECT_EQ(targets[4].arguments, (std::vector<std::string>{"mcp", "add", "korvani", bridge}));

  // Only targets of the configFile kind are dereferenced here and below; the loop above has just
  // checked the kinds.
  const auto& opencode = *targets[2].install.config;
  EXPECT_EQ(opencode.path, "/home/u/.config/opencode/opencode.json");
  EXPECT_EQ(opencode.rootKey, "mcp");
  // This client differs from the others checked here: its root key is mcp, its command is an
  // array, and the entry also carries a type and an enabled flag.
  EXPECT_EQ(opencode.entry, (Json{{"type", "local"}, {"command", {bridge}}, {"enabled", true}}));
  // The text offered for copying wraps the very entry that install would write, so pasting by hand
  // and installing give the same configuration.
  EXPECT_EQ(targets[2].text, MCPListener::json(Json{{"mcp", {{"korvani", opencode.entry}}}}));
  EXPECT_EQ(targets[3].install.config->path, "/home/u/.cursor/mcp.json");
  EXPECT_EQ(targets[5].install.config->path, "/home/u/.config/Claude/claude_desktop_config.json");
  EXPECT_EQ(targets[6].install.config->path, "/home/u/.codeium/windsurf/mcp_config.json");
  EXPECT_EQ(targets[7].install.config->path, "/home/u/.gemini/settings.json");
  EXPECT_EQ(targets[7].install.config->entry, (Json{{"command", bridge}}));
  EXPECT_EQ(targets[8].text, "{\n  \"mcpServers\": {\n    \"korvani\": {\n      \"command\": \"/opt/My Apps/korvani-mcp\"\n"
                             "    }\n  }\n}");
  EXPECT_EQ(targets[8].display(), R"({ "mcpServers": { "korvani": { "command": "/opt/My Apps/korvani-mcp" } } })");

  // Uneven spacing shows what display does to the text: line breaks, tabs and repeated blanks
  // shrink to one blank, the blank before a colon and the final line break go, and the empty array
  // keeps its single blank.
  MCPConnectTarget spaced{"x", "X", MCPConnectTarget::Install::copyOnly(), "{\n  \"a\" : 1,\n\t\"b\" :  [ ]\n}\n", {}};
  EXPECT_EQ(spaced.display(), R"({ "a": 1, "b": [ ] })");
}

TEST(MCPClientConfigTests, FindsTheBridgeBesideTheAppOrInTheBuildTree) {
  testing::TemporaryFolder folder;
  const fs::path app = folder / "Sources" / "Korvani";
  fs::create_directories(app);
  // With neither candidate on disk, the path beside the app is the fallback answer.
  EXPECT_EQ(mcpclients::bridgePath(app), app / "korvani-mcp") << "nothing checks that it exists";
  writeFile(folder / "Sources" / "korvani-mcp" / "korvani-mcp", "");
  EXPECT_EQ(mcpclients::bridgePath(app), folder / "Sources" / "korvani-mcp" / "korvani-mcp");
  // Both candidates exist from here on, and the one beside the app wins over the one in the
  // neighbouring folder.
  writeFile(app / "korvani-mcp", "");
  EXPECT_EQ(mcpclients::bridgePath(app), app / "korvani-mcp");
}

// Gives each test a home folder, a login shell and a folder for fake tools, all inside one
// temporary folder, so registration runs neither the user's real clients nor edits their files. A
// test puts a FakeAgent in bin_ for each tool that should be found.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A login shell that reports our fake tools' folder first on its search path.
    fs::create_directories(bin_);
    // The script ignores its first argument and evaluates the second, so it fits a caller that
    // passes an option followed by a command. The path is set before the evaluation, so the
    // command already sees the fake tools.
    FakeAgent::write(folder_ / "shell", "#!/bin/sh\nPATH='" + bin_.string() + ":/usr/bin:/bin'; eval \"$2\"\n");
    ::chmod((folder_ / "shell").c_str(), 0755);
    ::setenv("SHELL", (folder_ / "shell").c_str(), 1);
    ::setenv("HOME", folder_.path().c_str(), 1);
    // Comes after both variables are set, so that the next lookup starts from this test's shell
    // and home.
    Shell::resetForTesting();
  }
  void TearDown() override { Shell::resetForTesting(); }

  // Returns a reference into targets_, valid as long as that vector is not changed. An unknown id
  // throws, which the test framework reports as a failure of the test.
  const MCPConnectTarget& target(const std::string& id) {
    for (const auto& each : targets_) {
      if (each.id == id) return each;
    }
    throw std::out_of_range(id);
  }

  // Members are initialized in this order and destroyed in reverse. These two are therefore built
  // before SetUp changes the variables and outlive everything else, and folder_ must stand before
  // the three members computed from it.
  SavedVariable savedShell_{"SHELL"}, savedHome_{"HOME"};
  testing::TemporaryFolder folder_;
  fs::path bin_ = folder_ / "bin";
  // The blank in the folder's name would split the path if it were passed unquoted. No file is
  // created there, so registration does not depend on the bridge existing.
  std::string bridge_ = (folder_ / "My Apps" / "korvani-mcp").string();
  std::vector<MCPConnectTarget> targets_ = mcpclients::targets(bridge_, folder_.path(), folder_ / ".config");
};

TEST_F(RegistrationTest, RunsEachClientsOwnCommandWithThePathAsOneArgument) {
  FakeAgent claude(bin_, "claude"), codex(bin_, "codex"), grok(bin_, "grok");
  EXPECT_EQ(mcpclients::registerBridge(target("claude")), std::nullopt);
  EXPECT_EQ(claude.arguments(), (std::vector<std::string>{"mcp", "add", "--scope", "user", "korvani", "--", bridge_}));
  EXPECT_EQ(mcpclients::registerBridge(target("codex")), std::nullopt);
  EXPECT_EQ(codex.arguments(), (std::vector<std::string>{"mcp", "add", "korvani", "--", bridge_}));
  EXPECT_EQ(mcpclients::registerBridge(target("grok")), std::nullopt);
  EXPECT_EQ(grok.arguments(), (std::vector<std::string>{"mcp", "add", "korvani", bridge_}));

  // Output, error text and exit status, in that order. With a failing status the message comes
  // from the error text with the surrounding blanks and line breaks trimmed, and the normal output
  // is left out.
  claude.reply("ignored output", "\n  MCP server korvani already exists in user config\n", 1);
  EXPECT_EQ(mcpclients::registerBridge(target("claude")), "MCP server korvani already exists in user config");
  // The error text is empty once trimmed, so a general sentence with the client's name takes its
  // place.
  codex.reply("", " \n", 2);
  EXPECT_EQ(mcpclients::registerBridge(target("codex")), "Codex did not accept the command.");
}

// The copied command is pasted into a shell: a bridge path with blanks, ";", "$(...)" or a
// quote must arrive as one argument and run nothing.
TEST_F(RegistrationTest, ThePastedCommandPassesThePathAsOneArgumentAndRunsNothingElse) {
  FakeAgent claude(bin_, "claude"), codex(bin_, "codex"), grok(bin_, "grok");
  // The embedded commands name this file without a folder, so they would create it in the working
  // directory; the cd in the shell line below makes that the folder examined here.
  const fs::path marker = folder_ / "ran";
  const std::string hostile = (folder_ / "it's a; $(touch ran) `touch ran` dir" / "korvani-mcp").string();
  const auto hostileTargets = mcpclients::targets(hostile, folder_.path(), folder_ / ".config");
  // The positions of the three command targets in the list: claude, codex and grok.
  const std::pair<std::size_t, FakeAgent*> commands[] = {{0, &claude}, {1, &codex}, {4, &grok}};
  for (const auto& [index, agent] : commands) {
    const auto& pasted = hostileTargets[index];
    // Two shells are involved. The outer one sets the folder and the search path, and the pasted
    // text is quoted once more so that it reaches the inner one unchanged, to be parsed there as a
    // terminal would parse it.
    const std::string shell = "cd '" + folder_.path().string() + "' && PATH='" + bin_.string() + ":/usr/bin:/bin' " +
                              "/bin/sh -c " + mcpclients::shellQuoted(pasted.text);
    // Stops the test when the command fails, since the agent might then have no arguments of this
    // run to compare.
    ASSERT_EQ(std::system(shell.c_str()), 0) << pasted.text;
    EXPECT_EQ(agent->arguments(), pasted.arguments) << pasted.text;
    EXPECT_EQ(pasted.arguments.back(), hostile);
  }
  EXPECT_FALSE(fs::exists(marker)) << "pasting the command ran a command hidden in the path";

  // Plain words stay bare, and an empty argument needs its quotes or it would vanish from the
  // command. An apostrophe cannot stand inside single quotes, so for it's the quote is closed
  // after it, an escaped apostrophe follows, and a new quote opens for the s.
  const struct {
    std::string argument;
    std::string quoted;
  } cases[] = {{"plain/path-1.0", "plain/path-1.0"}, {"", "''"},
               {"a b", "'a b'"},                     {"it's", "'it'\\''s'"},
               {"$(x)", "'$(x)'"},                   {"ü", "'ü'"}};
  for (const auto& c : cases) EXPECT_EQ(mcpclients::shellQuoted(c.argument), c.quoted) << c.argument;
}

TEST_F(RegistrationTest, AvailabilityAndMissingTools) {
  FakeAgent codex(bin_, "codex");
  EXPECT_TRUE(target("codex").isAvailable());
  EXPECT_FALSE(target("grok").isAvailable());
  // A tool that cannot be found yields the same general sentence as one that fails without an
  // error text.
  EXPECT_EQ(mcpclients::registerBridge(target("grok")), "Grok did not accept the command.");
  EXPECT_FALSE(target("other").isAvailable());
  EXPECT_EQ(mcpclients::registerBridge(target("other")), std::nullopt) << "copy only: nothing to run";

  EXPECT_FALSE(target("cursor").isAvailable());
  fs::create_directories(folder_ / ".cursor");
  // The same target object changes its answer as soon as the folder appears, so availability is
  // looked up at each call and not remembered.
  EXPECT_TRUE(target("cursor").isAvailable());
  EXPECT_EQ(mcpclients::registerBridge(target("cursor")), std::nullopt);
  EXPECT_EQ(Json::parse(readFile(folder_ / ".cursor" / "mcp.json"))["mcpServers"]["korvani"]["command"], bridge_);

  // Valid JSON that is not an object makes install throw; registerBridge turns that failure into a
  // returned message with the client's name in front.
  writeFile(folder_ / ".gemini" / "settings.json", "[]");
  EXPECT_EQ(mcpclients::registerBridge(target("gemini")),
            "Gemini CLI: Its config file is not a JSON object, so nothing was changed.");
}

}  // namespace
}  // namespace korvani
