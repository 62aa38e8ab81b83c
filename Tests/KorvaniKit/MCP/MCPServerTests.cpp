/*
 * Runs a Server behind a StatelessHTTPTransport and checks status codes and exact reply texts. The
 * fixture registers tool handlers and starts the server on the transport; send() then hands a
 * request to handleRequest() and waits for its completion. HTTP-level refusals carry a 4xx or 503
 * status, while errors from a method or handler come back inside a 200 reply. The call handler
 * records its arguments in lastArguments, which tests read afterwards to see whether a tool ran
 * and with what.
 */
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "KorvaniKit/MCP/MCPServer.h"

namespace {

using namespace korvani;
using namespace korvani::mcp;

// GoogleTest builds a new fixture for each test, so a stopped server, a replaced handler or
// recorded arguments do not carry over to the next one.
class MCPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = Server::make(Implementation{"test-server", "9.9", std::nullopt}, std::string("Be nice."),
                          ServerCapabilities{ServerCapabilities::Tools{false}});
    // The tool is given no input schema, yet the expected tools/list reply shows an empty object
    // for it. The other result fields stay empty and leave no key.
    server->withListToolsHandler([](ListToolsRequest, Server::Respond<ListToolsResult> respond) {
      Tool tool;
      tool.name = "echo";
      respond(ListToolsResult{{tool}, std::nullopt, nullptr});
    });
    // The tool name picks the behaviour: "later" answers from another thread, "twice" answers two
    // times, "throws" raises, and other names return a tool failure. Arguments are recorded before
    // the branch, so each path stores them before its answer goes out.
    server->withCallToolHandler([this](CallToolRequest request, Server::Respond<CallToolResult> respond) {
      lastArguments = request.arguments;
      if (request.name == "later") {
        // Answered from another thread after the transport call has returned.
        std::thread([respond] {
          // The thread holds its own copy of respond, because the handler's parameter is gone once
          // the handler returns.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          respond(CallToolResult::success("late"));
        }).detach();
        return;
      }
      if (request.name == "twice") {
        // Only the first answer may reach the client. A second completion would raise the call
        // count in send() above 1 and make its set_value throw.
        respond(CallToolResult::success("first"));
        respond(CallToolResult::success("second"));
        return;
      }
      // The server turns the exception into a -32603 error that carries its text, as the request
      // with id 9 shows.
      if (request.name == "throws") throw std::runtime_error("handler broke");
      // A failure the tool reports is still a normal result, marked isError, not a JSON-RPC error.
      respond(CallToolResult::failure("tool said no: " + request.name));
    });
    transport = StatelessHTTPTransport::make();
    server->start(transport);
  }

  // Turns the callback interface into a plain call: the completion fulfils a promise and the
  // caller waits on its future, so answers given at once and answers from another thread look the
  // same to a test.
  HTTPResponse send(std::string method, std::optional<std::string> body) {
    std::promise<HTTPResponse> answered;
    int calls = 0;
    transport->handleRequest({std::move(method), {{"accept", "application/json"}}, std::move(body)},
                             [&](HTTPResponse response) {
                               // Counted before set_value, so the read after get() sees the new
                               // count even if another thread gave the answer.
                               ++calls;
                               answered.set_value(std::move(response));
                             });
    // The future can be taken after the call, because the promise keeps a value that was set
    // earlier.
    auto future = answered.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto response = future.get();
    EXPECT_EQ(calls, 1);
    return response;
  }

  std::shared_ptr<Server> server;
  std::shared_ptr<StatelessHTTPTransport> transport;
  // Empty when no call has arrived or when the last call carried no arguments, so a test that must
  // tell the two apart resets it and sends arguments.
  std::optional<json::Json> lastArguments;
};

const std::map<std::string, std::string> kJson{{"Content-Type", "application/json"}};

