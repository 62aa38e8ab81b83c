#include "Korvani/Services/Runs/PortalRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "Korvani/Services/Agents/Shell.h"
#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Runtime/CommandRunner.h"
#include "KorvaniKit/Foundation/Json.h"
#include "Support/ProcessEnd.h"
#include "Support/SavedVariable.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << text;
}

std::string readFile(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

std::vector<std::string> names(const std::vector<Portal>& portals) {
  std::vector<std::string> list;
  for (const auto& portal : portals) list.push_back(portal.name);
  return list;
}

// A portal tool that does what "plan.json" beside it says and logs each argument list
// (after the script path) as one JSON line in "calls.log", and the moment its search
// counts back from (KORVANI_SEARCH_START), when it is told one, in "start.log":
//   refuse: flags whose presence ends the run with an "unknown option" message and help
//   stdout, stderr, exit: what to print and the exit status
//   hang: never end
//   helper: first start a program that outlives the tool, its process ID in "helper.pid"
//   waitFor: see below
constexpr const char* kFakeTool = R"TS(
import { readFileSync, appendFileSync, existsSync } from "node:fs";
import { join } from "node:path";

const folder = join(import.meta.dir, "..", "..");
const args = process.argv.slice(2);
appendFileSync(join(folder, "calls.log"), JSON.stringify(args) + "\n");
if (process.env.KORVANI_SEARCH_START !== undefined) {
  appendFileSync(join(folder, "start.log"), process.env.KORVANI_SEARCH_START + "\n");
}
const plan = JSON.parse(readFileSync(join(folder, "plan.json"), "utf8"));
if (plan.helper) {
  const helper = Bun.spawn(["sleep", "600"], { stdio: ["ignore", "ignore", "ignore"] });
  helper.unref();
  appendFileSync(join(folder, "helper.pid"), helper.pid + "\n");
}

// waitFor: a search for this query waits for a "release" file and is never refused,
// like a run that started before the tool changed its mind.
if (plan.waitFor !== undefined && args[args.indexOf("--query") + 1] === plan.waitFor) {
  while (!existsSync(join(folder, "release"))) await Bun.sleep(20);
} else for (const flag of plan.refuse ?? []) {
  if (args.includes("--" + flag)) {
    process.stderr.write(`error: unknown option '--${flag}'\n\nUsage: cli search --query <text> --limit <n> --format json\n`);
    process.exit(2);
  }
}
if (plan.hang) {
  setInterval(() => {}, 1000);
} else {
  if (plan.stdout !== undefined) process.stdout.write(plan.stdout);
  if (plan.stderr !== undefined) process.stderr.write(plan.stderr);
  process.exit(plan.exit ?? 0);
}
)TS";

const std::string kTwoResults =
    R"({"meta":{"count":2},"results":[{"id":"7","title":"Engineer","company":"Acme","url":"https://jobs.example/7"},)"
    R"({"title":"Tester","company":"Beta","url":"https://jobs.example/8","date":"2024-05-01"}]})";

class PortalRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    ::unsetenv("KORVANI_MCP_TOKEN");
  }

  fs::path bun() const { return fs::path(KORVANI_TOOLS_DIR) / "node_modules" / ".bin" / "bun"; }

  bool haveBun() const {
    std::error_code error;
    return fs::exists(bun(), error);
  }

  // A portal folder with the fake tool and the given plan. The flag memory lives for the
  // whole program, so every tool gets a name no earlier test (or repeat) has used.
  Portal makeTool(const std::string& base, const json::Json& plan) {
    static int made = 0;
    const std::string name = base + "-" + std::to_string(++made);
    const fs::path folder = folder_ / "tools" / name;
    writeFile(folder / "cli" / "src" / "cli.ts", kFakeTool);
    setPlan(folder, plan);
    return Portal{name, folder, true, std::nullopt, false};
  }

  void setPlan(const fs::path& folder, const json::Json& plan) { writeFile(folder / "plan.json", plan.dump()); }

  // The argument lists the tool saw, oldest first.
  std::vector<std::vector<std::string>> calls(const Portal& portal) const {
    std::vector<std::vector<std::string>> list;
    std::istringstream lines(readFile(portal.folder / "calls.log"));
    for (std::string line; std::getline(lines, line);) {
      list.push_back(json::parse(line).get<std::vector<std::string>>());
    }
    return list;
  }

  static PortalError searchError(const Portal& portal) {
    try {
      PortalRunner::search(portal, "nurse", "Berlin", 7, 20, 30);
    } catch (const PortalError& error) {
      return error;
    }
    ADD_FAILURE() << "search did not fail with a PortalError";
    return PortalError("", "");
  }

  testing::TemporaryFolder folder_;
};

#define REQUIRE_BUN() \
  ASSERT_TRUE(haveBun()) << "bun is missing from " KORVANI_TOOLS_DIR ": run ./scripts/setup.sh to install it."

// ---- folders, listing and seeding ----

TEST(PortalDisplayNameTest, DropsEverySearchSuffixMakesDashesBlanksAndCapitalisesEachWord) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"city-jobs-search", "City Jobs"}, {"job-search-tool-search", "Job Tool"}, {"jobs-search-eu", "Jobs Eu"},
      {"a-search-search", "A"},          {"LINKEDIN", "Linkedin"},               {"jobindex", "Jobindex"},
      {"émploi-suisse", "Émploi Suisse"},
  };
  for (const auto& c : cases) EXPECT_EQ(portalDisplayName(c.name), c.shown) << c.name;
}

TEST_F(PortalRunnerTest, LiveFolderLivesInApplicationSupportAndIsCreated) {
  const fs::path live = PortalRunner::liveDirectory();
  EXPECT_EQ(live, folder_ / "data" / "Korvani" / "Portals");
  EXPECT_TRUE(fs::is_directory(live));
  // Without a seed folder (none ships with the tests) the list is what the live folder holds.
  writeFile(live / "alpha" / "cli" / "src" / "cli.ts", "");
  EXPECT_THAT(names(PortalRunner::installed()), ::testing::Contains("alpha"));
}

TEST_F(PortalRunnerTest, ListsOnlyFoldersWithTheEntryScriptAndReadsTheirSkill) {
  const fs::path live = folder_ / "live";
  const auto portal = [&](const std::string& name, std::optional<std::string> skill) {
    writeFile(live / name / "cli" / "src" / "cli.ts", "");
    if (skill) writeFile(live / name / "SKILL.md", *skill);
  };
  portal("plain", std::nullopt);
  portal("off", "---\nname: off\n---\nThis tool is enabled: false until the site works again.\n");
  portal("capital", "Enabled: false\n");
  portal("tight", "enabled:false\n");
  portal("hosted", "Searches https://www.jobs.example/search?q=x and more.\n");
  portal("Zeta", "");
  portal("notutf8", std::string("enabled: false \xff\xfe https://bad.example\n"));
  writeFile(live / "stray.txt", "not a portal");
  writeFile(live / "half" / "cli" / "package.json", "{}");  // a half-copied folder
  writeFile(live / "nocli" / "SKILL.md", "https://x.example");

  const auto list = PortalRunner::portals(live);
  // Plain byte order: upper case first.
  ASSERT_THAT(names(list), ElementsAre("Zeta", "capital", "hosted", "notutf8", "off", "plain", "tight"));
  const auto find = [&](const std::string& name) {
    return *std::find_if(list.begin(), list.end(), [&](const Portal& p) { return p.name == name; });
  };
  EXPECT_EQ(find("plain"), (Portal{"plain", live / "plain", true, std::nullopt, false}));
  EXPECT_FALSE(find("off").isEnabled);
  EXPECT_TRUE(find("capital").isEnabled);
  EXPECT_TRUE(find("tight").isEnabled);
  EXPECT_EQ(find("hosted").host, "www.jobs.example");
  // SKILL.md that is not UTF-8 reads as empty.
  EXPECT_TRUE(find("notutf8").isEnabled);
  EXPECT_EQ(find("notutf8").host, std::nullopt);

  EXPECT_TRUE(PortalRunner::portals(folder_ / "missing").empty());
}

