// The bridge's standard input as an AI client writes it, with the app closed: every line
// that is not empty gets exactly one reply line, a JSON-RPC error that carries the
// request's id (null when the line has none) and says the app is not running. The
// endpoint is a loopback port that refuses every connection, so each line goes the whole
// way through the bridge's HTTP client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "korvani-mcp/Bridge.h"

namespace {

using korvani::json::Json;

// A port bound and never listened on: connecting to it is refused at once, and nothing
// else can take it while the fuzzer runs.
std::uint16_t refusingPort() {
  static const std::uint16_t port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      __builtin_trap();
    }
    return ntohs(address.sin_port);
  }();
  return port;
}

// The id the reply must carry, read independently of the bridge: the member "id" of a
// line that is a JSON object nesting no deeper than the bridge reads, else null.
Json expectedID(std::string_view line) {
  const auto parsed = korvani::json::tryParseBounded(line);
  if (!parsed || !parsed->is_object()) return nullptr;
  const auto id = parsed->find("id");
  return id == parsed->end() ? Json(nullptr) : *id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const korvani::bridge::Bridge bridge([] {
    korvani::bridge::Bridge::Settings settings;
    settings.endpoint = korvani::bridge::endpointURL(refusingPort());
    settings.token = "fuzz";
    return settings;
  }());

  // At most 16 lines: each costs a connection attempt.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t end = 0;
  for (int lines = 0; lines < 16; ++lines) {
    const auto next = input.find('\n', end);
    if (next == std::string_view::npos) break;
    end = next + 1;
    if (lines == 15) input = input.substr(0, end);
  }

  // The lines the bridge must answer, split the way a reader of lines splits them.
  std::vector<std::string> requests;
  {
    std::istringstream stream{std::string(input)};
    for (std::string line; std::getline(stream, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) requests.push_back(korvani::unicode::decodeLossy(line));
    }
  }

  std::vector<std::string> written;
  std::istringstream stream{std::string(input)};
  const int status = bridge.run(stream, [&written](std::string_view reply) {
    written.emplace_back(reply);
    return true;
  });
  if (status != 0 || written.size() != requests.size()) __builtin_trap();
  for (std::size_t i = 0; i < written.size(); ++i) {
    const std::string& reply = written[i];
    if (reply.empty() || reply.back() != '\n' || reply.find('\n') != reply.size() - 1) __builtin_trap();
    const auto parsed = korvani::json::tryParse(std::string_view(reply).substr(0, reply.size() - 1));
    if (!parsed || !parsed->is_object()) __builtin_trap();
    const auto& error = (*parsed)["error"];
    if (!error.is_object() || error.value("code", 0) != korvani::bridge::errorCode ||
        error.value("message", std::string()) != korvani::bridge::notRunningMessage()) {
      __builtin_trap();
    }
    if ((*parsed)["id"] != expectedID(requests[i])) __builtin_trap();
  }
  return 0;
}