TEST_F(MCPServerTest, RawHTTPInputsGetTheirStatusesAndBodies) {
  struct Case {
    const char* name;
    std::string method;
    std::optional<std::string> body;
    int status;
    std::optional<std::string> responseBody;
  };
  // Messages that expect no answer, such as notifications and a client's response, get 202 with no
  // body. The wrong-version error repeats the readable id 4; the other errors here use null. A GET
  // without a body gets 405 rather than a parse error, so the method is judged before the body,
  // and its case matters.
  const Case cases[] = {
      {"request", "POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 200,
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"notification", "POST", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, std::nullopt},
      {"batch of notifications", "POST",
       R"([{"jsonrpc":"2.0","method":"notifications/initialized"},{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}}])",
       202, std::nullopt},
      {"a client's response", "POST", R"({"jsonrpc":"2.0","id":"s1","result":{}})", 202, std::nullopt},
      {"bad JSON", "POST", R"({"jsonrpc":"2.0","id":1,"method":)", 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"no body", "POST", std::nullopt, 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"JSON that is no message", "POST", R"({"hello":"world"})", 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: not a JSON-RPC 2.0 message."}})"},
      {"wrong JSON-RPC version", "POST", R"({"jsonrpc":"1.0","id":4,"method":"ping"})", 400,
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid Request: not a JSON-RPC 2.0 message."}})"},
      {"null id", "POST", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: not a JSON-RPC 2.0 message."}})"},
      {"empty batch", "POST", "[]", 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: the batch is empty."}})"},
      {"GET", "GET", std::nullopt, 405,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Method not allowed."}})"},
      {"DELETE", "DELETE", std::nullopt, 405,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Method not allowed."}})"},
      {"lower-case post", "post", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 405,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Method not allowed."}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = send(c.method, c.body);
    EXPECT_EQ(response.statusCode, c.status);
    EXPECT_EQ(response.body, c.responseBody);
    // A reply with a body names its JSON content type; one without a body has no headers at all.
    if (c.responseBody) {
      EXPECT_EQ(response.headers.at("Content-Type"), "application/json");
    } else {
      EXPECT_TRUE(response.headers.empty());
    }
    // A 405 also has to name the method that would work.
    if (c.status == 405) {
      EXPECT_EQ(response.headers.at("Allow"), "POST");
    }
  }
}

// While the server runs, a valid single request gets HTTP status 200 even if its method fails; the
// failure sits in the body.
TEST_F(MCPServerTest, EachRequestStandsAloneAndMethodErrorsAreJSONRPCErrors) {
  struct Case {
    const char* request;
    const char* response;
  };
  // Ids 4 and 5 name methods without a handler and get -32601. Ids 6 to 8 have parameters of the
  // wrong shape and get -32602 with the reason. In id 2 the tool itself fails, which is a result
  // with isError true, while the success in id 10 leaves isError out.
  const Case cases[] = {
      // No initialize, session or protocol header is needed first.
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x","arguments":{"a":1}}})",
       R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"tool said no: x"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":3,"result":{"tools":[{"name":"echo","inputSchema":{}}]}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/list","params":{}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: resources/list"}})"},
      // initialize has no handler on this server, so the method is unknown here.
      {R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found: initialize"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"arguments":{}}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params: \"name\" must be a string."}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"x","arguments":[1]}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: \"arguments\" must be an object."}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":"name"})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Invalid params: expected an object."}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"throws"}})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"Internal error: handler broke"}})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"twice"}})",
       R"({"jsonrpc":"2.0","id":10,"result":{"content":[{"type":"text","text":"first"}]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto response = send("POST", c.request);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, c.response);
  }
}

// The second call has to clear what the first one stored: null for arguments reaches the handler
// as no value, not as a JSON null.
TEST_F(MCPServerTest, ArgumentsReachTheHandlerAndNullMeansNone) {
  send("POST", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":{"k":"/v"}}})");
  ASSERT_TRUE(lastArguments.has_value());
  EXPECT_EQ((*lastArguments)["k"], "/v");
  send("POST", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":null}})");
  EXPECT_FALSE(lastArguments.has_value());
}

TEST_F(MCPServerTest, LateAnswersAndBatchesWaitForEveryRequest) {
  // The reply must hold back until the other thread answers, and a string id comes back as a
  // string.
  const auto late = send("POST", R"({"jsonrpc":"2.0","id":"l","method":"tools/call","params":{"name":"later"}})");
  EXPECT_EQ(late.body, R"({"jsonrpc":"2.0","id":"l","result":{"content":[{"type":"text","text":"late"}]}})");

  // The first member is delayed by 20 ms and the ping is not, yet the reply lists them in request
  // order, 1 then 2, and comes once both are in. The notification between them adds no entry.
  const auto batch = send("POST", R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"later"}},)"
                                  R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
                                  R"({"jsonrpc":"2.0","id":2,"method":"ping"}])");
  EXPECT_EQ(batch.statusCode, 200);
  EXPECT_EQ(batch.body, R"([{"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"late"}]}},)"
                        R"({"jsonrpc":"2.0","id":2,"result":{}}])");
}