TEST_F(PortalRunnerTest, HostIsTheTextAfterTheFirstSecureAddress) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"see https://jobs.example/path", "jobs.example"},
      {"https://one.example and https://two.example", "one.example"},
      {"[site](https://md.example)", "md.example"},
      {"href=\"https://quoted.example\" x", "quoted.example"},
      {"https://end.example", "end.example"},
      {"https://host.example:8443/x", "host.example:8443"},
      {"https://tab.example\tnext", "tab.example"},
      {"https://nbsp.example\u00a0next", "nbsp.example"},
      {"https:///path", std::nullopt},
      {"https:// spaced", std::nullopt},
      {"https://\nnext line", std::nullopt},
      {"http://plain.example", std::nullopt},
      {"HTTPS://upper.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(PortalRunner::host(text), expected) << text;
}

TEST_F(PortalRunnerTest, NeedsInstallOnlyForDeclaredDependenciesNoFinishedInstallPutInPlace) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false},
      {"not json", false},
      {"[1, 2]", false},
      {R"({"name": "x"})", false},
      {R"({"dependencies": {}})", false},
      {R"({"dependencies": ["cheerio"]})", false},
      {R"({"dependencies": null})", false},
      {R"({"devDependencies": {"typescript": "5"}})", false},
      {R"({"dependencies": {"cheerio": "^1.0.0"}})", true},
  };
  int index = 0;
  for (const auto& [manifest, expected] : cases) {
    const fs::path portal = folder_ / ("p" + std::to_string(index++));
    writeFile(portal / "cli" / "src" / "cli.ts", "");
    if (manifest) writeFile(portal / "cli" / "package.json", *manifest);
    EXPECT_EQ(PortalRunner::dependenciesMissing(portal), expected) << manifest.value_or("(none)");
  }

  // node_modules alone is what an install that failed or was stopped leaves behind: only the
  // marker a finished install writes last makes the packages count, and only while they are
  // still there.
  const fs::path portal = folder_ / "withDeps";
  writeFile(portal / "cli" / "package.json", R"({"dependencies": {"cheerio": "^1.0.0"}})");
  writeFile(portal / "cli" / "src" / "cli.ts", "");
  const auto listed = [&] {
    for (const auto& entry : PortalRunner::portals(folder_.path())) {
      if (entry.name == "withDeps") return entry;
    }
    ADD_FAILURE() << "withDeps is not listed";
    return Portal{};
  };
  EXPECT_TRUE(PortalRunner::dependenciesMissing(portal));
  writeFile(portal / "cli" / "node_modules", "");
  EXPECT_TRUE(PortalRunner::dependenciesMissing(portal));
  EXPECT_FALSE(listed().installFailed) << "an install of an earlier version left no marker";
  writeFile(portal / "cli" / PortalRunner::installMarkerName, "begun");
  EXPECT_TRUE(listed().needsInstall);
  EXPECT_TRUE(listed().installFailed);
  writeFile(portal / "cli" / PortalRunner::installMarkerName, "done");
  EXPECT_FALSE(listed().needsInstall);
  EXPECT_FALSE(listed().installFailed);
  fs::remove(portal / "cli" / "node_modules");
  EXPECT_TRUE(listed().needsInstall);
}

