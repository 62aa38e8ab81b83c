#pragma once

// A real MCP listener for the settings views' tests: an in-memory keychain, an MCP server
// stand-in that answers nothing, and a data source that is never asked.

#include "Support/BusyDataSource.h"
#include "Support/MemoryKeychain.h"
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Korvani/Services/MCP/MCPListener.h"
#include "KorvaniKit/MCP/KeychainItem.h"
#include "KorvaniKit/MCP/MCPKeychain.h"

namespace korvani::testing {

class SilentEndpoint final : public MCPListenerEndpoint {
 public:
  void start() override {}
  void handle(mcp::HTTPRequest, std::function<void(mcp::HTTPResponse)> completion) override {
    completion(mcp::HTTPResponse{200, {{"Content-Type", "application/json"}}, "{}"});
  }
  void stop() override {}
};

// A listener on `port` (0: any free port) with a keychain of its own; `environmentToken`
// stands for KORVANI_MCP_TOKEN.
inline std::unique_ptr<MCPListener> makeTestListener(const std::shared_ptr<MemoryKeychain>& keychain,
                                                     std::uint16_t port = 0,
                                                     std::optional<std::string> environmentToken = std::nullopt) {
  MCPListenerOptions options;
  options.makeEndpoint = [](const std::string&) { return std::make_shared<SilentEndpoint>(); };
  options.token = std::make_shared<MCPToken>(std::make_shared<MCPKeychain>(keychain),
                                             [environmentToken] { return environmentToken; });
  return std::make_unique<MCPListener>(std::make_shared<BusyDataSource>(), port, std::move(options));
}

}  // namespace korvani::testing
