#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Rules/AgentOutput.h"

// A stand-in for an agent command line (`claude`, `codex`) written by a test: a small
// shell script that records its arguments and environment and prints what the test set
// up. The real agents are never started by tests.
namespace korvani::testing {

class FakeAgent {
 public:
  // Writes the program `name` into `binFolder`; its records go to `binFolder/.name-*`.
  FakeAgent(std::filesystem::path binFolder, std::string name)
      : path_(binFolder / name), records_(binFolder / ("." + name + "-records")) {
    std::filesystem::create_directories(records_);
    reply("", "", 0);
  }

  const std::filesystem::path& path() const { return path_; }

  // The next runs print `standardOutput` and `standardError` and exit with `exitCode`.
  // `extraShell` runs before printing (for example "sleep 30").
  void reply(const std::string& standardOutput, const std::string& standardError = "", int exitCode = 0,
             const std::string& extraShell = "") {
    write(records_ / "stdout", standardOutput);
    write(records_ / "stderr", standardError);
    std::ostringstream script;
    script << "#!/bin/sh\n"
           << "printf '%s\\0' \"$@\" > '" << records_.string() << "/args'\n"
           << "cat > '" << records_.string() << "/stdin'\n"
           << "env -0 > '" << records_.string() << "/env'\n"
           << "pwd -P > '" << records_.string() << "/cwd'\n"
           << "ls -A > '" << records_.string() << "/listing'\n"
           << "echo run >> '" << records_.string() << "/runs'\n"
           << extraShell << "\n"
           << "cat '" << records_.string() << "/stdout'\n"
           << "cat '" << records_.string() << "/stderr' >&2\n"
           << "exit " << exitCode << "\n";
    write(path_, script.str());
    ::chmod(path_.c_str(), 0755);
  }

  // The arguments of the last run (without the program itself).
  std::vector<std::string> arguments() const { return split(read(records_ / "args")); }

  // What the last run read on its standard input, to its end.
  std::string standardInput() const { return read(records_ / "stdin"); }

  // The environment of the last run.
  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> result;
    for (const std::string& entry : split(read(records_ / "env"))) {
      const auto equals = entry.find('=');
      if (equals != std::string::npos) result[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return result;
  }

  // The working folder of the last run (links resolved) and what it held at the start.
  std::filesystem::path workingFolder() const {
    std::string text = read(records_ / "cwd");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string workingFolderListing() const { return read(records_ / "listing"); }

  // How many times the program ran.
  int runs() const {
    const std::string text = read(records_ / "runs");
    int count = 0;
    for (char c : text) count += c == '\n';
    return count;
  }

  static void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }

  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

 private:
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
      if (c == '\0') {
        parts.push_back(current);
        current.clear();
      } else {
        current.push_back(c);
      }
    }
    return parts;
  }

  std::filesystem::path path_;
  std::filesystem::path records_;
};

// What a stand-in claude prints for a call that scored: its result is the reply's JSON.
inline std::string scoredCall(const ScoreReply& reply) {
  return json::Json{{"type", "result"}, {"is_error", false}, {"result", reply.encode().dump()}}.dump();
}

}  // namespace korvani::testing
