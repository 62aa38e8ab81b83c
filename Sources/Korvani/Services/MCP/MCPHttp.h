#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KorvaniKit/MCP/MCPKeychain.h"
#include "KorvaniKit/Runtime/FreshRead.h"

// The MCP endpoint's own HTTP/1.1 wire handling and its token. Plain C++ without Qt, so the
// rules can be tested without sockets.
namespace korvani {

// Exactly one request per connection, one response, then the connection closes; no
// keep-alive, no chunked bodies. The functions keep no state between calls.
namespace HTTPWire {

// One framed request. The request target and the protocol version are not kept: any path
// is accepted.
struct Parsed {
  std::string method;                          // first word of the request line, as sent
  std::map<std::string, std::string> headers;  // names trimmed and lower-cased; last line wins
  std::optional<std::string> body;             // absent unless the declared length is above 0
  // How many lines named the host and the origin: with two, a reader after us may take the
  // other one, so the request is refused rather than judged by its last line.
  std::size_t hostLines = 0;
  std::size_t originLines = 0;

  friend bool operator==(const Parsed&, const Parsed&) = default;
};

// Frames the bytes received so far on one connection: a request once its head (ending in
// CR LF CR LF) and its declared body have arrived, else none. Never fails: a malformed
// head still gives a request, for the MCP transport to judge. Bytes beyond the declared
// length are dropped.
std::optional<Parsed> parse(std::string_view data);

// Frames one request from bytes that arrive in pieces, resuming where the last piece left
// off (the head is searched and read once, never again), and refuses at once what it will
// not buffer: a head longer than `headBytes` (431) and a declared body longer than
// `bodyBytes` (413, before any of it is read). A head that holds a control byte (NUL, a
// lone CR or LF, DEL, any other below 0x20 but the tab) is refused too (400): a value
// cut short at a NUL by whoever reads it next would say something else than it says here.
// What it frames equals parse() of the same bytes.
class Framer {
 public:
  struct Limits {
    std::size_t headBytes = 64 * 1024;
    std::size_t bodyBytes = 4 * 1024 * 1024;
  };
  enum class Status { incomplete, complete, headTooLarge, bodyTooLarge, controlBytes };

  explicit Framer(Limits limits);
  Framer() : Framer(Limits{}) {}

  // Takes the next bytes of the connection. Once the status is no longer incomplete,
  // further bytes are ignored.
  Status feed(std::string_view bytes);
  Status status() const { return status_; }
  // The request once complete (moved out: call once).
  Parsed take();
  // Bytes held for the request so far.
  std::size_t buffered() const { return buffer_.size(); }
  // The body length the head declared, once the head is read; 0 before.
  std::size_t declaredBody() const { return headRead_ ? bodyLength_ : 0; }

 private:
  Limits limits_;
  Status status_ = Status::incomplete;
  std::string buffer_;
  std::size_t searched_ = 0;   // the separator is not within buffer_[0, searched_)
  std::size_t bodyStart_ = 0;  // set once the head is read
  std::size_t bodyLength_ = 0;
  bool headRead_ = false;
  Parsed parsed_;
};

// The status and one-sentence body of a refusal by the framer (431, 413 or 400).
int refusalStatus(Framer::Status status);
std::string refusalText(Framer::Status status);

// The complete response: status line, the caller's headers plus "Content-Length",
// "Connection: close" and (unless the caller named "Content-Type") "Content-Type:
// application/json", sorted by name, then the body unchanged.
std::string response(int status, std::map<std::string, std::string> headers, std::string_view body);

// The reason phrase of a status code ("Status" for codes without one of their own).
std::string reason(int status);

}  // namespace HTTPWire

// Requests a web page of another site may make the browser send to the loopback endpoint
// (DNS rebinding) are refused: the endpoint serves programs on this computer, whose requests
// name a loopback host and, if they carry an Origin at all, a loopback origin.
namespace LoopbackOrigin {

// How a request's host and origin lines are judged.
enum class Verdict {
  admitted,
  malformed,  // no Host line, or more than one Host or Origin line (400)
  foreign,    // a Host that is not a loopback host or an Origin that is not a loopback origin (403)
};

// "localhost" or a loopback address (127.0.0.0/8, [::1]), with or without a port; any case.
// Nothing with a byte outside printable ASCII (a NUL, say) is one.
bool isLoopbackHost(std::string_view host);
// "http://" or "https://" followed by a loopback host as above, and nothing else.
bool isLoopbackOrigin(std::string_view origin);
// HTTP/1.1 asks for exactly one Host line; a request may carry one Origin line. Those that
// do are admitted when the host is a loopback host and the origin, if any, a loopback origin.
Verdict judge(const HTTPWire::Parsed& request);
bool admits(const HTTPWire::Parsed& request);
// The bodies of the 403 and 400 refusals.
std::string refusal();
std::string malformedRefusal();

}  // namespace LoopbackOrigin

// The MCP token shared by the app and the command-line bridge. Its sources, tried afresh
// every time: the environment variable KORVANI_MCP_TOKEN when set and not empty; the
// keychain item of the account "mcp-token"; else a new random token, stored there. Nothing
// is cached, so a rotation takes effect with the next request: every lookup gets the item
// as a keychain read that began after the lookup was asked for. A few reads run side by
// side, and lookups asked for while all of them run share the next one instead of
// queueing one each.
//
// Only a keychain that answers "no such item" (or holds bytes that are not text) leads to a
// new token. A read that fails, is refused or finds the item locked throws
// Keychain::Failure and changes nothing: a keychain that answers late must not lock out
// every client set up with the token. Nothing on a request's way asks the user to unlock
// the keyring (anyone on the computer can send one); only a rotation, which the user asks
// for in the app, may.
//
// Every call may block on the keychain; keep them off the GUI thread.
class MCPToken {
 public:
  static constexpr std::string_view account = "mcp-token";
  static constexpr std::string_view environmentVariable = "KORVANI_MCP_TOKEN";
  static constexpr std::string_view header = "X-Korvani-Token";