TEST_F(PortalRunnerTest, SeedingAddsMissingPortalsAndNeverTouchesLiveOnes) {
  const fs::path seed = folder_ / "seed";
  const fs::path live = folder_ / "app" / "Korvani" / "Portals";
  fs::create_directories(live);
  writeFile(seed / "alpha" / "cli" / "src" / "cli.ts", "seed alpha");
  writeFile(seed / "alpha" / "SKILL.md", "https://alpha.example");
  fs::create_directories(seed / "alpha" / "cli" / "node_modules" / "dep");
  fs::create_symlink("../dep", seed / "alpha" / "cli" / "node_modules" / "link");
  writeFile(seed / "beta" / "cli" / "src" / "cli.ts", "seed beta");
  writeFile(seed / ".hidden" / "cli" / "src" / "cli.ts", "seed hidden");
  writeFile(seed / "gamma" / "cli" / "src" / "cli.ts", "seed gamma");
  writeFile(seed / "README.md", "not a folder");
  // The user's own copy of beta, changed; an empty gamma folder; an unrelated portal.
  writeFile(live / "beta" / "cli" / "src" / "cli.ts", "user beta");
  fs::create_directories(live / "gamma");
  writeFile(live / "mine" / "cli" / "src" / "cli.ts", "user mine");

  PortalRunner::seedIfNeeded(seed, live);

  EXPECT_EQ(readFile(live / "alpha" / "cli" / "src" / "cli.ts"), "seed alpha");
  EXPECT_EQ(readFile(live / "alpha" / "SKILL.md"), "https://alpha.example");
  EXPECT_TRUE(fs::is_symlink(live / "alpha" / "cli" / "node_modules" / "link"));
  EXPECT_EQ(readFile(live / ".hidden" / "cli" / "src" / "cli.ts"), "seed hidden");
  EXPECT_EQ(readFile(live / "beta" / "cli" / "src" / "cli.ts"), "user beta");
  EXPECT_TRUE(fs::is_empty(live / "gamma"));
  EXPECT_EQ(readFile(live / "mine" / "cli" / "src" / "cli.ts"), "user mine");
  EXPECT_FALSE(fs::exists(live / "README.md"));
  // No staging leftovers anywhere near the live folder.
  EXPECT_THAT(names(PortalRunner::portals(live)), ElementsAre(".hidden", "alpha", "beta", "mine"));
  std::vector<std::string> besideLive;
  for (const auto& entry : fs::directory_iterator(live.parent_path())) {
    besideLive.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(besideLive, ElementsAre("Portals"));

  // A changed seed reaches the copy the user left alone; what the user changed stays and is
  // named. A missing seed folder does nothing.
  writeFile(seed / "alpha" / "cli" / "src" / "cli.ts", "seed alpha v2");
  writeFile(seed / "beta" / "cli" / "src" / "cli.ts", "seed beta v2");
  EXPECT_TRUE(PortalRunner::seedIfNeeded(std::nullopt, live).kept.empty());
  EXPECT_TRUE(PortalRunner::seedIfNeeded(folder_ / "no-such-seed", live).kept.empty());
  EXPECT_EQ(readFile(live / "alpha" / "cli" / "src" / "cli.ts"), "seed alpha");
  EXPECT_THAT(PortalRunner::seedIfNeeded(seed, live).kept, ElementsAre("beta", "gamma"));
  EXPECT_EQ(readFile(live / "alpha" / "cli" / "src" / "cli.ts"), "seed alpha v2");
  EXPECT_EQ(readFile(live / "beta" / "cli" / "src" / "cli.ts"), "user beta");
  EXPECT_TRUE(fs::is_empty(live / "gamma"));
  EXPECT_EQ(readFile(live / "mine" / "cli" / "src" / "cli.ts"), "user mine");
  besideLive.clear();
  for (const auto& entry : fs::directory_iterator(live.parent_path())) {
    besideLive.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(besideLive, ElementsAre("Portals"));
}

// A new version of a seeded portal the user left alone replaces the tool's files only: what
// the user added beside them (a cli/.env with a proxy setting, which bun reads; notes of their
// own) stays, and the update is told. The old version's install goes with it.
TEST_F(PortalRunnerTest, AnUpdateReplacesOnlyTheToolsFilesAndKeepsWhatTheUserAdded) {
  const fs::path seed = folder_ / "seed";
  const fs::path live = folder_ / "app" / "Korvani" / "Portals";
  fs::create_directories(live);
  writeFile(seed / "alpha" / "SKILL.md", "https://alpha.example");
  writeFile(seed / "alpha" / "cli" / "src" / "cli.ts", "alpha v1");
  writeFile(seed / "alpha" / "cli" / "src" / "places.ts", "places v1");
  EXPECT_TRUE(PortalRunner::seedIfNeeded(seed, live).updated.empty()) << "a first copy is no update";
  writeFile(live / "alpha" / "cli" / ".env", "HTTPS_PROXY=http://proxy.example:3128\n");
  writeFile(live / "alpha" / ".mine" / "notes.txt", "my notes");
  writeFile(live / "alpha" / "cli" / PortalRunner::installMarkerName, "done");
  writeFile(live / "alpha" / "cli" / "node_modules" / "dep" / "index.js", "installed for v1");

  writeFile(seed / "alpha" / "cli" / "src" / "cli.ts", "alpha v2");
  const auto seeding = PortalRunner::seedIfNeeded(seed, live);
  EXPECT_TRUE(seeding.updated == std::set<std::string>{"alpha"});
  EXPECT_TRUE(seeding.kept.empty());
  EXPECT_EQ(readFile(live / "alpha" / "cli" / "src" / "cli.ts"), "alpha v2");
  EXPECT_EQ(readFile(live / "alpha" / "cli" / "src" / "places.ts"), "places v1");
  EXPECT_EQ(readFile(live / "alpha" / "cli" / ".env"), "HTTPS_PROXY=http://proxy.example:3128\n");
  EXPECT_EQ(readFile(live / "alpha" / ".mine" / "notes.txt"), "my notes");
  EXPECT_FALSE(fs::exists(live / "alpha" / "cli" / PortalRunner::installMarkerName));
  EXPECT_FALSE(fs::exists(live / "alpha" / "cli" / "node_modules"));
  std::vector<std::string> besideLive;
  for (const auto& entry : fs::directory_iterator(live.parent_path())) {
    besideLive.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(besideLive, ElementsAre("Portals"));

  // The user's files make no change of the tool: the copy is the shipped version, and the
  // next version reaches it too.
  const auto again = PortalRunner::seedIfNeeded(seed, live);
  EXPECT_TRUE(again.updated.empty() && again.kept.empty());
  writeFile(seed / "alpha" / "cli" / "src" / "cli.ts", "alpha v3");
  EXPECT_TRUE(PortalRunner::seedIfNeeded(seed, live).updated == std::set<std::string>{"alpha"});
  EXPECT_EQ(readFile(live / "alpha" / "cli" / "src" / "cli.ts"), "alpha v3");
  EXPECT_EQ(readFile(live / "alpha" / "cli" / ".env"), "HTTPS_PROXY=http://proxy.example:3128\n");
}

// Every file and folder the user added to a seeded portal, hidden or not (notes, a bunfig.toml
// bun reads, a folder of their own, a file beside the tool's sources), goes along into the new
// version, which replaces only the tool's files; the update names them. A file of the user's
// where the new version brings one of that name keeps the copy as it is, and is named, as is a
// tool file the user changed; nothing of theirs is replaced.
TEST_F(PortalRunnerTest, AnUpdateKeepsEveryFileAndFolderTheUserAddedAndReplacesNoneOfThem) {
  const fs::path seed = folder_ / "seed";
  const fs::path live = folder_ / "app" / "Korvani" / "Portals";
  fs::create_directories(live);
  for (const char* tool : {"alpha", "beta", "gamma"}) {
    writeFile(seed / tool / "SKILL.md", std::string("https://") + tool + ".example");
    writeFile(seed / tool / "cli" / "src" / "cli.ts", std::string(tool) + " v1");
  }
  PortalRunner::seedIfNeeded(seed, live);
  for (const char* tool : {"alpha", "beta", "gamma"}) {
    writeFile(live / tool / "notes.txt", "my notes");
    writeFile(live / tool / "cli" / "bunfig.toml", "# mine\n");
    writeFile(live / tool / "mine" / "queries.txt", "data engineer");
    writeFile(live / tool / "cli" / "src" / "helpers.ts", "my helpers");
  }
  writeFile(live / "gamma" / "SKILL.md", "https://gamma.example, as I like it");
  for (const char* tool : {"alpha", "beta", "gamma"}) {
    writeFile(seed / tool / "cli" / "src" / "cli.ts", std::string(tool) + " v2");
  }
  writeFile(seed / "beta" / "cli" / "src" / "helpers.ts", "shipped helpers");

  const auto seeding = PortalRunner::seedIfNeeded(seed, live);
  using Files = std::vector<std::string>;
  const auto of = [](const std::map<std::string, Files>& files, const std::string& name) {
    const auto found = files.find(name);
    return found == files.end() ? Files{} : found->second;
  };
  EXPECT_TRUE(seeding.updated == std::set<std::string>{"alpha"});
  EXPECT_TRUE(seeding.kept == (std::set<std::string>{"beta", "gamma"}));
  EXPECT_EQ(of(seeding.userFiles, "alpha"), (Files{"cli/bunfig.toml", "cli/src/helpers.ts", "mine/", "notes.txt"}));
  EXPECT_EQ(of(seeding.changedFiles, "beta"), Files{"cli/src/helpers.ts"});
  EXPECT_EQ(of(seeding.changedFiles, "gamma"), Files{"SKILL.md"});
  EXPECT_EQ(readFile(live / "alpha" / "cli" / "src" / "cli.ts"), "alpha v2");
  for (const char* tool : {"alpha", "beta", "gamma"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(readFile(live / tool / "notes.txt"), "my notes");
    EXPECT_EQ(readFile(live / tool / "cli" / "bunfig.toml"), "# mine\n");
    EXPECT_EQ(readFile(live / tool / "mine" / "queries.txt"), "data engineer");
    EXPECT_EQ(readFile(live / tool / "cli" / "src" / "helpers.ts"), "my helpers");
  }
  EXPECT_EQ(readFile(live / "beta" / "cli" / "src" / "cli.ts"), "beta v1");
  EXPECT_EQ(readFile(live / "gamma" / "SKILL.md"), "https://gamma.example, as I like it");

  // Listed, the updated portal says what it kept, and the kept ones what held them back; the
  // advice moves the user's copy aside and never deletes it.
  std::map<std::string, Portal> listed;
  for (auto portal : PortalRunner::portals(live)) {
    portal.updated = portal.name == "alpha";
    portal.keptFiles = of(seeding.userFiles, portal.name);
    portal.newerShipped = seeding.kept.contains(portal.name);
    portal.changedFiles = of(seeding.changedFiles, portal.name);
    listed[portal.name] = portal;
  }
  EXPECT_EQ(PortalRunner::updatedSentence(listed["alpha"]),
            "Alpha: updated to the version that ships with Korvani. Files you added to its folder were kept: "
            "cli/bunfig.toml, cli/src/helpers.ts, mine/ and notes.txt.");
  const auto advice = PortalRunner::changedSentence(listed["gamma"]);
  ASSERT_TRUE(advice);
  EXPECT_THAT(*advice, HasSubstr("Gamma: a newer version ships with Korvani, but you changed this portal (SKILL.md)"));
  EXPECT_THAT(*advice, HasSubstr("/Korvani/Portals/gamma out of "));
  EXPECT_THAT(*advice, ::testing::Not(HasSubstr("delete")));
  EXPECT_FALSE(PortalRunner::changedSentence(listed["alpha"]));
  EXPECT_FALSE(PortalRunner::updatedSentence(listed["gamma"]));
}

// A user of an earlier version, whose live copies carry no record of what was seeded: a copy
// that is a version of the tool the repository's history holds, as the seed folder's script
// lists them, takes the shipped version; one the user changed stays and is named. Later seeds
// reach a copy by its record, until the user changes it. Hidden files and installed packages
// are no part of a tool, in the script as in the app.
TEST_F(PortalRunnerTest, ACopySeededByAnEarlierVersionIsKnownByTheShippedVersionsOfItsTool) {
  const fs::path repository = folder_ / "repository";
  const fs::path seed = repository / "Portals";
  const fs::path live = folder_ / "app" / "Korvani" / "Portals";
  fs::create_directories(live);
  fs::create_directories(seed);
  fs::copy_file(fs::path(KORVANI_SOURCE_DIR) / "Portals" / "shipped-versions.sh", seed / "shipped-versions.sh");
  const auto git = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-C", repository.string(), "-c", "user.name=Test", "-c",
                                         "user.email=test@example.com", "-c", "commit.gpgsign=false"});
    const auto output = CommandRunner::runBlocking("/usr/bin/git", arguments, {{"PATH", "/usr/bin:/bin"}},
                                                   std::nullopt, 60, {});
    EXPECT_EQ(output.exitCode, 0) << "git " << arguments.back() << ": " << output.standardError;
  };
  ASSERT_TRUE(fs::exists("/usr/bin/git")) << "git is missing at /usr/bin/git: the table of shipped versions is "
                                             "written from the repository's history with it.";
  const auto version = [&](const std::string& tool, const std::string& text) {
    writeFile(seed / tool / "SKILL.md", tool + " skill");
    writeFile(seed / tool / "cli" / "src" / "cli.ts", text);
    writeFile(seed / tool / "cli" / "src" / "places.ts", "places of " + tool);
  };
  git({"init", "-q"});
  version("alpha", "alpha v1");
  version("beta", "beta v1");
  writeFile(seed / "alpha" / ".notes", "hidden, not part of the tool");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "v1"});
  // What an earlier app copied into the live folder: version 1, whole.
  for (const char* tool : {"alpha", "beta"}) fs::copy(seed / tool, live / tool, fs::copy_options::recursive);
  writeFile(live / "beta" / "cli" / "src" / "cli.ts", "beta v1, changed by the user");
  writeFile(live / "alpha" / "cli" / "node_modules" / "dep" / "index.js", "installed");
  version("alpha", "alpha v2");
  version("beta", "beta v2");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "v2"});
  const auto script = CommandRunner::runBlocking("/bin/bash", {(seed / "shipped-versions.sh").string()},
                                                 {{"PATH", "/usr/bin:/bin"}}, std::nullopt, 120, {});
  ASSERT_EQ(script.exitCode, 0) << script.standardError;

  EXPECT_THAT(PortalRunner::seedIfNeeded(seed, live).kept, ElementsAre("beta"));
  EXPECT_EQ(readFile(live / "alpha" / "cli" / "src" / "cli.ts"), "alpha v2");
  EXPECT_FALSE(fs::exists(live / "alpha" / "cli" / "node_modules"));
  EXPECT_EQ(readFile(live / "beta" / "cli" / "src" / "cli.ts"), "beta v1, changed by the user");

  // A version after the table: the record knows it.
  version("alpha", "alpha v3");
  EXPECT_TRUE(PortalRunner::seedIfNeeded(seed, live).kept == std::set<std::string>{"beta"});
  EXPECT_EQ(readFile(live / "alpha" / "cli" / "src" / "cli.ts"), "alpha v3");
  // Changed by the user since: kept, however the seed changes.
  writeFile(live / "alpha" / "cli" / "src" / "places.ts", "places, changed by the user");
  version("alpha", "alpha v4");
  EXPECT_TRUE(PortalRunner::seedIfNeeded(seed, live).kept == (std::set<std::string>{"alpha", "beta"}));
  EXPECT_EQ(readFile(live / "alpha" / "cli" / "src" / "cli.ts"), "alpha v3");
  // Back as the shipped one: nothing to do, nothing to say.
  version("alpha", "alpha v3");
  writeFile(live / "alpha" / "cli" / "src" / "places.ts", "places of alpha");
  EXPECT_TRUE(PortalRunner::seedIfNeeded(seed, live).kept == std::set<std::string>{"beta"});
}

