#pragma once

// One tools/call through the app's MCP tool service, as a client's request reaches it: the
// event loop runs until the service answers.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KorvaniKit/MCP/MCPService.h"
#include "Support/AppModelFixture.h"

namespace korvani::testing {

inline mcp::CallToolResult callTool(MCPService& service, const std::string& name, json::Json arguments) {
  auto answer = std::make_shared<std::optional<mcp::CallToolResult>>();
  auto mutex = std::make_shared<std::mutex>();
  service.call(name, std::move(arguments), [answer, mutex](mcp::CallToolResult result) {
    std::lock_guard lock(*mutex);
    answer->emplace(std::move(result));
  });
  const bool answered = spinUntil([&] {
    std::lock_guard lock(*mutex);
    return answer->has_value();
  });
  EXPECT_TRUE(answered) << name << " never answered";
  std::lock_guard lock(*mutex);
  return answer->value_or(mcp::CallToolResult::failure(name + " never answered"));
}

}  // namespace korvani::testing
