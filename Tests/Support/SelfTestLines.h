#pragma once

#include <string>
#include <vector>

namespace korvani::testing {

// What the self test prints for a complete installation, line by line.
inline const std::vector<std::string>& everySelfTestCheckPassed() {
  static const std::vector<std::string> printed{
      "PASS temporary-store preflight accepted an isolated path",
      "PASS bundled portal CLI resources exist",
      "PASS MCP bridge is where the app registers it",
      "PASS shipped bun runtime runs",
      "PASS Info.json names the production update feed",
      "PASS offline city table opens",
      "PASS updater stays inactive on a temporary store",
      "SELFTEST PASS 7 bundled checks",
  };
  return printed;
}

}  // namespace korvani::testing
