// The MCP endpoint's message handling behind the HTTP framing: an input is the body of one
// POST, up to its first NUL byte, handed to the stateless transport of a real MCP server
// and tool service. The bytes after the NUL are what the data source answers with:
// postings, searches, runs and profiles built from them, or faults (see FuzzedDataSource),
// so the encoding of real answers from outside data is fuzzed too. Every body must be
// answered exactly once with a status the transport documents, and every JSON answer must
// be valid JSON.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzedDataSource.h"
#include "KorvaniKit/MCP/MCPServer.h"
#include "KorvaniKit/MCP/MCPService.h"

namespace {

struct Endpoint {
  std::shared_ptr<korvani::fuzzing::FuzzedDataSource> source = std::make_shared<korvani::fuzzing::FuzzedDataSource>();
  std::shared_ptr<korvani::MCPService> service = korvani::MCPService::make(source);
  std::shared_ptr<korvani::mcp::StatelessHTTPTransport> transport = korvani::mcp::StatelessHTTPTransport::make();
  std::shared_ptr<korvani::mcp::Server> server = service->makeServer("fuzz");

  Endpoint() {
    server->start(transport);
    service->attach(*server, "fuzz");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Endpoint endpoint;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  endpoint.source->feed(split == std::string_view::npos ? std::string() : std::string(input.substr(split + 1)));
  korvani::mcp::HTTPRequest request{"POST", {{"content-type", "application/json"}}, std::string(input.substr(0, split))};
  auto answered = std::make_shared<std::promise<korvani::mcp::HTTPResponse>>();
  auto calls = std::make_shared<int>(0);
  endpoint.transport->handleRequest(std::move(request), [answered, calls](korvani::mcp::HTTPResponse response) {
    if (++*calls > 1) __builtin_trap();  // answered twice
    answered->set_value(std::move(response));
  });
  auto future = answered->get_future();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) __builtin_trap();  // never answered
  const auto response = future.get();
  switch (response.statusCode) {
    case 200:
    case 400:
      if (!response.body || !korvani::json::Json::accept(*response.body)) __builtin_trap();
      break;
    case 202:
      if (response.body) __builtin_trap();
      break;
    default:
      __builtin_trap();
  }
  return 0;
}
