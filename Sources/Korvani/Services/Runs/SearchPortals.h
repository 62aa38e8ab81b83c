#pragma once

// Which installed portals a saved search names. A search keeps portal folder names; an empty
// list means every ready portal. A name that is no installed portal's would leave the search
// unsearched without a word, so clients are refused such names and runs say so.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvani::SearchPortals {

// The folder name of the installed portal `name` means: its folder name or its display name
// ("Arbeitnow" for "arbeitnow-search"), case ignored; none when no installed portal has it.
std::optional<std::string> folderNamed(std::string_view name, const std::vector<std::string>& installed);

// Whether a search that names `named` runs on the installed portal `folder`: every portal for
// an empty list, else one named by its folder or display name as folderNamed() reads it (a
// search saved by an older version may hold "Arbeitnow").
bool runsOn(const std::vector<std::string>& named, const std::string& folder);

// The installed portals a search that names `named` runs on; all of them for an empty list.
std::vector<std::string> searchedBy(const std::vector<std::string>& named, const std::vector<std::string>& installed);

// "Arbeitnow (arbeitnow-search) and Remotive (remotive-search)"; "none" for no portal.
std::string listed(const std::vector<std::string>& installed);

// "“Arbeitnow”, “Foo”": the names as a search holds them, quoted.
std::string quoted(const std::vector<std::string>& names);

}  // namespace korvani::SearchPortals
