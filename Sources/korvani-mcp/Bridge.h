#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "KorvaniKit/Foundation/Json.h"

// korvani-mcp: the standard-input MCP server that AI clients start. It holds no MCP logic:
// each JSON-RPC line from standard input is posted unchanged to the running app's loopback
// endpoint and the reply is written back as one line. With the app closed it answers the
// client itself with a JSON-RPC error; it never starts the app.
namespace korvani::bridge {

inline constexpr std::uint16_t port = 29981;  // the app's; KORVANI_MCP_PORT moves both (tests)
inline constexpr std::string_view tokenHeader = "X-Korvani-Token";
inline constexpr std::string_view tokenVariable = "KORVANI_MCP_TOKEN";
inline constexpr std::string_view tokenAccount = "mcp-token";
inline constexpr long timeoutSeconds = 300;
// The code of every error reply the bridge makes itself.
inline constexpr int errorCode = -32001;

// "Korvani is not running. Open Korvani and try again — there is no background service."
std::string notRunningMessage();

// "http://127.0.0.1:<port>/mcp": loopback only.
std::string endpointURL(std::uint16_t port);

// The environment's token when it is set and not empty, else the keychain's (an empty
// item counts as none), else none.
std::optional<std::string> chooseToken(const char* environmentValue,
                                       const std::function<std::optional<std::string>()>& keychain);

// The bridge's own JSON-RPC error reply: {"jsonrpc":"2.0","error":{"code":…,"message":…},
// "id":…}, compact, with "/" written as "\/". `id` absent gives null. None when the
// value cannot be written.
std::optional<std::string> failure(const std::optional<json::Json>& id, int code, const std::string& message);

// One line of standard input without its line feed (and a carriage return before it);
// invalid UTF-8 becomes U+FFFD. A last line without a line feed still counts. None at the
// end of input.
std::optional<std::string> readLine(std::istream& input);

// The user that owns the process accepting the connection from local port `clientPort`
// to 127.0.0.1:`serverPort`, read from the kernel's socket tables (`tables`: the text of
// /proc/net/tcp); none when no such connection is listed.
std::optional<uid_t> acceptingOwner(std::string_view tables, std::uint16_t serverPort, std::uint16_t clientPort);
// The same, asked of the kernel for that one socket (socket diagnostics over netlink), so
// the cost does not grow with the sockets of the whole machine; none when the kernel
// cannot say.
std::optional<uid_t> acceptingOwner(std::uint16_t serverPort, std::uint16_t clientPort);
// The owner in the kernel's reply to that question (`reply`: the bytes received); none
// unless it is one well-formed answer for exactly that established loopback connection.
std::optional<uid_t> diagnosticsOwner(std::string_view reply, std::uint16_t serverPort, std::uint16_t clientPort);

class Bridge {
 public:
  struct Settings {
    std::string endpoint = endpointURL(port);
    std::optional<std::string> token;  // sent only when known
    long timeoutSeconds = bridge::timeoutSeconds;
    // Only a process of this user may receive a request (and the token in it): while the
    // app is closed anyone could listen on the port.
    uid_t owner = ::getuid();
    // Where the token is read again when the endpoint refuses the one sent (401): a token
    // rotated while the bridge runs is picked up, and the request is sent once more with it.
    // Unset: the token stays as started.
    std::function<std::optional<std::string>()> readToken = nullptr;
    // Why no token is at hand (missingTokenCause), for the error that a refusal of a request
    // sent without one becomes. Unset: that refusal is reported like any other.
    std::function<std::string()> missingToken = nullptr;
  };

  // Its loopback sockets, made ahead and closed once their reply is out (Bridge.cpp).
  struct Sockets;

  explicit Bridge(Settings settings);
  Bridge(Bridge&&) noexcept;
  ~Bridge();

  // Posts one request line and returns what to write for it, or none (a notification
  // answered with an empty body). A refusal of the token (401) is retried once when the
  // token read again differs. Never fails: a transport failure becomes an error reply
  // carrying the request's id, and so does every answer outside 2xx (naming the status and
  // the answer's text), since a standard-input client reads only JSON-RPC messages and
  // waits for an answer to each id. An endpoint owned by another user gets nothing: the
  // line is answered as if the app were closed.
  std::optional<std::string> forward(std::string_view line) const;

  // Reads lines until the end of input, strictly one request at a time; each reply is
  // written, then one line feed. Empty lines are skipped. `write` returns false once the
  // client no longer reads; then the loop ends too. Returns the exit status, 0.
  int run(std::istream& input, const std::function<bool(std::string_view)>& write) const;

 private:
  // The token in use changes only after a refusal; the bridge serves one request at a time.
  mutable Settings settings_;
  // Before the client: the client hands its sockets back here, up to its own cleanup.
  std::unique_ptr<Sockets> sockets_;
  // One HTTP client for every request (each on a connection of its own).
  std::unique_ptr<CURL, void (*)(CURL*)> client_;
};

}  // namespace korvani::bridge