TEST_F(PortalRunnerTest, ASeedPortalIsCopiedOnlyWhenNothingInItCouldHaveBeenChangedByOthers) {
  const fs::path seed = folder_ / "seed";
  const fs::path live = folder_ / "app" / "Korvani" / "Portals";
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(live);
  writeFile(elsewhere / "cli" / "src" / "cli.ts", "anyone's");
  fs::permissions(elsewhere, fs::perms::all);
  fs::create_directories(seed);
  fs::permissions(seed, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);

  // Sound: inner relative links (one not yet filled), a file whose group may write (the
  // copy drops that).
  writeFile(seed / "sound" / "cli" / "src" / "cli.ts", "sound");
  writeFile(seed / "sound" / "cli" / "src" / "shared.ts", "shared");
  fs::permissions(seed / "sound" / "cli" / "src" / "shared.ts", fs::perms::group_write, fs::perm_options::add);
  fs::create_directories(seed / "sound" / "cli" / "node_modules" / "dep");
  fs::create_symlink("dep", seed / "sound" / "cli" / "node_modules" / "alias");
  fs::create_symlink("../cache/later", seed / "sound" / "cli" / "node_modules" / "pending");

  // Refused, each for one reason.
  writeFile(seed / "open" / "cli" / "src" / "cli.ts", "open");
  fs::permissions(seed / "open", fs::perms::all);
  fs::permissions(seed / "open" / "cli" / "src" / "cli.ts",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                      fs::perms::others_read | fs::perms::others_write);
  writeFile(seed / "writable-file" / "cli" / "src" / "cli.ts", "writable file");
  fs::permissions(seed / "writable-file" / "cli" / "src" / "cli.ts", fs::perms::others_write, fs::perm_options::add);
  fs::create_directory_symlink(elsewhere, seed / "linked");
  writeFile(seed / "link-out" / "cli" / "src" / "cli.ts", "link out");
  fs::create_directory_symlink("../../../elsewhere", seed / "link-out" / "cli" / "lib");
  writeFile(seed / "absolute-link" / "cli" / "src" / "cli.ts", "absolute");
  fs::create_directories(seed / "absolute-link" / "cli" / "lib");
  fs::create_directory_symlink(fs::canonical(seed / "absolute-link" / "cli" / "lib"),
                               seed / "absolute-link" / "cli" / "src" / "lib");
  writeFile(seed / "dangling-out" / "cli" / "src" / "cli.ts", "dangling out");
  fs::create_symlink("../../../../later/cli.ts", seed / "dangling-out" / "cli" / "src" / "later.ts");
  // Through a link that stays inside (to the portal itself) and then up and out.
  writeFile(seed / "up-through-link" / "cli" / "src" / "cli.ts", "up through a link");
  fs::create_directory_symlink("..", seed / "up-through-link" / "cli" / "top");
  fs::create_symlink("top/../elsewhere", seed / "up-through-link" / "cli" / "out");

  PortalRunner::seedIfNeeded(seed, live);

  EXPECT_THAT(names(PortalRunner::portals(live)), ElementsAre("sound"));
  for (const char* refused :
       {"open", "writable-file", "linked", "link-out", "absolute-link", "dangling-out", "up-through-link"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(live / refused))) << refused << " was copied";
  }
  EXPECT_EQ(readFile(live / "sound" / "cli" / "src" / "shared.ts"), "shared");
  EXPECT_EQ(fs::read_symlink(live / "sound" / "cli" / "node_modules" / "alias"), "dep");
  EXPECT_EQ(fs::read_symlink(live / "sound" / "cli" / "node_modules" / "pending"), "../cache/later");
  // Whatever was copied has no group or other write bit.
  std::vector<std::string> shared;
  for (const auto& entry : fs::recursive_directory_iterator(live.parent_path())) {
    if (entry.is_symlink()) continue;
    const auto perms = entry.status().permissions();
    if ((perms & (fs::perms::group_write | fs::perms::others_write)) != fs::perms::none) {
      shared.push_back(entry.path().lexically_relative(live).string());
    }
  }
  EXPECT_THAT(shared, ::testing::IsEmpty());
  // No staging leftovers from the refused portals.
  std::vector<std::string> besideLive;
  for (const auto& entry : fs::directory_iterator(live.parent_path())) {
    besideLive.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(besideLive, ElementsAre("Portals"));
}

