/*
 * Answers MCP messages that arrive as HTTP POST bodies and writes the replies as JSON-RPC text.
 * StatelessHTTPTransport checks and parses a body, gives each request and each invalid batch
 * member a slot, and passes the requests to the connected Server. Server::handle reads the
 * parameters, calls the handler set for the method and wraps its result, at once or later, on
 * whatever thread the handler answers. PendingAnswers gathers the slots and completes the POST
 * when the last is filled. Handlers belong in place before start() connects the two, since a
 * method without one is refused.
 */
#include "KorvaniKit/MCP/MCPServer.h"

#include <atomic>
#include <exception>
#include <stdexcept>

#include "KorvaniKit/Foundation/JsonShape.h"

namespace korvani::mcp {

// ---- wire forms ----

OrderedJson Implementation::toJson() const {
  OrderedJson object = OrderedJson::object();
  object["name"] = name;
  if (title) object["title"] = *title;
  object["version"] = version;
  return object;
}

OrderedJson ServerCapabilities::toJson() const {
  OrderedJson object = OrderedJson::object();
  if (tools) {
    OrderedJson toolsObject = OrderedJson::object();
    if (tools->listChanged) toolsObject["listChanged"] = *tools->listChanged;
    object["tools"] = std::move(toolsObject);
  }
  return object;
}

OrderedJson InitializeResult::toJson() const {
  OrderedJson object = OrderedJson::object();
  object["protocolVersion"] = protocolVersion;
  object["capabilities"] = capabilities.toJson();
  object["serverInfo"] = serverInfo.toJson();
  if (instructions) object["instructions"] = *instructions;
  return object;
}

// Counts what is set, not what is true: a readOnlyHint of false still makes the annotations worth
// writing. A field added to toJson() must be added here too, or Tool::toJson() drops it when it is
// the only one set.
bool ToolAnnotations::isEmpty() const {
  return !title && !readOnlyHint && !destructiveHint && !idempotentHint && !openWorldHint;
}

OrderedJson ToolAnnotations::toJson() const {
  OrderedJson object = OrderedJson::object();
  if (title) object["title"] = *title;
  if (readOnlyHint) object["readOnlyHint"] = *readOnlyHint;
  if (destructiveHint) object["destructiveHint"] = *destructiveHint;
  if (idempotentHint) object["idempotentHint"] = *idempotentHint;
  if (openWorldHint) object["openWorldHint"] = *openWorldHint;
  return object;
}

OrderedJson Tool::toJson() const {
  OrderedJson object = OrderedJson::object();
  object["name"] = name;
  if (title) object["title"] = *title;
  if (description) object["description"] = *description;
  object["inputSchema"] = inputSchema;
  if (outputSchema) object["outputSchema"] = *outputSchema;
  if (!annotations.isEmpty()) object["annotations"] = annotations.toJson();
  return object;
}

// Text prepared in advance wins over the fields, so whoever sets written must keep it in step with
// tools and nextCursor; nothing here compares them.
std::string ListToolsResult::text() const {
  if (written) return *written;
  return jsonrpc::compact(toJson());
}

OrderedJson ListToolsResult::toJson() const {
  OrderedJson list = OrderedJson::array();
  for (const auto& tool : tools) list.push_back(tool.toJson());
  OrderedJson object = OrderedJson::object();
  object["tools"] = std::move(list);
  if (nextCursor) object["nextCursor"] = *nextCursor;
  return object;
}

CallToolResult CallToolResult::success(std::string text) {
  CallToolResult result;
  result.content.push_back(TextContent{std::move(text)});
  return result;
}

// A failed tool call is still a JSON-RPC result, not a JSON-RPC error: handle() sends it by the
// same path as success(), and isError tells the client.
CallToolResult CallToolResult::failure(std::string text) {
  CallToolResult result;
  result.content.push_back(TextContent{std::move(text)});
  result.isError = true;
  return result;
}

OrderedJson CallToolResult::toJson() const {
  OrderedJson list = OrderedJson::array();
  for (const auto& item : content) {
    OrderedJson entry = OrderedJson::object();
    entry["type"] = "text";
    entry["text"] = item.text;
    list.push_back(std::move(entry));
  }
  OrderedJson object = OrderedJson::object();
  object["content"] = std::move(list);
  if (structuredContent) object["structuredContent"] = *structuredContent;
  if (isError) object["isError"] = *isError;
  return object;
}

// ---- server ----

namespace {

struct ParamsError {
  std::string message;
};

// Parameters are an object; absent or null count as an empty one. Not copied.
const Json& paramsObject(const jsonrpc::Message& request) {
  // Static, because the function returns a reference. Otherwise the reference points into the
  // request, and the readers below copy out what they keep, so a handler can answer after the
  // request is gone.
  static const Json empty = Json::object();
  if (!request.params || request.params->is_null()) return empty;
  if (!request.params->is_object()) throw ParamsError{"Invalid params: expected an object."};
  return *request.params;
}

InitializeRequest readInitialize(const Json& params) {
  const auto version = params.find("protocolVersion");
  if (version == params.end() || !version->is_string()) {
    throw ParamsError{"Invalid params: \"protocolVersion\" must be a string."};
  }
  InitializeRequest request;
  request.protocolVersion = version->get<std::string>();
  // Optional members of the wrong type are passed over rather than refused; only protocolVersion
  // can fail the request.
  if (const auto it = params.find("capabilities"); it != params.end() && it->is_object()) request.capabilities = *it;
  if (const auto it = params.find("clientInfo"); it != params.end() && it->is_object()) request.clientInfo = *it;
  return request;
}

ListToolsRequest readListTools(const Json& params) {
  ListToolsRequest request;
  if (const auto it = params.find("cursor"); it != params.end() && it->is_string()) request.cursor = it->get<std::string>();
  return request;
}

CallToolRequest readCallTool(const Json& params) {
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string()) throw ParamsError{"Invalid params: \"name\" must be a string."};
  CallToolRequest request;
  request.name = name->get<std::string>();
  if (const auto it = params.find("arguments"); it != params.end() && !it->is_null()) {
    if (!it->is_object()) throw ParamsError{"Invalid params: \"arguments\" must be an object."};
    request.arguments = *it;
  }
  return request;
}

// Wraps a reply so that it runs at most once, whatever a handler does.
std::function<void(std::string)> once(std::function<void(std::string)> reply) {
  // The flag is shared because copying a std::function copies its target: all copies of the reply
  // see one flag, and exchange lets exactly one of two racing calls through. Later calls are
  // dropped silently.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, reply = std::move(reply)](std::string response) {
    if (!done->exchange(true)) reply(std::move(response));
  };
}

