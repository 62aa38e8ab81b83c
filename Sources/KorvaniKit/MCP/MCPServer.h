#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/MCP/JsonRpc.h"

// The least of the Model Context Protocol that Korvani serves: a server that answers
// initialize, tools/list, tools/call and ping over JSON-RPC 2.0, and the Streamable HTTP
// transport in its stateless form (every POST stands alone: no session, no protocol
// header and no earlier initialize are needed).
namespace korvani::mcp {

using json::Json;
using json::OrderedJson;

inline constexpr std::array<std::string_view, 4> supportedProtocolVersions{"2024-11-05", "2025-03-26",
                                                                           "2025-06-18", "2025-11-25"};
inline constexpr std::string_view latestProtocolVersion = "2025-11-25";

// Name, version and optional title of a server or a client.
struct Implementation {
  std::string name;
  std::string version;
  std::optional<std::string> title;

  OrderedJson toJson() const;
};

struct ServerCapabilities {
  struct Tools {
    std::optional<bool> listChanged;
  };
  std::optional<Tools> tools;

  OrderedJson toJson() const;
};

struct InitializeRequest {
  std::string protocolVersion;
  Json capabilities = Json::object();
  Json clientInfo = Json::object();
};

struct InitializeResult {
  std::string protocolVersion;
  ServerCapabilities capabilities;
  Implementation serverInfo;
  std::optional<std::string> instructions;
  // The compact text of this result when it was written once ahead; then the other
  // fields are not read again.
  std::shared_ptr<const std::string> written = nullptr;

  OrderedJson toJson() const;
};

// Hints about a tool's behaviour; an unset hint is left off the wire (not false).
struct ToolAnnotations {
  std::optional<std::string> title;
  std::optional<bool> readOnlyHint;
  std::optional<bool> destructiveHint;
  std::optional<bool> idempotentHint;
  std::optional<bool> openWorldHint;

  bool isEmpty() const;
  OrderedJson toJson() const;
};

struct Tool {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  OrderedJson inputSchema = OrderedJson::object();
  std::optional<OrderedJson> outputSchema;
  ToolAnnotations annotations;

  OrderedJson toJson() const;
};

struct ListToolsRequest {
  std::optional<std::string> cursor;
};

struct ListToolsResult {
  std::vector<Tool> tools;
  std::optional<std::string> nextCursor;
  // The compact text of this result when it was written once ahead (a fixed catalogue);
  // then `tools` and `nextCursor` are not read again.
  std::shared_ptr<const std::string> written = nullptr;

  OrderedJson toJson() const;
  // The compact JSON text of the result: `written` when set, else written now.
  std::string text() const;
};

struct CallToolRequest {
  std::string name;
  std::optional<Json> arguments;  // an object when present
};

struct TextContent {
  std::string text;
  friend bool operator==(const TextContent&, const TextContent&) = default;
};

struct CallToolResult {
  std::vector<TextContent> content;
  std::optional<OrderedJson> structuredContent;
  std::optional<bool> isError;

  static CallToolResult success(std::string text);
  static CallToolResult failure(std::string text);
  OrderedJson toJson() const;
};

class StatelessHTTPTransport;

// An MCP server: a name, a version, instructions and capabilities, plus the handlers
// registered for the MCP methods. Handlers answer through a callback, which they may call
// later from any thread; a request is answered once, whatever the handler does.
class Server : public std::enable_shared_from_this<Server> {
 public:
  template <typename T>
  using Respond = std::function<void(T)>;
  using InitializeHandler = std::function<void(InitializeRequest, Respond<InitializeResult>)>;
  using ListToolsHandler = std::function<void(ListToolsRequest, Respond<ListToolsResult>)>;
  using CallToolHandler = std::function<void(CallToolRequest, Respond<CallToolResult>)>;

  static std::shared_ptr<Server> make(Implementation info, std::optional<std::string> instructions,
                                      ServerCapabilities capabilities);

  const Implementation& info() const { return info_; }
  const std::optional<std::string>& instructions() const { return instructions_; }
  const ServerCapabilities& capabilities() const { return capabilities_; }

  // Each replaces any handler registered before for that method.
  void withInitializeHandler(InitializeHandler handler);
  void withListToolsHandler(ListToolsHandler handler);
  void withCallToolHandler(CallToolHandler handler);

  // Answers one JSON-RPC request with a complete response message, as compact JSON text.
  // Unknown methods get -32601, parameters the method cannot use get -32602; `ping` gets
  // an empty result.
  void handle(const jsonrpc::Message& request, std::function<void(std::string)> reply) const;

  // Puts the server behind `transport` (a transport serves one server at a time; starting
  // on a transport that already serves another throws std::logic_error). `stop()` takes
  // it off again; requests that arrive afterwards are refused by the transport.
  void start(const std::shared_ptr<StatelessHTTPTransport>& transport);
  void stop();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

 private:
  Server(Implementation info, std::optional<std::string> instructions, ServerCapabilities capabilities);

  Implementation info_;
  std::optional<std::string> instructions_;
  ServerCapabilities capabilities_;

  mutable std::mutex mutex_;
  InitializeHandler initialize_;
  ListToolsHandler listTools_;
  CallToolHandler callTool_;
  std::weak_ptr<StatelessHTTPTransport> transport_;
};

struct HTTPRequest {
  std::string method;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::optional<std::string> body;
  // True once nobody waits for the answer any more (its client has gone): the transport
  // then stops its work on the request and completes it with an answer no one reads.
  // Unset: always wanted.
  std::function<bool()> abandoned = nullptr;
};

struct HTTPResponse {
  int statusCode = 200;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
};

// The Streamable HTTP transport, stateless: one function from an HTTP request to an HTTP
// response. A POST holding a request gets 200 with one compact JSON body; a POST holding
// only notifications or responses gets 202 with no body (strict clients fail the
// handshake on anything else); a body that is not JSON gets 400 with -32700; a body that
// is JSON but no JSON-RPC message, that nests deeper than json::maximumNesting, that holds
// an object wider than maximumObjectMembers or more than maximumValues values, or that is
// a batch longer than maximumBatch gets 400 with -32600, all but the first judged before
// anything is built; any other method gets 405.
// In a batch each member is answered on its own: an invalid member gets its own -32600
// error in the answer array, and the valid members' answers are kept.
class StatelessHTTPTransport : public std::enable_shared_from_this<StatelessHTTPTransport> {
 public:
  // Members of one batch; a longer batch is refused whole.
  static constexpr std::size_t maximumBatch = 100;
  // Members of any one object of a message: far more than any method's parameters or any
  // tool's arguments have.
  static constexpr std::size_t maximumObjectMembers = 256;
  // Values in one body (members of its lists and objects together): far more than a batch
  // of the largest calls holds. Each costs a node and an allocation, and a body of 4 MiB
  // can hold two million of them.
  static constexpr std::size_t maximumValues = 20000;

  static std::shared_ptr<StatelessHTTPTransport> make();

  // Never fails: every problem comes back as a response. `completion` runs exactly once,
  // on the caller's thread when the answer is ready at once, else on the thread where the
  // last handler answered.
  void handleRequest(HTTPRequest request, std::function<void(HTTPResponse)> completion);

 private:
  friend class Server;
  StatelessHTTPTransport() = default;
  void connect(std::shared_ptr<Server> server);
  void disconnect(const Server* server);
  std::shared_ptr<Server> server() const;

  mutable std::mutex mutex_;
  std::shared_ptr<Server> server_;
};

}  // namespace korvani::mcp
