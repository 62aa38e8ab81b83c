#pragma once

#include <cstdint>

namespace korvani::mcp {

// The loopback port of the app's MCP endpoint, shared by the app and the bridge.
inline constexpr std::uint16_t defaultPort = 29981;

// defaultPort, unless KORVANI_MCP_PORT holds a port number (1 to 65535). The variable is
// for tests, which run the app and the bridge on a free port of their own; users never
// set it. Read here only.
std::uint16_t endpointPort();

}  // namespace korvani::mcp