// A result response around a result already written as compact JSON: the same bytes as
// jsonrpc::compact(resultResponse(id, result)), without building the tree.
std::string resultText(const OrderedJson& id, std::string_view result) {
  // The result goes in verbatim, so it must already be valid compact JSON. Id 7 and result {} give
  // {"jsonrpc":"2.0","id":7,"result":{}}.
  std::string out;
  const std::string idText = jsonrpc::compact(id);
  out.reserve(result.size() + idText.size() + 32);
  out += R"({"jsonrpc":"2.0","id":)";
  out += idText;
  out += R"(,"result":)";
  out += result;
  out += '}';
  return out;
}

}  // namespace

std::shared_ptr<Server> Server::make(Implementation info, std::optional<std::string> instructions,
                                     ServerCapabilities capabilities) {
  return std::shared_ptr<Server>(new Server(std::move(info), std::move(instructions), std::move(capabilities)));
}

Server::Server(Implementation info, std::optional<std::string> instructions, ServerCapabilities capabilities)
    : info_(std::move(info)), instructions_(std::move(instructions)), capabilities_(std::move(capabilities)) {}

void Server::withInitializeHandler(InitializeHandler handler) {
  std::lock_guard lock(mutex_);
  initialize_ = std::move(handler);
}

void Server::withListToolsHandler(ListToolsHandler handler) {
  std::lock_guard lock(mutex_);
  listTools_ = std::move(handler);
}

void Server::withCallToolHandler(CallToolHandler handler) {
  std::lock_guard lock(mutex_);
  callTool_ = std::move(handler);
}

