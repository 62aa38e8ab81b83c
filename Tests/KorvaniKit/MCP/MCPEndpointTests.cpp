/*
 * Checks that endpointPort() reads KORVANI_MCP_PORT afresh on each call and takes only a plain
 * whole number from 1 to 65535. Unset, empty, zero, negative, padded or larger values fall back to
 * 29981.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "KorvaniKit/MCP/MCPEndpoint.h"

namespace korvani::mcp {
namespace {

TEST(MCPEndpointTests, ThePortIsTheAppsUnlessATestMovesIt) {
  const struct {
    const char* value;  // null: unset
    std::uint16_t port;
  } cases[] = {
      {nullptr, 29981}, {"", 29981},     {"40123", 40123}, {"1", 1},         {"65535", 65535},
      {"0", 29981},     {"65536", 29981}, {"-5", 29981},   {"80x", 29981},   {" 80", 29981},
  };
  for (const auto& c : cases) {
    // Null needs unsetenv, since setenv can only store text.
    if (c.value) {
      ::setenv("KORVANI_MCP_PORT", c.value, 1);
    } else {
      ::unsetenv("KORVANI_MCP_PORT");
    }
    EXPECT_EQ(endpointPort(), c.port) << (c.value ? c.value : "unset");
  }
  ::unsetenv("KORVANI_MCP_PORT");
}

}  // namespace
}  // namespace korvani::mcp