// Values nested thousands deep used to end the process with a stack overflow when the
// parsed value was copied or written.
TEST_F(MCPServerTest, MessagesNestedWithoutEndAreRefusedWhole) {
  // Writes depth opening brackets and then as many closing ones: nested(2) is [[]].
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string tooDeep =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: the message nests deeper than 64 levels."}})";
  // The message, params and arguments objects are three levels, so nested(61) reaches exactly 64
  // and passes. Only structural brackets count, so a string of 1000 of them adds no level.
  const struct {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"tools/call arguments 60,000 deep",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":)" + nested(60000) +
           "}}}",
       400},
      {"ping params 100,000 deep", R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"p":)" + nested(100000) + "}}",
       400},
      {"a batch 100,000 deep", nested(100000), 400},
      {"arguments just within the bound",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"a":)" + nested(61) + "}}}",
       200},
      {"brackets inside strings do not count",
       R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo","arguments":{"a":")" +
           std::string(1000, '[') + R"("}}})",
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = send("POST", c.body);
    EXPECT_EQ(response.statusCode, c.status);
    if (c.status == 400) {
      // The refusal concerns the whole message, so its id is null even where the body carries one.
      EXPECT_EQ(response.body, tooDeep);
    }
  }
}

// JSON-RPC answers each member of a batch on its own: one bad member no longer costs the
// valid members their answers.
TEST_F(MCPServerTest, EachBatchMemberIsAnsweredOnItsOwn) {
  // Five members give four answers in order, as the notification gets none. The bare 1 has no id
  // to repeat and gets null, while the member with version 1.0 keeps its id 7.
  const auto mixed = send("POST", R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
                                  R"(1,)"
                                  R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
                                  R"({"jsonrpc":"1.0","id":7,"method":"ping"},)"
                                  R"({"jsonrpc":"2.0","id":2,"method":"nope"}])");
  EXPECT_EQ(mixed.statusCode, 200);
  EXPECT_EQ(mixed.body,
            R"([{"jsonrpc":"2.0","id":1,"result":{}},)"
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: not a JSON-RPC 2.0 message."}},)"
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid Request: not a JSON-RPC 2.0 message."}},)"
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: nope"}}])");

  // A batch of nothing but bad members is still a 200 with one error each, whereas a single bad
  // message outside a batch gets 400.
  const auto onlyInvalid = send("POST", "[1,2]");
  EXPECT_EQ(onlyInvalid.statusCode, 200);
  EXPECT_EQ(onlyInvalid.body,
            R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: not a JSON-RPC 2.0 message."}},)"
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: not a JSON-RPC 2.0 message."}}])");

  std::string longest = "[";
  // The loop includes maximumBatch itself, so it writes one ping more than allowed: ids 0 to 100,
  // 101 messages, for the limit of 100 named in the reply. The comma is skipped before the first.
  for (std::size_t i = 0; i <= StatelessHTTPTransport::maximumBatch; ++i) {
    longest += (i ? "," : "") + std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(i) + R"(,"method":"ping"})";
  }
  longest += "]";
  const auto tooLong = send("POST", longest);
  // A batch over the limit is refused as a whole, with one error and no member answered.
  EXPECT_EQ(tooLong.statusCode, 400);
  EXPECT_EQ(tooLong.body,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a batch holds at most 100 messages."}})");
}