void Server::handle(const jsonrpc::Message& request, std::function<void(std::string)> reply) const {
  const OrderedJson& id = request.id;
  // Answers go out through this wrapper, so when a handler answers and then throws, the client
  // gets the first answer and the error made below is dropped.
  auto answer = once(std::move(reply));
  // Captures by reference, so it may be called only before handle() returns; the callbacks given
  // to handlers copy answer and id instead.
  auto fail = [&](int code, std::string message) {
    answer(jsonrpc::compact(jsonrpc::errorResponse(id, jsonrpc::Error{code, std::move(message), std::nullopt})));
  };

  // Handlers are copied out and called without the lock, so a slow handler holds up no other
  // request and one that sets a new handler does not deadlock.
  InitializeHandler initialize;
  ListToolsHandler listTools;
  CallToolHandler callTool;
  {
    std::lock_guard lock(mutex_);
    initialize = initialize_;
    listTools = listTools_;
    callTool = callTool_;
  }

  try {
    if (request.method == "ping") {
      // Called only for its check: params that are neither absent, null nor an object make even a
      // ping an invalidParams error.
      paramsObject(request);
      answer(resultText(id, "{}"));
    } else if (request.method == "initialize" && initialize) {
      auto params = readInitialize(paramsObject(request));
      initialize(std::move(params), [answer, id](InitializeResult result) {
        answer(result.written ? resultText(id, *result.written) : resultText(id, jsonrpc::compact(result.toJson())));
      });
    } else if (request.method == "tools/list" && listTools) {
      auto params = readListTools(paramsObject(request));
      listTools(std::move(params), [answer, id](ListToolsResult result) {
        answer(result.written ? resultText(id, *result.written) : resultText(id, result.text()));
      });
    } else if (request.method == "tools/call" && callTool) {
      auto params = readCallTool(paramsObject(request));
      callTool(std::move(params), [answer, id](CallToolResult result) {
        answer(resultText(id, jsonrpc::compact(result.toJson())));
      });
    } else {
      // Also reached for a known method whose handler has not been set, as on a server that offers
      // no tools.
      fail(jsonrpc::methodNotFound, "Method not found: " + request.method);
    }
  } catch (const ParamsError& error) {
    fail(jsonrpc::invalidParams, error.message);
  } catch (const std::exception& error) {
    // A handler that throws instead of answering still gets its request answered.
    fail(jsonrpc::internalError, std::string("Internal error: ") + error.what());
  }
}

void Server::start(const std::shared_ptr<StatelessHTTPTransport>& transport) {
  if (!transport) throw std::invalid_argument("The MCP server needs a transport to start on.");
  // Connecting comes first because it throws when the transport already serves another server;
  // transport_ is then left as it was. The transport takes its own lock inside connect(), so the
  // two locks are not held together.
  transport->connect(shared_from_this());
  std::lock_guard lock(mutex_);
  transport_ = transport;
}

void Server::stop() {
  std::shared_ptr<StatelessHTTPTransport> transport;
  {
    std::lock_guard lock(mutex_);
    // transport_ is a weak reference while the transport holds the server strongly, so the two do
    // not keep each other alive. A transport already gone gives null here, and there is nothing to
    // disconnect.
    transport = transport_.lock();
    transport_.reset();
  }
  if (transport) transport->disconnect(this);
}

// ---- stateless HTTP transport ----

