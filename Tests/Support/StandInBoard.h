#pragma once

// A portal tool of the test's own, put into the app's live portals folder as
// "standin-search" and run by the app on the project's bun like any portal: it serves the
// postings of a board the test writes ("board.json" beside it) and logs every argument
// list it gets, so a test that runs the built app sees each search and detail read.
//
// The board, all keys optional:
//   postings:    [{id, title, company, description, published (seconds since 1970), extra}],
//                in any order; a search lists them newest first, as boards do, dated by the
//                UTC day of `published`, keeps those within --jobage days of its own clock
//                and takes --limit; `extra` is merged into the posting's result as the tool
//                prints it
//   dateOffset:  dates are written as the moment `published` in this offset from UTC
//                ("-08:00"), as boards abroad write them, instead of the UTC day
//   failDetails: every detail read fails as a network failure would
//   rateLimitDetails: every detail read fails as the board asking for fewer requests
//   untitledDetails: a detail read answers without the posting's title
//   holdDetail:  the detail read of this id writes "reached-<id>" beside the tool, then
//                waits for "release-<id>" (or for the app that started it to go); once its
//                answer is written to the app, "answered-<id>"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"

namespace korvani::testing {

inline constexpr const char* kStandInTool = R"TS(
import { appendFileSync, existsSync, readFileSync, writeFileSync, writeSync } from "node:fs";
import { join } from "node:path";

const folder = join(import.meta.dir, "..", "..");
const args = process.argv.slice(2);
appendFileSync(join(folder, "calls.log"), JSON.stringify(args) + "\n");
const board = JSON.parse(readFileSync(join(folder, "board.json"), "utf8"));
const postings = [...(board.postings ?? [])].sort((a, b) => b.published - a.published);
const flag = (name) => (args.indexOf(name) >= 0 ? args[args.indexOf(name) + 1] : undefined);
// The moment `seconds` as "yyyy-mm-ddThh:mm:ss" in the offset "+hh:mm" or "-hh:mm".
const inOffset = (seconds, offset) => {
  const sign = offset[0] === "-" ? -1 : 1;
  const minutes = sign * (Number(offset.slice(1, 3)) * 60 + Number(offset.slice(4, 6)));
  return new Date((seconds + minutes * 60) * 1000).toISOString().slice(0, 19) + offset;
};
const toResult = (p) => ({
  id: p.id,
  title: p.title,
  company: p.company,
  url: `https://standin.example/jobs/${p.id}`,
  date: board.dateOffset
    ? inOffset(p.published, board.dateOffset)
    : new Date(p.published * 1000).toISOString().slice(0, 10),
  description: p.description,
  ...(p.extra ?? {}),
});
const fail = (error, code) => {
  process.stderr.write(JSON.stringify({ error, code }) + "\n");
  process.exit(1);
};

if (args[0] === "search") {
  const limit = Math.max(1, Number(flag("--limit") ?? "20"));
  const jobage = Number(flag("--jobage") ?? "0");
  const now = Date.now();
  const recent = postings.filter((p) => jobage <= 0 || p.published * 1000 >= now - jobage * 86_400_000);
  const results = recent.slice(0, limit).map(toResult);
  process.stdout.write(JSON.stringify({ results, meta: { count: results.length, limit } }) + "\n");
} else if (args[0] === "detail") {
  const wanted = args[1];
  const posting = postings.find((p) => p.id === wanted || toResult(p).url === wanted);
  if (board.holdDetail !== undefined && posting?.id === board.holdDetail) {
    writeFileSync(join(folder, `reached-${posting.id}`), "");
    const parent = process.ppid;
    const until = Date.now() + 150_000;
    while (!existsSync(join(folder, `release-${posting.id}`)) && process.ppid === parent && Date.now() < until) {
      await Bun.sleep(20);
    }
  }
  if (board.failDetails) fail("Stand-in at standin.example did not answer within 30 seconds.", "NETWORK_ERROR");
  if (board.rateLimitDetails) fail("Stand-in asks for fewer requests (HTTP 429). Try again later.", "RATE_LIMITED");
  if (!posting) fail(`Stand-in lists no posting "${wanted}" any more.`, "NOT_FOUND");
  const result = toResult(posting);
  if (board.untitledDetails) delete result.title;
  if (posting.id === board.holdDetail) {
    // Written whole before the mark: all but what the pipe holds is with the app by then.
    const answer = Buffer.from(JSON.stringify(result) + "\n");
    for (let at = 0; at < answer.length; ) at += writeSync(1, answer, at, answer.length - at);
    writeFileSync(join(folder, `answered-${posting.id}`), "");
  } else {
    process.stdout.write(JSON.stringify(result) + "\n");
  }
} else {
  fail(`Unknown command "${args[0]}".`, "BAD_ARGUMENTS");
}
)TS";

class StandInBoard {
 public:
  static constexpr const char* name = "standin-search";

  // Installs the tool into `liveFolder` (the app's "Korvani/Portals").
  explicit StandInBoard(const std::filesystem::path& liveFolder) : folder_(liveFolder / name) {
    std::filesystem::create_directories(folder_ / "cli" / "src");
    std::ofstream(folder_ / "cli" / "src" / "cli.ts") << kStandInTool;
    std::ofstream(folder_ / "SKILL.md") << "---\nname: standin-search\n---\nPostings of https://standin.example\n";
    setBoard(json::Json::object());
  }

  void setBoard(const json::Json& board) const { setBoardText(board.dump()); }
  // The board as JSON text, for what a value here cannot hold: a lone UTF-16 surrogate
  // ("\\ud83d"), which the tool then prints as a JavaScript program does.
  void setBoardText(const std::string& text) const {
    std::ofstream(folder_ / "board.json", std::ios::trunc) << text;
  }

  // A posting as the board holds it, published at `published`.
  static json::Json posting(const std::string& id, std::chrono::system_clock::time_point published) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(published.time_since_epoch()).count();
    return json::Json{{"id", id},
                      {"title", "Data Scientist " + id},
                      {"company", "Stand-in Company " + id},
                      {"description", "Python and SQL for posting " + id + "."},
                      {"published", seconds}};
  }

  // Every argument list the tool got, oldest first.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> list;
    std::ifstream file(folder_ / "calls.log");
    for (std::string line; std::getline(file, line);) list.push_back(json::parse(line).get<std::vector<std::string>>());
    return list;
  }
  // The calls of one command ("search" or "detail").
  std::vector<std::vector<std::string>> calls(const std::string& command) const {
    std::vector<std::vector<std::string>> list;
    for (auto& call : calls()) {
      if (!call.empty() && call[0] == command) list.push_back(std::move(call));
    }
    return list;
  }
  // The value after `flag` in each search call.
  std::vector<std::string> searchValues(const std::string& flag) const {
    std::vector<std::string> values;
    for (const auto& call : calls("search")) {
      for (std::size_t i = 0; i + 1 < call.size(); ++i) {
        if (call[i] == flag) values.push_back(call[i + 1]);
      }
    }
    return values;
  }
  void forgetCalls() const { std::filesystem::remove(folder_ / "calls.log"); }

  bool reached(const std::string& id) const { return std::filesystem::exists(folder_ / ("reached-" + id)); }
  bool answered(const std::string& id) const { return std::filesystem::exists(folder_ / ("answered-" + id)); }
  void release(const std::string& id) const { std::ofstream(folder_ / ("release-" + id)); }

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace korvani::testing
