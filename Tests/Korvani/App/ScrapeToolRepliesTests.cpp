// What a run makes of a portal tool's replies that are odd but carry postings: the built
// `Korvani --scrape` as its own process, on a fresh home and store, searching a stand-in
// portal tool run by the real bun, with a stand-in `claude` scoring. One posting written
// badly costs that posting at most, never the others.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Korvani/Services/Runs/PostingDate.h"
#include "Korvani/Store/Models.h"
#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Rules/AgentOutput.h"
#include "Support/AppProcess.h"
#include "Support/FakeAgent.h"
#include "Support/OutputLines.h"
#include "Support/SeedPortalTool.h"
#include "Support/StandInBoard.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::lines;
using testing::StandInBoard;
using testing::startingWith;

struct Case {
  const char* name;
  // Sets the stand-in's board from its postings, p1 newest.
  std::function<void(const StandInBoard&, json::Json postings)> board;
  std::set<std::string> storedTitles;
  std::vector<std::string> healthLines;
  std::int64_t resultLimit = 20;
  int postings = 3;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ScrapeToolReplies : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::requireBun());
    fs::create_directories(agents);
    const ScoreReply reply{82, 74, 66, 70, "PASS", "PASS", std::nullopt, {}, {}, std::nullopt};
    claude.reply(testing::scoredCall(reply));
    app.setLoginPath({agents, testing::projectBunFolder(), "/usr/bin", "/bin"});
    // One saved search, on the stand-in only.
    auto search = std::make_shared<SearchQuery>("Stand-in", std::vector<std::string>{"data scientist"}, "");
    search->setPlaces({SearchPlace{UUID(), "Berlin", std::nullopt, std::nullopt, 0}});
    search->setPortals({StandInBoard::name});
    search->setResultLimit(GetParam().resultLimit);
    const auto container = openModelContainer(app.store());
    ModelContext context(*container);
    context.insert(search);
    context.save();
  }

  std::vector<std::shared_ptr<Job>> storedJobs() const {
    const auto container = openModelContainer(app.store());
    ModelContext context(*container);
    return context.fetch<Job>();
  }

  testing::TemporaryFolder folder;
  testing::AppProcess app{folder / "user"};
  fs::path agents = folder / "agents";
  testing::FakeAgent claude{agents, "claude"};
  StandInBoard board{app.root() / "data" / "Korvani" / "Portals"};
};

TEST_P(ScrapeToolReplies, EveryPostingThatCanBeReadIsReadAndScored) {
  const auto now = std::chrono::system_clock::now();
  json::Json postings = json::Json::array();
  for (int k = 1; k <= GetParam().postings; ++k) postings.push_back(StandInBoard::posting("p" + std::to_string(k), now - 1h * k));
  GetParam().board(board, postings);

  const auto output = app.run(KORVANI_APP_PROGRAM, {"--scrape"}, 110);
  ASSERT_EQ(output.exitCode, 0) << output.standardOutput << "\n--- stderr ---\n" << output.standardError;
  const auto printed = lines(output.standardOutput);
  EXPECT_EQ(printed.back(), "SCRAPE OK") << output.standardOutput;
  // "<oldest>" stands for the day of the oldest posting the board lists.
  std::vector<std::string> expected = GetParam().healthLines;
  for (auto& line : expected) {
    if (const auto at = line.find("<oldest>"); at != std::string::npos) {
      line.replace(at, 8, PostingDate::isoFormatter().string(now - 1h * GetParam().postings));
    }
  }
  EXPECT_EQ(startingWith(printed, "HEALTH "), expected) << output.standardOutput;
  std::set<std::string> titles;
  for (const auto& job : storedJobs()) {
    titles.insert(job->title());
    EXPECT_EQ(job->status(), "scored") << job->title() << ": " << job->lastFetchError();
    // The detail answer's text, read by the guard.
    const std::string id = job->url().substr(job->url().rfind('/') + 1);
    EXPECT_EQ(job->rawDescription(), "Python and SQL for posting " + id + ".") << job->title();
  }
  EXPECT_EQ(titles, GetParam().storedTitles) << output.standardOutput;
  EXPECT_EQ(claude.runs(), static_cast<int>(GetParam().storedTitles.size()));
}

const Case kCases[] = {
    // Every field of a detail answer is optional, its title too.
    {"ADetailAnswerWithoutATitle",
     [](const StandInBoard& board, json::Json postings) {
       board.setBoard({{"postings", postings}, {"untitledDetails", true}});
     },
     {"Data Scientist p1", "Data Scientist p2", "Data Scientist p3"},
     {}},
    // A tool that cuts a title inside an emoji writes half of its surrogate pair.
    {"ATitleCutInsideAnEmoji",
     [](const StandInBoard& board, json::Json postings) {
       std::string text = json::Json{{"postings", postings}}.dump();
       const std::string title = "\"Data Scientist p2\"";
       text.replace(text.find(title), title.size(), "\"Data Scientist p2 \\ud83d\"");
       board.setBoardText(text);
     },
     {"Data Scientist p1", "Data Scientist p2 \uFFFD", "Data Scientist p3"},
     {}},
    // An entry that cannot be read at all is left out alone, and named.
    {"AResultThatCannotBeRead",
     [](const StandInBoard& board, json::Json postings) {
       postings[1]["extra"] = {{"isActive", "no"}};
       board.setBoard({{"postings", postings}});
     },
     {"Data Scientist p1", "Data Scientist p3"},
     {"HEALTH Standin: data scientist near Berlin left out a posting it could not read: result 2 (\u201CData "
      "Scientist p2\u201D): Expected the value of \u201CisActive\u201D to be a Boolean but found string instead."}},
    // The one left out still counts against the limit: the first reply was full, so the search
    // asks again for more, and what lies behind the limit is not taken for nothing.
    {"AResultThatCannotBeReadInAFullReply",
     [](const StandInBoard& board, json::Json postings) {
       postings[1]["extra"] = {{"isActive", "no"}};
       board.setBoard({{"postings", postings}});
     },
     {"Data Scientist p1", "Data Scientist p3", "Data Scientist p4", "Data Scientist p5", "Data Scientist p6"},
     {"HEALTH Standin: data scientist near Berlin found more postings than its limit of 3, read back to <oldest>; "
      "later runs read further back as their limit allows",
      "HEALTH Standin: data scientist near Berlin left out a posting it could not read: result 2 (\u201CData "
      "Scientist p2\u201D): Expected the value of \u201CisActive\u201D to be a Boolean but found string instead."},
     3,
     6},
};

INSTANTIATE_TEST_SUITE_P(OddReplies, ScrapeToolReplies, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace korvani
