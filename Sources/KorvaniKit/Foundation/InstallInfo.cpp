/*
 * Turns an optional Info.json into settings, with built-in values wherever that fails. current()
 * finds the running program, derives the file's path from it and passes the text to read(), which
 * does no I/O and returns trouble as a sentence, not an exception. current() alone prints that
 * sentence, and holds the one copy its callers share.
 */
#include "KorvaniKit/Foundation/InstallInfo.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/Foundation/BuildTree.h"
#include "KorvaniKit/Foundation/Json.h"

namespace korvani {

namespace fs = std::filesystem;

namespace {

std::string unusable(std::string_view why) {
  return "Korvani could not use its installation settings in Info.json (" + std::string(why) +
         "), so it uses its built-in ones.";
}

// An unopenable file gives nothing, which read() takes as no file and no problem. An empty file
// gives an empty string, which is not JSON and so is reported.
std::optional<std::string> fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

InstallInfo::Reading InstallInfo::read(const std::optional<std::string>& text) {
  Reading reading;
  if (!text) return reading;
  const auto json = json::tryParse(*text);
  if (!json || !json->is_object()) {
    reading.problem = unusable("it is not a JSON object");
    return reading;
  }
  const auto found = json->find(std::string(serviceURLKey));
  if (found == json->end()) return reading;
  // The type comes first: get_ref throws on a value that is not a string.
  if (found->is_string() && Backend::isURL(found->get_ref<const std::string&>())) {
    reading.info.serviceURL = found->get<std::string>();
  } else {
    reading.problem = unusable("\"" + std::string(serviceURLKey) + "\" is not an address");
  }
  return reading;
}

fs::path InstallInfo::location(const fs::path& program) {
  if (BuildTree::contains(program)) return fs::path(KORVANI_SOURCE_DIR) / "data" / "Info.json";
  // For /usr/bin/app this gives /usr/bin/../share/korvani/Info.json.
  return program.parent_path() / ".." / "share" / "korvani" / "Info.json";
}

const InstallInfo& InstallInfo::current() {
  // A local static is initialized once even when threads race here.
  static const InstallInfo info = [] {
    const auto program = BuildTree::runningProgram();
    auto reading = read(program.empty() ? std::nullopt : fileText(location(program)));
    if (reading.problem) std::cerr << *reading.problem << std::endl;
    return reading.info;
  }();
  return info;
}

}  // namespace korvani