namespace {

const std::map<std::string, std::string> jsonHeaders{{"Content-Type", "application/json"}};

HTTPResponse errorResponse(int status, const OrderedJson& id, int code, std::string message) {
  return HTTPResponse{status, jsonHeaders,
                      jsonrpc::compact(jsonrpc::errorResponse(id, jsonrpc::Error{code, std::move(message), std::nullopt}))};
}

// The refusals that name no request: each written once, on first use.
enum class Refusal { methodNotAllowed, tooDeep, tooWide, tooManyValues, notJSON, emptyBatch, largeBatch };

HTTPResponse refusal(Refusal kind) {
  // The language runs this initialiser once even if several threads arrive together. After that
  // the map is only read, so no lock is needed, and callers get a copy.
  static const auto written = [] {
    std::map<Refusal, HTTPResponse> out;
    out[Refusal::methodNotAllowed] = errorResponse(405, nullptr, jsonrpc::serverError, "Method not allowed.");
    out[Refusal::methodNotAllowed].headers["Allow"] = "POST";
    out[Refusal::tooDeep] = errorResponse(400, nullptr, jsonrpc::invalidRequest,
                                          "Invalid Request: the message nests deeper than " +
                                              std::to_string(json::maximumNesting) + " levels.");
    out[Refusal::tooWide] = errorResponse(400, nullptr, jsonrpc::invalidRequest,
                                          "Invalid Request: an object of the message holds more than " +
                                              std::to_string(StatelessHTTPTransport::maximumObjectMembers) +
                                              " members.");
    out[Refusal::tooManyValues] = errorResponse(400, nullptr, jsonrpc::invalidRequest,
                                                "Invalid Request: the message holds more than " +
                                                    std::to_string(StatelessHTTPTransport::maximumValues) + " values.");
    out[Refusal::notJSON] = errorResponse(400, nullptr, jsonrpc::parseError, "Parse error");
    out[Refusal::emptyBatch] = errorResponse(400, nullptr, jsonrpc::invalidRequest, "Invalid Request: the batch is empty.");
    out[Refusal::largeBatch] = errorResponse(400, nullptr, jsonrpc::invalidRequest,
                                             "Invalid Request: a batch holds at most " +
                                                 std::to_string(StatelessHTTPTransport::maximumBatch) + " messages.");
    return out;
  }();
  return written.at(kind);
}

// Collects the answers of one POST (one per request and per invalid batch member, in the
// order of the batch) and completes once all are in.
struct PendingAnswers {
  std::mutex mutex;
  std::vector<std::string> responses;
  std::size_t remaining = 0;
  bool isBatch = false;
  std::function<void(HTTPResponse)> completion;

  // Each index must be filled exactly once: a second fill would lower remaining again and complete
  // the POST while another slot is still empty. For requests, once() in Server::handle keeps this
  // rule. Calls may come from several threads.
  void fill(std::size_t index, std::string response) {
    std::function<void(HTTPResponse)> done;
    std::string body;
    {
      std::lock_guard lock(mutex);
      responses[index] = std::move(response);
      if (--remaining > 0) return;
      // Moved out here and called after the lock is released, so that whatever the completion does
      // runs without the mutex held.
      done = std::move(completion);
      if (isBatch) {
        // Two brackets plus one byte per answer for its comma: answers of 10 and 20 bytes reserve
        // 34, one more than the 33 written, so the body does not grow by reallocation.
        std::size_t size = 2;
        for (const auto& each : responses) size += each.size() + 1;
        body.reserve(size);
        body += '[';
        for (std::size_t i = 0; i < responses.size(); ++i) {
          if (i > 0) body += ',';
          body += responses[i];
        }
        body += ']';
      } else {
        body = std::move(responses.front());
      }
    }
    done(HTTPResponse{200, jsonHeaders, std::move(body)});
  }
};

}  // namespace

std::shared_ptr<StatelessHTTPTransport> StatelessHTTPTransport::make() {
  return std::shared_ptr<StatelessHTTPTransport>(new StatelessHTTPTransport());
}

void StatelessHTTPTransport::connect(std::shared_ptr<Server> server) {
  std::lock_guard lock(mutex_);
  if (server_ && server_ != server) throw std::logic_error("This MCP transport already serves another server.");
  server_ = std::move(server);
}

void StatelessHTTPTransport::disconnect(const Server* server) {
  std::lock_guard lock(mutex_);
  // Compared first, so that a late stop() of one server cannot cut off another that has since been
  // connected.
  if (server_.get() == server) server_.reset();
}

std::shared_ptr<Server> StatelessHTTPTransport::server() const {
  std::lock_guard lock(mutex_);
  return server_;
}