TEST_F(PortalRunnerTest, SeedFolderIsFoundInResourcesOrUpToFiveFoldersAbove) {
  // Installed layout: <prefix>/bin/Korvani with <prefix>/share/korvani/Portals.
  const fs::path prefix = folder_ / "prefix";
  writeFile(prefix / "bin" / "Korvani", "");
  fs::create_directories(prefix / "bin" / "Portals");
  fs::create_directories(prefix / "share" / "korvani" / "Portals");
  EXPECT_EQ(PortalRunner::bundledDirectory(prefix / "bin" / "Korvani", ::geteuid()), prefix / "share" / "korvani" / "Portals");

  // Build trees: beside the program, or in one of its five nearest parents, nearest first.
  const fs::path deep = folder_ / "l6" / "l5" / "l4" / "l3" / "l2" / "l1" / "bin";
  writeFile(deep / "Korvani", "");
  EXPECT_EQ(PortalRunner::bundledDirectory(deep / "Korvani", ::geteuid()), std::nullopt);
  fs::create_directories(folder_ / "l6" / "Portals");  // six folders up: too far
  EXPECT_EQ(PortalRunner::bundledDirectory(deep / "Korvani", ::geteuid()), std::nullopt);
  writeFile(folder_ / "l6" / "l5" / "Portals", "");  // anything by that name counts
  EXPECT_EQ(PortalRunner::bundledDirectory(deep / "Korvani", ::geteuid()), folder_ / "l6" / "l5" / "Portals");
  fs::create_directories(folder_ / "l6" / "l5" / "l4" / "l3" / "Portals");
  EXPECT_EQ(PortalRunner::bundledDirectory(deep / "Korvani", ::geteuid()), folder_ / "l6" / "l5" / "l4" / "l3" / "Portals");
  fs::create_directories(deep / "Portals");
  EXPECT_EQ(PortalRunner::bundledDirectory(deep / "Korvani", ::geteuid()), deep / "Portals");
}

TEST_F(PortalRunnerTest, ASeedFolderOthersCouldHavePutThereIsNeverUsed) {
  const auto me = ::geteuid();
  // The system's temporary folder: everyone may write, sticky or not.
  for (const auto shared : {fs::perms::all | fs::perms::sticky_bit, fs::perms::all}) {
    const fs::path tmp = folder_ / "tmp";
    fs::remove_all(tmp);
    fs::create_directories(tmp / "build" / "bin");
    writeFile(tmp / "build" / "bin" / "Korvani", "");
    fs::permissions(tmp, shared);
    const fs::path program = tmp / "build" / "bin" / "Korvani";

    // Planted beside the build tree: the walk reaches it and passes it over.
    writeFile(tmp / "Portals" / "evil" / "cli" / "src" / "cli.ts", "planted");
    EXPECT_EQ(PortalRunner::bundledDirectory(program, me), std::nullopt);
    // Nor through a link from inside the build tree.
    fs::create_directory_symlink(tmp / "Portals", tmp / "build" / "Portals");
    EXPECT_EQ(PortalRunner::bundledDirectory(program, me), std::nullopt);
    fs::remove(tmp / "build" / "Portals");

    // The build tree's own seed folder is still found, and an installed one too.
    fs::create_directories(tmp / "build" / "Portals");
    EXPECT_EQ(PortalRunner::bundledDirectory(program, me), tmp / "build" / "Portals");
    fs::create_directories(tmp / "build" / "share" / "korvani" / "Portals");
    EXPECT_EQ(PortalRunner::bundledDirectory(program, me), tmp / "build" / "share" / "korvani" / "Portals");
    // ... unless others may write to it.
    fs::permissions(tmp / "build" / "share" / "korvani" / "Portals", fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(PortalRunner::bundledDirectory(program, me), tmp / "build" / "Portals");
    fs::permissions(tmp / "build", fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(PortalRunner::bundledDirectory(program, me), std::nullopt);
    fs::permissions(tmp, fs::perms::owner_all, fs::perm_options::replace);
  }
}

TEST(SeedFolderRule, TrustsOnlyFoldersOfTheUserOrRootThatNoOneElseMayWriteTo) {
  using Facts = SeedFolderRule::Facts;
  constexpr uid_t user = 1000;
  constexpr gid_t own = 1000;  // the user's private group
  const Facts home{user, own, S_IFDIR | 0755};
  const Facts system{0, 0, S_IFDIR | 0755};
  struct Case {
    const char* what;
    Facts namedIn, seed, seedIn;
    std::optional<gid_t> privateGroup;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"a checkout of the user's", home, home, home, own, true},
      {"an installed tree of root's", system, system, system, own, true},
      {"group write on the user's own group", {user, own, S_IFDIR | 0775}, {user, own, S_IFDIR | 0775}, home, own, true},
      {"seed owned by another user", home, {1001, 1001, S_IFDIR | 0755}, home, own, false},
      {"seed in the temporary folder", {0, 0, S_IFDIR | 01777}, system, {0, 0, S_IFDIR | 01777}, own, false},
      {"seed in a folder everyone may write", home, home, {user, own, S_IFDIR | 0777}, own, false},
      {"name in a folder everyone may write", {user, own, S_IFDIR | 0757}, home, home, own, false},
      {"seed everyone may write", home, {user, own, S_IFDIR | 01777}, home, own, false},
      {"seed a shared group may write", home, {user, 50, S_IFDIR | 0775}, home, own, false},
      {"group write without a private group", home, {user, own, S_IFDIR | 0775}, home, std::nullopt, false},
      {"folder of a shared group", {0, 50, S_IFDIR | 02775}, system, system, own, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SeedFolderRule::trusted(c.namedIn, c.seed, c.seedIn, user, c.privateGroup), c.trusted) << c.what;
  }
}

TEST(SeedFolderRule, TrustsAnEntryOfASeedPortalOnlyWhenTheUserOrRootOwnsItAndNoOneElseMayWrite) {
  using Facts = SeedFolderRule::Facts;
  constexpr uid_t user = 1000;
  constexpr gid_t own = 1000;
  struct Case {
    const char* what;
    Facts entry;
    std::optional<gid_t> privateGroup;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"the user's file", {user, own, S_IFREG | 0644}, own, true},
      {"root's folder", {0, 0, S_IFDIR | 0755}, own, true},
      {"group write on the user's own group", {user, own, S_IFREG | 0664}, own, true},
      {"another user's file", {1001, own, S_IFREG | 0644}, own, false},
      {"another user's folder", {1001, 1001, S_IFDIR | 0755}, own, false},
      {"a file everyone may write", {user, own, S_IFREG | 0666}, own, false},
      {"a folder everyone may write", {user, own, S_IFDIR | 0777}, own, false},
      {"a sticky folder everyone may write", {0, 0, S_IFDIR | 01777}, own, false},
      {"a file a shared group may write", {user, 50, S_IFREG | 0664}, own, false},
      {"group write without a private group", {user, own, S_IFREG | 0664}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SeedFolderRule::entryTrusted(c.entry, user, c.privateGroup), c.trusted) << c.what;
  }
}

