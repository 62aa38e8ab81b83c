/*
 * Matches the portal names a saved search holds against the installed folders, and turns lists of
 * either into text. searchedBy() asks runsOn() about each installed folder, and runsOn() hands
 * folderNamed() a list of just that folder, so one comparison decides every match.
 */
#include "Korvani/Services/Runs/SearchPortals.h"

#include <algorithm>

#include "Korvani/Services/Runs/PortalRunner.h"
#include "KorvaniKit/Foundation/Sentences.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::SearchPortals {

std::optional<std::string> folderNamed(std::string_view name, const std::vector<std::string>& installed) {
  const std::string wanted = unicode::lowercased(unicode::trimmed(name));
  // A name that is blank after trimming matches nothing.
  if (wanted.empty()) return std::nullopt;
  for (const auto& folder : installed) {
    if (unicode::lowercased(folder) == wanted || unicode::lowercased(portalDisplayName(folder)) == wanted) {
      return folder;
    }
  }
  return std::nullopt;
}

bool runsOn(const std::vector<std::string>& named, const std::string& folder) {
  if (named.empty()) return true;
  const std::vector<std::string> only{folder};
  return std::any_of(named.begin(), named.end(), [&](const std::string& name) { return folderNamed(name, only); });
}

std::vector<std::string> searchedBy(const std::vector<std::string>& named, const std::vector<std::string>& installed) {
  std::vector<std::string> out;
  for (const auto& folder : installed) {
    // Walking the installed folders keeps their order, and two names for one portal add it once.
    if (runsOn(named, folder)) out.push_back(folder);
  }
  return out;
}

std::string listed(const std::vector<std::string>& installed) {
  if (installed.empty()) return "none";
  std::vector<std::string> named;
  for (const auto& folder : installed) named.push_back(portalDisplayName(folder) + " (" + folder + ")");
  return sentences::listed(named);
}

std::string quoted(const std::vector<std::string>& names) {
  std::string out;
  // The inner parentheses build a std::string first; without them two character pointers would be
  // added.
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + ("\u201c" + name + "\u201d");
  return out;
}

}  // namespace korvani::SearchPortals
