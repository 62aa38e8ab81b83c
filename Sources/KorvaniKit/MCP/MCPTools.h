#pragma once

#include <string>
#include <vector>

#include "KorvaniKit/MCP/MCPServer.h"

// The fixed catalogue AI clients see: the twelve tools in tools/list order, with their
// descriptions, argument schemas and hints, and the server instructions of initialize.
// The texts are written for an AI assistant and are part of the product's behaviour.
namespace korvani::MCPTools {

// Built once on first use (thread-safe) and shared unchanged afterwards.
const std::vector<mcp::Tool>& all();

extern const std::string instructions;

}  // namespace korvani::MCPTools