void StatelessHTTPTransport::handleRequest(HTTPRequest request, std::function<void(HTTPResponse)> completion) {
  if (request.method != "POST") {
    // Stateless: there is no stream to open with GET and no session to end with DELETE.
    completion(refusal(Refusal::methodNotAllowed));
    return;
  }

  // Work for a client that has gone stops; its answer, still given once, reaches no one.
  const auto abandoned = std::move(request.abandoned);
  // True means the completion has been called and the caller must return at once. An empty
  // abandoned callback counts as a client still present.
  const auto dropIfAbandoned = [&] {
    if (!abandoned || !abandoned()) return false;
    completion(errorResponse(503, nullptr, jsonrpc::serverError, "The client has gone."));
    return true;
  };
  if (dropIfAbandoned()) return;

  const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view();
  // Refused before parsing, in one pass that builds nothing: copying or writing a value
  // nested without end recurses once per level and would end the app, a very wide object
  // costs a sorted insertion per member, and every value a node of its own.
  json::ShapeLimits limits;
  limits.objectMembers = maximumObjectMembers;
  limits.topLevelMembers = maximumBatch;
  limits.values = maximumValues;
  switch (json::measureShape(body, limits)) {
    case json::ShapeVerdict::fits: break;
    case json::ShapeVerdict::tooDeep: completion(refusal(Refusal::tooDeep)); return;
    case json::ShapeVerdict::tooWide: completion(refusal(Refusal::tooWide)); return;
    case json::ShapeVerdict::tooManyValues: completion(refusal(Refusal::tooManyValues)); return;
    case json::ShapeVerdict::tooManyTopLevelMembers: completion(refusal(Refusal::largeBatch)); return;
  }
  // Read into objects that find a key in logarithmic time; only replies keep member order.
  Json parsed = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    completion(refusal(Refusal::notJSON));
    return;
  }

  const bool isBatch = parsed.is_array();
  if (isBatch && parsed.empty()) {
    completion(refusal(Refusal::emptyBatch));
    return;
  }
  if (isBatch && parsed.size() > maximumBatch) {
    completion(refusal(Refusal::largeBatch));
    return;
  }

  // One slot per answer: a request, or (in a batch) a member that is no message.
  struct Slot {
    std::optional<jsonrpc::Message> request;
    OrderedJson invalidID;
  };
  // A batch of a request, a notification and the number 5 makes two slots, the request at 0 and
  // the invalid member at 1, so its reply is an array of two.
  std::vector<Slot> slots;
  // The parsed messages are not used again: their parameters move into the requests.
  const auto take = [&](Json& value) -> bool {
    auto message = jsonrpc::classify(std::move(value));
    if (!message) {
      slots.push_back(Slot{std::nullopt, jsonrpc::idForError(value)});
      return false;
    }
    // Notifications (initialized, cancelled, …) and responses need no answer here.
    if (message->kind == jsonrpc::Message::Kind::request) slots.push_back(Slot{std::move(*message), nullptr});
    return true;
  };
  if (isBatch) {
    // The result of take is ignored, since an invalid member spoils only its own slot; outside a
    // batch it fails the whole POST with 400.
    for (auto& each : parsed) take(each);
  } else if (!take(parsed)) {
    completion(errorResponse(400, slots.front().invalidID, jsonrpc::invalidRequest,
                             "Invalid Request: not a JSON-RPC 2.0 message."));
    return;
  }
  // Nothing but notifications and responses came, so the POST is accepted with 202 and no body,
  // whether or not a server is connected.
  if (slots.empty()) {
    completion(HTTPResponse{202, {}, std::nullopt});
    return;
  }
  if (dropIfAbandoned()) return;

  // This local reference keeps the server alive through the loop below even if stop() runs on
  // another thread.
  const auto server = this->server();
  if (!server) {
    // A single request is refused under its own id; a batch gets one error with a null id, as no
    // one member speaks for it.
    const OrderedJson id = isBatch || !slots.front().request ? OrderedJson(nullptr) : slots.front().request->id;
    completion(errorResponse(503, id, jsonrpc::serverError, "The MCP server is not running."));
    return;
  }

  auto pending = std::make_shared<PendingAnswers>();
  // Fully set up before the loop: a handler may answer during handle(), and a count raised slot by
  // slot could reach zero after the first answer and complete the POST early.
  pending->responses.resize(slots.size());
  pending->remaining = slots.size();
  pending->isBatch = isBatch;
  // From here the answer belongs to pending. The local completion has been moved from, so
  // dropIfAbandoned, which uses it, must not be called again.
  pending->completion = std::move(completion);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].request) {
      pending->fill(i, jsonrpc::compact(jsonrpc::errorResponse(
                           slots[i].invalidID, jsonrpc::Error{jsonrpc::invalidRequest,
                                                              "Invalid Request: not a JSON-RPC 2.0 message.",
                                                              std::nullopt})));
      continue;
    }
    // The callback shares ownership of pending, so the collected answers outlive this function
    // when a handler replies later. The requests in slots do not, which is why handle() copies the
    // id into its callbacks.
    server->handle(*slots[i].request, [pending, i](std::string response) { pending->fill(i, std::move(response)); });
  }
}

}  // namespace korvani::mcp
