#pragma once

// A launch as start-up's store choice reads it: the program's name and `arguments`, and
// only the `variables` given set.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Korvani/Store/Store.h"

namespace korvani::testing {

inline Store::LaunchEnvironment launch(std::vector<std::string> arguments,
                                       std::map<std::string, std::string> variables) {
  Store::LaunchEnvironment environment;
  environment.arguments = {"Korvani"};
  environment.arguments.insert(environment.arguments.end(), arguments.begin(), arguments.end());
  environment.variable = [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  return environment;
}

}  // namespace korvani::testing
