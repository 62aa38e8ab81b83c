#pragma once

// A program's output taken apart line by line, for tests that check what it printed.

#include <sstream>
#include <string>
#include <vector>

namespace korvani::testing {

// The lines of `text`, without their line feeds; a last line without one counts too.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The lines of `all` that begin with `prefix`, in their order.
inline std::vector<std::string> startingWith(const std::vector<std::string>& all, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& line : all) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

}  // namespace korvani::testing