  // The environment token, or none when the variable is unset or empty.
  using EnvironmentReader = std::function<std::optional<std::string>()>;
  // Fills a buffer from the system's secure random source; throws when it cannot.
  using RandomSource = std::function<void(void*, std::size_t)>;

  explicit MCPToken(std::shared_ptr<MCPKeychain> keychain, EnvironmentReader environment = processEnvironment(),
                    RandomSource random = {});
  MCPToken(const MCPToken&) = delete;
  MCPToken& operator=(const MCPToken&) = delete;

  // The token in force, creating and storing one when neither source has it. None only
  // when no token can be made (the random source failed): then nothing is authorised.
  // Throws Keychain::Failure when the keychain could not be read, or could not keep a new
  // token because it is locked, missing or not answering (one that refuses the item gives
  // the token unstored).
  std::optional<std::string> current() const;
  // The token in force without making one: the environment's, else the keychain's.
  // Throws Keychain::Failure when the keychain could not be read.
  std::optional<std::string> lookup() const;
  // lookup() for a request that can wait (a large one): all such callers at a moment share
  // one keychain read, still begun after they called, so a flood of them keeps one read at
  // a time in the keychain's queue ahead of the others' reads.
  std::optional<std::string> lookupShared() const;

  // A lookup begun now: the environment's token, else a keychain read begun without
  // waiting (MCPKeychain::beginRead), so its round trip overlaps what the caller does
  // until it asks for token(). token() gives what lookup() would, read no earlier than
  // beginLookup() was called, and throws as lookup() does. The read counts with lookup()'s
  // reads at once; none is begun when they have no room (then use lookup()). Never blocks.
  class Lookup {
   public:
    std::optional<std::string> token();

   private:
    friend class MCPToken;
    using Slot = FreshRead<std::optional<std::string>>::Slot;
    Lookup(std::optional<std::string> environment, std::shared_ptr<FreshRead<std::optional<std::string>>> reads,
           std::optional<Slot> slot, std::optional<MCPKeychain::Read> read)
        : environment_(std::move(environment)),
          reads_(std::move(reads)),
          slot_(std::move(slot)),
          read_(std::move(read)) {}
    std::optional<std::string> environment_;
    std::shared_ptr<FreshRead<std::optional<std::string>>> reads_;  // outlives the slot
    std::optional<Slot> slot_;
    std::optional<MCPKeychain::Read> read_;
  };
  std::optional<Lookup> beginLookup() const;
  // Lookups waiting for a keychain read to run or to share (for tests and measurements).
  std::size_t waitingLookups() const { return storedRead_->waitingCallers(); }

  // What a rotation did: made a new token, or left the environment's in force.
  enum class Rotation { replaced, setByEnvironment };
  // Said when the environment supplies the token, which a rotation cannot replace.
  static std::string setByEnvironmentText() {
    return "The token was not replaced: it is set by " + std::string(environmentVariable) +
           " and changes only there. The token in force still works.";
  }
  // Stores a new token over the keychain item in one step, or, when the environment
  // supplies the token, leaves both tokens as they are. A locked keychain
  // may ask the user to unlock it, for as long as the user takes. Throws
  // (Keychain::Failure, or std::runtime_error when no token can be made) when the new token
  // was not stored; the item is then as it was.
  Rotation rotate() const;
  // Ends every keychain call under way at once, and fails every later one (a rotation at its
  // unlock prompt stops waiting, the prompt is left to the user and the token stays as it
  // was). For a program that quits; never blocks.
  void cancelKeychainCalls() const { keychain_->cancelCalls(); }

  // Whether the request carries `token` in "X-Korvani-Token" or in "Authorization"
  // (after an optional "Bearer " and trimmed of blanks and tabs). A wrong custom header
  // does not end the check. The comparison takes the same time wherever the texts differ.
  static bool authorises(const HTTPWire::Parsed& request, std::string_view token);

  // The body of the 401 refusal (74 bytes).
  static std::string refusal();
  // The body of the 503 answer when the keychain could not be read for the reason `kind`.
  static std::string unavailable(Keychain::Failure::Kind kind);

  // 32 random bytes in standard base64 with its "=" fill (44 characters).
  static std::string make(const RandomSource& random);

  static EnvironmentReader processEnvironment();

 private:
  std::optional<std::string> stored() const;
  // A new token; none when the random source failed.
  std::optional<std::string> fresh() const;

  std::shared_ptr<MCPKeychain> keychain_;
  EnvironmentReader environment_;
  RandomSource random_;
  std::shared_ptr<FreshRead<std::optional<std::string>>> storedRead_;
  std::shared_ptr<FreshRead<std::optional<std::string>>> sharedRead_;
};

// Equal length and equal bytes, in time that depends only on the lengths.
bool equalInConstantTime(std::string_view a, std::string_view b);

}  // namespace korvani
