#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/MCP/MCPDataSource.h"
#include "KorvaniKit/MCP/MCPServer.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"

namespace korvani {

// The library's MCP face: turns tools/call requests into calls on one data source and what
// the source answers, or throws, into tool results. It decodes, defaults and clamps each
// tool's arguments, awaits exactly one data-source operation per call (none when the call
// fails before that) and writes the reply as compact JSON with its keys in ascending order.
//
// An actor: its work runs on its own serial executor, and it never waits for the data
// source on anyone's thread; the source's reply brings the call back onto the executor.
// Every failure comes back as a tool result with `isError` set, never as an exception.
class MCPService : public std::enable_shared_from_this<MCPService> {
 public:
  using Completion = std::function<void(mcp::CallToolResult)>;

  // Raised when a reply cannot be written as JSON (a number that is not finite); the call
  // then fails with this text instead of sending null.
  class EncodingError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  static std::shared_ptr<MCPService> make(std::shared_ptr<MCPDataSource> source);
  ~MCPService();
  MCPService(const MCPService&) = delete;
  MCPService& operator=(const MCPService&) = delete;

  // A new server object named "korvani" with the given version, the catalogue's
  // instructions and the tools capability; neither started nor kept here.
  std::shared_ptr<mcp::Server> makeServer(const std::string& version) const;
  // Registers initialize, tools/list and tools/call on `server`. The first two hold only
  // the version text; tools/call holds the service weakly, so a server that outlives its
  // service answers "Korvani is shutting down.".
  void attach(mcp::Server& server, const std::string& version);

  // Runs one tool call. `completion` runs exactly once, on the service's executor.
  void call(std::string name, std::optional<json::Json> arguments, Completion completion);

  // The initialize answer: the requested protocol version when it is one we speak, else
  // the latest.
  static mcp::InitializeResult initializeResult(const std::string& requestedVersion, const std::string& version);

 private:
  explicit MCPService(std::shared_ptr<MCPDataSource> source);

  void dispatch(const std::string& name, const json::Json& arguments, const Completion& finish);
  template <typename T, typename Start, typename Encode>
  void await(const Completion& finish, Start start, Encode encode);
  void setupStatus(const Completion& finish);

  std::shared_ptr<MCPDataSource> source_;
  std::unique_ptr<SerialExecutor> executor_;
};

}  // namespace korvani