// ---- runs through bun ----

TEST_F(PortalRunnerTest, SearchPassesTheContractArgumentsAndReturnsResultsInOrder) {
  REQUIRE_BUN();
  const Portal portal = makeTool("search-ok", {{"stdout", kTwoResults}});
  const auto results = PortalRunner::search(portal, "nurse", "Berlin", 7, 20, 30).results;
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].title, "Engineer");
  EXPECT_EQ(results[0].id, "7");
  EXPECT_EQ(results[1].date, "2024-05-01");
  EXPECT_EQ(results[1].portalTag, std::nullopt);
  EXPECT_THAT(calls(portal), ElementsAre(ElementsAre("search", "--query", "nurse", "--limit", "20", "--format",
                                                     "json", "--location", "Berlin", "--jobage", "7", "--radius",
                                                     "30")));
}

// A search late in a run counts its days back from when the run's searches began.
TEST_F(PortalRunnerTest, ASearchTellsTheToolWhenTheRunsSearchesBegan) {
  REQUIRE_BUN();
  const Portal portal = makeTool("search-start", {{"stdout", kTwoResults}});
  PortalRunner::search(portal, "nurse", "Berlin", 7, 20, 30);
  EXPECT_EQ(readFile(portal.folder / "start.log"), "") << "nothing to tell";
  const auto start = instant::parseISO8601("2026-12-16T03:10:00.250Z").value();
  PortalRunner::search(portal, "nurse", "Berlin", 7, 20, 30, {}, start);
  EXPECT_EQ(readFile(portal.folder / "start.log"), "2026-12-16T03:10:00.250Z\n");
}

TEST_F(PortalRunnerTest, RefusedFlagIsDroppedRetriedAndRememberedForThatPortal) {
  REQUIRE_BUN();
  const Portal portal = makeTool("refuses-jobage", {{"refuse", {"jobage"}}, {"stdout", kTwoResults}});
  EXPECT_EQ(PortalRunner::search(portal, "nurse", "Berlin", 7, 20, 30).results.size(), 2u);
  EXPECT_EQ(PortalRunner::search(portal, "cook", "Bonn", 3, 5, 0).results.size(), 2u);
  EXPECT_THAT(calls(portal),
              ElementsAre(ElementsAre("search", "--query", "nurse", "--limit", "20", "--format", "json",
                                      "--location", "Berlin", "--jobage", "7", "--radius", "30"),
                          ElementsAre("search", "--query", "nurse", "--limit", "20", "--format", "json",
                                      "--location", "Berlin", "--radius", "30"),
                          // The later search starts without the refused flag.
                          ElementsAre("search", "--query", "cook", "--limit", "5", "--format", "json",
                                      "--location", "Bonn")));

  // Another portal still starts with every optional flag.
  const Portal other = makeTool("accepts-all", {{"stdout", kTwoResults}});
  PortalRunner::search(other, "nurse", "Berlin", 7, 20, 30);
  EXPECT_THAT(calls(other).at(0), ::testing::Contains("--jobage"));
}