// A body's shape is judged before anything is built from it: an object wider than any
// method or tool needs, anywhere in the message, more values than any batch of calls
// holds, and a batch longer than the bound are refused at once. A 4 MiB object once took seconds to read (its keys kept in order, each
// found by a walk over the others), and a 4 MiB batch was built whole before its length
// was looked at.
TEST_F(MCPServerTest, WideObjectsAndHugeBatchesAreRefusedBeforeTheyAreBuilt) {
  // Builds an object with count members: members(2) is {"k0":0,"k1":1}.
  const auto members = [](std::size_t count) {
    std::string out = "{";
    for (std::size_t i = 0; i < count; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return out + "}";
  };
  // Places the given JSON text as the arguments of a valid tools/call, so only the arguments can
  // cause a refusal.
  const auto call = [](const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":)" + arguments + "}}";
  };
  // One member holding 5000 strings: long as a list, but well below the 20000 values allowed.
  std::string places = R"({"places":[)";
  for (int i = 0; i < 5000; ++i) places += (i ? R"(,"town")" : R"("town")");
  places += "]}";
  // Writes count ones separated by commas, without brackets; the caller adds those.
  const auto numbers = [](int count) {
    std::string out = "1";
    for (int i = 1; i < count; ++i) out += ",1";
    return out;
  };
  std::string pings = "[";
  for (int i = 0; i < 100000; ++i) pings += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})";
  pings += "]";

  const std::string tooWide =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: an object of the message holds more than 256 members."}})";
  const std::string tooMany =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: the message holds more than 20000 values."}})";
  const std::string tooLong =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a batch holds at most 100 messages."}})";
  // 256 members pass and 257 do not. The object of 300,000 members and the 100,000 pings also
  // exceed 20000 values, yet the replies name the object's width and the batch's length, so these
  // cases pin which limit is reported.
  const struct {
    const char* name;
    std::string body;
    std::optional<std::string> refusal;  // none: answered by the tool
  } cases[] = {
      {"arguments of 256 members", call(members(256)), std::nullopt},
      {"arguments of 257 members", call(members(257)), tooWide},
      {"arguments of 300,000 members", call(members(300000)), tooWide},
      {"a wide object deep inside the arguments", call(R"({"a":[{"b":)" + members(300) + "}]}"), tooWide},
      {"initialize with 100,000 capabilities",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":)" +
           members(100000) + "}}",
       tooWide},
      {"commas inside strings count for nothing", call(R"({"a":")" + std::string(100000, ',') + R"("})"), std::nullopt},
      {"a long list is no wide object", call(places), std::nullopt},
      {"a list of 30,000 numbers", call(R"({"x":[)" + numbers(30000) + "]}"), tooMany},
      {"100,000 pings in one batch", pings, tooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared each round, or arguments accepted in an earlier case would look like a call made by
    // this one.
    lastArguments.reset();
    const auto response = send("POST", c.body);
    if (c.refusal) {
      EXPECT_EQ(response.statusCode, 400);
      EXPECT_EQ(response.body, *c.refusal);
      EXPECT_FALSE(lastArguments) << "the tool was never called";
    } else {
      EXPECT_EQ(response.statusCode, 200);
      // Status 200 alone would not prove it, as JSON-RPC errors have it too; recorded arguments
      // show that the tool ran.
      EXPECT_TRUE(lastArguments);
    }
  }
}

// A request whose client has gone is not worked on: the transport completes it at once,
// with an answer nobody reads, and no handler runs.
TEST_F(MCPServerTest, WorkForAClientThatHasGoneStops) {
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":{}}})";
  // The same request is sent both ways, so the client's absence is the only difference between the
  // rounds. Its arguments are an empty object, not left out, so a handler that ran leaves
  // lastArguments set.
  for (const bool gone : {true, false}) {
    lastArguments.reset();
    int completions = 0;
    // The last member is a callback that tells the transport whether the client has gone.
    HTTPRequest request{"POST", {}, body, [gone] { return gone; }};
    transport->handleRequest(std::move(request), [&](HTTPResponse) { ++completions; });
    // Read right after handleRequest returns, without waiting: in both rounds the completion must
    // already have happened, exactly once.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(lastArguments.has_value(), !gone);
  }
}

TEST_F(MCPServerTest, AStoppedServerNoLongerAnswersThroughItsTransport) {
  // Stopping the server leaves the transport able to reply: a request gets 503 with its own id
  // repeated.
  server->stop();
  const auto response = send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  EXPECT_EQ(response.statusCode, 503);
  EXPECT_EQ(response.body,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"The MCP server is not running."}})");
  // Notifications need no server.
  EXPECT_EQ(send("POST", R"({"jsonrpc":"2.0","method":"notifications/initialized"})").statusCode, 202);

  // Another server can take over the transport after the stop. With that one started on it,
  // starting the first server there again throws.
  auto other = Server::make(Implementation{"other", "1", std::nullopt}, std::nullopt, ServerCapabilities{});
  other->start(transport);
  EXPECT_THROW(server->start(transport), std::logic_error);
}

TEST_F(MCPServerTest, RepliesAreCompactAndRepairInvalidText) {
  // Registering again replaces the handler from SetUp, even though the server is already started.
  server->withCallToolHandler([](CallToolRequest, Server::Respond<CallToolResult> respond) {
    respond(CallToolResult::success(std::string("a\xFF/b\n", 5)));
  });
  const auto response = send("POST", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})");
  // Byte FF can never occur in UTF-8, so it is replaced by U+FFFD, written as the bytes EF BF BD.
  // The newline becomes a backslash and an n, the slash stays as it is, and no spaces stand
  // between tokens.
  EXPECT_EQ(response.body,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"a\xEF\xBF\xBD/b\\n\"}]}}");
}

}  // namespace
