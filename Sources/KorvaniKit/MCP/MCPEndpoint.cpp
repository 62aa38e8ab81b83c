/*
 * Picks the endpoint's port, taking the environment's value only if the whole text is a decimal
 * number in range: "8080x", "-1", "0" and "70000" all give defaultPort.
 */
#include "KorvaniKit/MCP/MCPEndpoint.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace korvani::mcp {

std::uint16_t endpointPort() {
  const char* text = std::getenv("KORVANI_MCP_PORT");
  if (!text || !*text) return defaultPort;
  const std::string_view digits(text);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) return defaultPort;
  return static_cast<std::uint16_t>(value);
}

}  // namespace korvani::mcp