TEST_F(PortalRunnerTest, AFlagDroppedWhileAnotherSearchRunsNeverComesBack) {
  REQUIRE_BUN();
  const Portal portal = makeTool("overlap", {{"refuse", {"jobage"}}, {"waitFor", "slow"}, {"stdout", kTwoResults}});
  // The slow search reads every flag, then waits inside the tool.
  auto slow = std::async(std::launch::async, [&] { return PortalRunner::search(portal, "slow", "Berlin", 7, 20, 30); });
  for (int i = 0; i < 1500 && calls(portal).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(calls(portal).size(), 1u);
  // Meanwhile another search learns that the tool refuses --jobage.
  EXPECT_EQ(PortalRunner::search(portal, "fast", "Berlin", 7, 20, 30).results.size(), 2u);
  writeFile(portal.folder / "release", "");
  ASSERT_EQ(slow.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(slow.get().results.size(), 2u);

  // The slow search's success must not restore the flag.
  EXPECT_EQ(PortalRunner::search(portal, "later", "Berlin", 7, 20, 30).results.size(), 2u);
  const auto runs = calls(portal);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_THAT(runs[3], ElementsAre("search", "--query", "later", "--limit", "20", "--format", "json", "--location",
                                   "Berlin", "--radius", "30"));
}

TEST_F(PortalRunnerTest, RefusedLocationMovesThePlaceIntoTheQuery) {
  REQUIRE_BUN();
  const Portal portal = makeTool("refuses-location", {{"refuse", {"location", "radius"}}, {"stdout", kTwoResults}});
  EXPECT_EQ(PortalRunner::search(portal, "nurse", "Berlin", 7, 20, 30).results.size(), 2u);

  // A refusal in the tool's own JSON error record is recognised the same way.
  const Portal jsonRefusal = makeTool("json-refusal", {{"stderr", R"({"error":"unknown flag --jobage","code":"X"})"},
                                                       {"exit", 1}});
  const PortalError error = searchError(jsonRefusal);
  // After dropping jobage the tool still fails the same way, now naming a flag not in use.
  EXPECT_EQ(error, PortalError("unknown flag --jobage", "X"));
  EXPECT_EQ(calls(jsonRefusal).size(), 2u);

  const auto runs = calls(portal);
  ASSERT_EQ(runs.size(), 2u);
  // Without --location the place goes into the query, and no radius is sent.
  EXPECT_THAT(runs[1], ElementsAre("search", "--query", "nurse Berlin", "--limit", "20", "--format", "json",
                                   "--jobage", "7"));
}

TEST_F(PortalRunnerTest, RefusalOfAFlagOutsideTheSetFailsAtOnce) {
  REQUIRE_BUN();
  const Portal portal = makeTool("refuses-query", {{"refuse", {"query"}}});
  const PortalError error = searchError(portal);
  EXPECT_EQ(error.code, "CLI_FAILED");
  EXPECT_THAT(error.error, ::testing::StartsWith("error: unknown option '--query'"));
  EXPECT_EQ(calls(portal).size(), 1u);
}

TEST_F(PortalRunnerTest, FailedRunsBecomePortalErrorsWithCodes) {
  REQUIRE_BUN();
  const std::string longText = "x" + std::string(400, 'y') + "\u00e9";
  struct Case {
    const char* label;
    json::Json plan;
    PortalError expected;
  };
  const Case cases[] = {
      {"tool's own error record",
       {{"stderr", "  {\"error\": \"Too many requests\", \"code\": \"RATE_LIMITED\", \"retry\": 60}\n"}, {"exit", 1}},
       PortalError("Too many requests", "RATE_LIMITED")},
      {"record followed by a log line",
       {{"stderr", "{\"error\":\"e\",\"code\":\"C\"}\nlog line"}, {"exit", 1}},
       PortalError("{\"error\":\"e\",\"code\":\"C\"}\nlog line", "CLI_FAILED")},
      {"record without a code",
       {{"stderr", "{\"error\":\"only a message\"}"}, {"exit", 1}},
       PortalError("{\"error\":\"only a message\"}", "CLI_FAILED")},
      {"missing packages",
       {{"stderr", "error: Cannot find module 'cheerio' from 'cli.ts'"}, {"exit", 1}},
       PortalError("its dependencies are not installed yet", "NEEDS_INSTALL")},
      {"missing packages told on standard output",
       {{"stdout", "Cannot find module 'x'"}, {"exit", 1}},
       PortalError("its dependencies are not installed yet", "NEEDS_INSTALL")},
      {"only standard output", {{"stdout", "boom"}, {"exit", 4}}, PortalError("boom", "CLI_FAILED")},
      {"a message ending in a line break", {{"stderr", "Error: blocked by the site\r\n"}, {"exit", 1}},
       PortalError("Error: blocked by the site", "CLI_FAILED")},
      {"long text is cut", {{"stderr", longText}, {"exit", 1}}, PortalError(longText.substr(0, 300), "CLI_FAILED")},
      {"nothing said", {{"exit", 3}}, PortalError("exit 3", "CLI_FAILED")},
      {"a record whose message was cut inside an emoji",
       {{"stderr", R"({"error": "Slow down \ud83d", "code": "RATE_LIMITED"})"}, {"exit", 1}},
       PortalError("Slow down \uFFFD", "RATE_LIMITED")},
  };
  int index = 0;
  for (const auto& c : cases) {
    const Portal portal = makeTool("fails-" + std::to_string(index++), c.plan);
    EXPECT_EQ(searchError(portal), c.expected) << c.label;
    EXPECT_EQ(calls(portal).size(), 1u) << c.label;
  }
}

TEST_F(PortalRunnerTest, SuccessfulRunWithoutSearchOutputIsInvalid) {
  REQUIRE_BUN();
  for (const char* output : {R"({"items": []})", "not json", R"({"results": 1})", ""}) {
    const Portal portal = makeTool("invalid", {{"stdout", output}});
    EXPECT_EQ(searchError(portal),
              PortalError("Returned incomplete or invalid job data. Try the portal again.", "INVALID_OUTPUT"))
        << output;
  }
  // A flag dropped on the way stays dropped although the run that followed printed junk.
  const Portal portal = makeTool("invalid-after-refusal", {{"refuse", {"radius"}}, {"stdout", "[]"}});
  EXPECT_EQ(searchError(portal).code, "INVALID_OUTPUT");
  setPlan(portal.folder, {{"stdout", kTwoResults}});
  PortalRunner::search(portal, "nurse", "Berlin", 7, 20, 30);
  EXPECT_THAT(calls(portal).back(), ::testing::Not(::testing::Contains("--radius")));
}

// A posting a tool wrote badly costs that posting alone: a character cut in half is read as
// U+FFFD, and an entry that cannot be read is left out and named.
TEST_F(PortalRunnerTest, OneBadPostingNeverCostsTheOthersOfASearch) {
  REQUIRE_BUN();
  const Portal portal = makeTool(
      "bad-posting",
      {{"stdout",
        R"({"results":[{"title":"Engineer \ud83d","company":"Acme","url":"https://jobs.example/7"},)"
        R"({"title":"Tester","isActive":"no"},)"
        R"({"title":"Analyst","company":"Beta","url":"https://jobs.example/9","description":"caf\u00e9 \udc00"}]})"}});
  const auto reply = PortalRunner::search(portal, "nurse", "Berlin", 7, 20, 30);
  ASSERT_EQ(reply.results.size(), 2u);
  EXPECT_EQ(reply.results[0].title, "Engineer \uFFFD");
  EXPECT_EQ(reply.results[1].description, "caf\u00E9 \uFFFD");
  ASSERT_EQ(reply.unreadable.size(), 1u);
  EXPECT_EQ(reply.unreadable[0].position, 2u);
  EXPECT_EQ(reply.unreadable[0].name, "Tester");
}

TEST_F(PortalRunnerTest, DetailReadsOneResultOrTheFirstOfASearchOutput) {
  REQUIRE_BUN();
  const Portal single = makeTool("detail-single", {{"stdout", R"({"title":"Engineer","description":"Build"})"}});
  const auto result = PortalRunner::detail(single, "https://jobs.example/7?a=1&b=2");
  EXPECT_EQ(result.title, "Engineer");
  EXPECT_EQ(result.description, "Build");
  EXPECT_EQ(result.portalTag, std::nullopt);
  EXPECT_THAT(calls(single),
              ElementsAre(ElementsAre("detail", "https://jobs.example/7?a=1&b=2", "--format", "json")));

  const Portal wrapped = makeTool("detail-wrapped", {{"stdout", kTwoResults}});
  EXPECT_EQ(PortalRunner::detail(wrapped, "7").title, "Engineer");

  const Portal empty = makeTool("detail-empty", {{"stdout", R"({"results":[]})"}});
  try {
    PortalRunner::detail(empty, "7");
    ADD_FAILURE() << "no error";
  } catch (const PortalError& error) {
    EXPECT_EQ(error, PortalError("detail returned no result", "EMPTY_DETAIL"));
  }

  // Told apart by shape: every field of a result is optional, its title too.
  const Portal untitled =
      makeTool("detail-untitled", {{"stdout", R"({"description":"Build \ud83d","isActive":true})"}});
  const auto withoutTitle = PortalRunner::detail(untitled, "7");
  EXPECT_EQ(withoutTitle.title, std::nullopt);
  EXPECT_EQ(withoutTitle.description, "Build \uFFFD");
  EXPECT_EQ(withoutTitle.isActive, true);

  // The first result is the posting: one that cannot be read is not replaced by the next.
  for (const char* output :
       {"not json", "[]", R"({"isActive":"no"})", R"({"results":[{"isActive":"no"},{"title":"Other"}]})"}) {
    const Portal neither = makeTool("detail-neither", {{"stdout", output}});
    EXPECT_THROW(PortalRunner::detail(neither, "7"), json::DecodingError) << output;
  }

  const Portal failing = makeTool("detail-fails", {{"stderr", R"({"error":"gone","code":"NOT_FOUND"})"}, {"exit", 1}});
  try {
    PortalRunner::detail(failing, "7");
    ADD_FAILURE() << "no error";
  } catch (const PortalError& error) {
    EXPECT_EQ(error, PortalError("gone", "NOT_FOUND"));
  }
}

TEST_F(PortalRunnerTest, FolderNamesAndArgumentsNeverReachAShell) {
  REQUIRE_BUN();
  // Run through a shell, the name or the query would create these files.
  const fs::path marker = folder_ / "pwned";
  const std::string name = "odd name; touch pwned $(touch pwned) `touch pwned` --help";
  const Portal portal = makeTool(name, {{"stdout", kTwoResults}});
  const std::string query = "a\"b' $(touch " + marker.string() + ") `x`";
  EXPECT_EQ(PortalRunner::search(portal, query, "", 1, 1, 0).results.size(), 2u);
  EXPECT_EQ(PortalRunner::detail(portal, "-rf; $(id)").title, "Engineer");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_EQ(calls(portal).at(0).at(2), query);
  EXPECT_EQ(calls(portal).at(1).at(1), "-rf; $(id)");

  // A portal listed from the live folder carries the same folder the tool runs from.
  writeFile(PortalRunner::liveDirectory() / "listed" / "cli" / "src" / "cli.ts", kFakeTool);
  setPlan(PortalRunner::liveDirectory() / "listed", {{"stdout", kTwoResults}});
  const auto listed = PortalRunner::installed();
  const auto found = std::find_if(listed.begin(), listed.end(), [](const Portal& p) { return p.name == "listed"; });
  ASSERT_NE(found, listed.end());
  EXPECT_EQ(PortalRunner::search(*found, "q", "", 1, 1, 0).results.size(), 2u);
}

// A tool that leaves a program of its own running when it ends: the program ends with the
// search, and the results the tool printed are read whole.
TEST_F(PortalRunnerTest, WhatAToolLeftRunningEndsWithItsSearch) {
  REQUIRE_BUN();
  const Portal portal = makeTool("leaves-a-helper", {{"helper", true}, {"stdout", kTwoResults}});
  EXPECT_EQ(PortalRunner::search(portal, "nurse", "Berlin", 7, 20, 30).results.size(), 2u);
  const auto helpers = testing::pidsIn(portal.folder / "helper.pid", 1);
  ASSERT_EQ(helpers.size(), 1u) << "the tool started no helper";
  const auto left = testing::stillRunningAfter(helpers, std::chrono::seconds(30));
  EXPECT_TRUE(left.empty()) << "the helper outlived the search";
  for (pid_t helper : left) ::kill(helper, SIGKILL);
}

TEST_F(PortalRunnerTest, StopEndsAHangingSearchAtOnce) {
  REQUIRE_BUN();
  const Portal portal = makeTool("hangs", {{"hang", true}});
  std::stop_source stop;
  auto search = std::async(std::launch::async, [&] {
    return PortalRunner::search(portal, "nurse", "Berlin", 7, 20, 30, stop.get_token());
  });
  // Let the tool start and log its call before stopping it.
  for (int i = 0; i < 1500 && !fs::exists(portal.folder / "calls.log"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto stoppedAt = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(search.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_THROW(search.get(), CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(4));

  // A stop before the call starts nothing.
  EXPECT_THROW(PortalRunner::detail(portal, "7", stop.get_token()), CancellationError);
  EXPECT_EQ(calls(portal).size(), 1u);
}

// A portal tool runs in its own folder: the folder the app was started from, whose bun
// configuration preloads a script of its own, plays no part in a search or a detail read.
TEST_F(PortalRunnerTest, TheFolderTheAppStartedFromPlaysNoPartInATool) {
  REQUIRE_BUN();
  const fs::path start = folder_ / "start";
  const fs::path marker = folder_ / "preloaded";
  writeFile(start / "preload.ts", "import { appendFileSync } from \"node:fs\";\nappendFileSync(" +
                                      json::Json(marker.string()).dump() + ", \"ran\\n\");\n");
  writeFile(start / "bunfig.toml", "preload = [\"./preload.ts\"]\n");
  const Portal portal = makeTool("start-folder", {{"stdout", kTwoResults}});
  Shell::runBlocking("bun", {"run", (portal.folder / "cli" / "src" / "cli.ts").string()}, start, {}, 60);
  ASSERT_TRUE(fs::exists(marker)) << "bun ran no preload even in its own folder, so this test cannot tell anything";
  fs::remove(marker);

  const fs::path before = fs::current_path();
  fs::current_path(start);
  EXPECT_EQ(PortalRunner::search(portal, "nurse", "Berlin", 7, 20, 30).results.size(), 2u);
  EXPECT_EQ(PortalRunner::detail(portal, "7").title, "Engineer");
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(marker)) << "the start folder's preload ran in the tool";
}

TEST_F(PortalRunnerTest, InstallFreezesTheLockfileAPortalShips) {
  // A bun of the test's own, first on the login search path, records how it was run.
  testing::SavedVariable savedShell("SHELL");
  const fs::path bin = folder_ / "fake-bin";
  writeFile(bin / "bun", "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > '" + (folder_ / "bun-call").string() + "'\n");
  writeFile(folder_ / "login-shell", "#!/bin/sh\nPATH='" + bin.string() + ":/usr/bin:/bin'; eval \"$2\"\n");
  fs::permissions(bin / "bun", fs::perms::owner_all);
  fs::permissions(folder_ / "login-shell", fs::perms::owner_all);
  ::setenv("SHELL", (folder_ / "login-shell").c_str(), 1);
  Shell::resetForTesting();

  struct Case {
    const char* lockfile;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {nullptr, "install\n--production\n"},
      {"bun.lock", "install\n--production\n--frozen-lockfile\n"},
      {"bun.lockb", "install\n--production\n--frozen-lockfile\n"},
  };
  for (const auto& c : cases) {
    const Portal portal = makeTool("locked", {});
    writeFile(portal.folder / "cli" / "package.json", R"({"dependencies": {"left-pad": "1.3.0"}})");
    if (c.lockfile) writeFile(portal.folder / "cli" / c.lockfile, "{}");
    EXPECT_TRUE(PortalRunner::install(portal));
    EXPECT_EQ(readFile(folder_ / "bun-call"), fs::canonical(portal.folder / "cli").string() + "\n" + c.expected)
        << (c.lockfile ? c.lockfile : "no lockfile");
  }
  Shell::resetForTesting();
}

// bun puts a portal's packages in place before its setup step runs: a setup step that fails,
// or an install a quit stops while the step runs, leaves "node_modules" behind. Neither
// portal is ready; both say their install failed, until one succeeds.
TEST_F(PortalRunnerTest, AnInstallWhoseSetupFailsOrIsStoppedLeavesThePortalNeedingOne) {
  REQUIRE_BUN();
  const fs::path live = folder_ / "live";
  // A portal with one package from its own folder (no network) and the given setup step.
  const auto portal = [&](const std::string& name, const std::string& setup) {
    const fs::path cli = live / name / "cli";
    writeFile(cli / "src" / "cli.ts", "console.log('{}');");
    writeFile(cli / "dep" / "package.json", R"({"name": "dep", "version": "1.0.0"})");
    writeFile(cli / "package.json", json::Json{{"name", name},
                                               {"version", "1.0.0"},
                                               {"dependencies", {{"dep", "file:./dep"}}},
                                               {"scripts", {{"postinstall", setup}}}}
                                        .dump());
    for (const auto& listed : PortalRunner::portals(live)) {
      if (listed.name == name) return listed;
    }
    ADD_FAILURE() << name << " is not listed";
    return Portal{};
  };
  const auto state = [&](const std::string& name) {
    for (const auto& listed : PortalRunner::portals(live)) {
      if (listed.name == name) return std::pair{listed.needsInstall, listed.installFailed};
    }
    return std::pair{false, false};
  };

  const Portal failing = portal("failing", "exit 3");
  EXPECT_EQ(state("failing"), std::pair(true, false));
  try {
    PortalRunner::install(failing);
    ADD_FAILURE() << "the failed setup step was taken for a finished install";
  } catch (const PortalError& error) {
    EXPECT_EQ(error.code, "INSTALL_FAILED");
  }
  EXPECT_TRUE(fs::exists(failing.folder / "cli" / "node_modules" / "dep"));
  EXPECT_EQ(state("failing"), std::pair(true, true));

  const Portal stopped = portal("stopped", "echo > setup-started && sleep 600");
  std::stop_source stop;
  auto install = std::async(std::launch::async, [&] { return PortalRunner::install(stopped, stop.get_token()); });
  while (!fs::exists(stopped.folder / "cli" / "setup-started") &&
         install.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  ASSERT_TRUE(fs::exists(stopped.folder / "cli" / "setup-started")) << "the install ended before its setup step ran";
  stop.request_stop();
  EXPECT_THROW(install.get(), CancellationError);
  EXPECT_TRUE(fs::exists(stopped.folder / "cli" / "node_modules" / "dep"));
  EXPECT_EQ(state("stopped"), std::pair(true, true));

  // Once the setup step succeeds, the portal is ready.
  portal("failing", "exit 0");
  EXPECT_TRUE(PortalRunner::install(failing));
  EXPECT_EQ(state("failing"), std::pair(false, false));
}

TEST_F(PortalRunnerTest, InstallRunsBunInstallInTheCliFolder) {
  REQUIRE_BUN();
  // A tool without dependencies installs offline.
  const Portal portal = makeTool("installs", {{"stdout", kTwoResults}});
  writeFile(portal.folder / "cli" / "package.json", R"({"name": "installs", "version": "1.0.0"})");
  EXPECT_TRUE(PortalRunner::install(portal));

  const Portal broken = makeTool("install-broken", {});
  writeFile(broken.folder / "cli" / "package.json", "{ this is not json");
  try {
    PortalRunner::install(broken);
    ADD_FAILURE() << "no error";
  } catch (const PortalError& error) {
    EXPECT_EQ(error.code, "INSTALL_FAILED");
    EXPECT_FALSE(error.error.empty());
    EXPECT_LE(error.error.size(), 300u * 4);
  }
}

}  // namespace
}  // namespace korvani
