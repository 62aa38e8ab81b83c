#include <cstdio>

#include "KorvaniKit/BuildInfo.h"

int main() {
  // The bridge's relay comes with the MCP endpoint; until then it only states its version.
  std::fprintf(stderr, "korvani-mcp %s (%s)\n", KORVANI_VERSION, KORVANI_BUILD_NUMBER);
  return 1;
}
