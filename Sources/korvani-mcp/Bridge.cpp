#include "korvani-mcp/Bridge.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "KorvaniKit/Foundation/FileDescriptor.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::bridge {

using json::Json;

namespace {

// What one POST brought back: the body and status, or why there was none.
struct Mailbox {
  std::string answer;
  long status = 0;
  CURLcode transportError = CURLE_OK;
  std::string description;
  bool foreignEndpoint = false;  // refused before sending: another user's process listens
};

struct OwnerCheck {
  std::uint16_t serverPort = 0;
  uid_t owner = 0;
  bool foreign = false;
};

std::string procTable(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::optional<uid_t> acceptingOwner(std::uint16_t serverPort, std::uint16_t clientPort) {
  const FileDescriptor diagnostics(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diagnostics) return std::nullopt;
  const int fd = diagnostics.get();
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1u << TCP_ESTABLISHED;
  // The socket looked for is the server's: its own end first, the peer's second.
  message.request.id.idiag_sport = htons(serverPort);
  message.request.id.idiag_dport = htons(clientPort);
  message.request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  message.request.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> owner;
  alignas(nlmsghdr) char reply[8192];
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    const ssize_t length = ::recv(fd, reply, sizeof reply, 0);
    if (length > 0) {
      owner = diagnosticsOwner(std::string_view(reply, static_cast<std::size_t>(length)), serverPort, clientPort);
    }
  }
  return owner;
}

std::optional<uid_t> diagnosticsOwner(std::string_view reply, std::uint16_t serverPort, std::uint16_t clientPort) {
  nlmsghdr header{};
  if (reply.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, reply.data(), sizeof header);
  // NLMSG_OK, on the copy: the reply's bytes need not be aligned for a header.
  if (header.nlmsg_len < sizeof header || header.nlmsg_len > reply.size() || header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::nullopt;
  }
  inet_diag_msg found{};
  std::memcpy(&found, reply.data() + NLMSG_HDRLEN, sizeof found);
  if (found.idiag_state == TCP_ESTABLISHED && found.id.idiag_sport == htons(serverPort) &&
      found.id.idiag_dport == htons(clientPort) && found.id.idiag_src[0] == htonl(INADDR_LOOPBACK) &&
      found.id.idiag_dst[0] == htonl(INADDR_LOOPBACK)) {
    return found.idiag_uid;
  }
  return std::nullopt;
}

namespace {

// Runs once the connection stands and before a byte is sent: the peer must be a process of
// our own user, found as the server side of this very connection (no window between the
// check and the send in which another listener could take the port).
int checkPeer(void* user, char* /*primaryIP*/, char* /*localIP*/, int /*primaryPort*/, int localPort) {
  auto* check = static_cast<OwnerCheck*>(user);
  const auto clientPort = static_cast<std::uint16_t>(localPort);
  auto owner = acceptingOwner(check->serverPort, clientPort);
  // The kernel's socket table as text is the slow way (every socket of the machine), kept
  // for a kernel without socket diagnostics.
  if (!owner) owner = acceptingOwner(procTable("/proc/net/tcp"), check->serverPort, clientPort);
  if (owner && *owner == check->owner) return CURL_PREREQFUNC_OK;
  check->foreign = true;
  return CURL_PREREQFUNC_ABORT;
}

std::uint16_t portOf(const std::string& url) {
  CURLU* parsed = curl_url();
  std::uint16_t port = 0;
  if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(parsed, CURLUPART_PORT, &text, CURLU_DEFAULT_PORT) == CURLUE_OK && text) {
      port = static_cast<std::uint16_t>(std::strtoul(text, nullptr, 10));
    }
    curl_free(text);
  }
  curl_url_cleanup(parsed);
  return port;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A refused connection, or one dropped before the reply was complete: nothing is serving
// the endpoint (any more).
bool meansNotRunning(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

std::string sentence(std::string text) {
  text = unicode::trimmed(text);
  if (text.empty()) return "The request failed.";
  if (text.back() != '.') text += '.';
  return text;
}

}  // namespace

// The sockets of the loopback connections. One is made ahead, while the bridge waits for
// the next line, and each used one is closed only after its reply has been written: making
// and closing a TCP socket are the dearest steps of a request, and neither then stands
// between a line and its reply.
struct Bridge::Sockets {
  FileDescriptor spare;
  std::vector<FileDescriptor> used;

  // Without a spare (none could be made) the next connection makes its own socket.
  void prepare() {
    if (!spare) spare.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  }
  void release() { used.clear(); }

  static curl_socket_t open(void* self, curlsocktype purpose, curl_sockaddr* address) {
    auto& sockets = *static_cast<Sockets*>(self);
    if (purpose == CURLSOCKTYPE_IPCXN && address->family == AF_INET && address->socktype == SOCK_STREAM &&
        address->protocol == IPPROTO_TCP && sockets.spare) {
      return sockets.spare.release();
    }
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
  }
  static int close(void* self, curl_socket_t fd) {
    auto& sockets = *static_cast<Sockets*>(self);
    FileDescriptor owned(fd);
    try {
      sockets.used.push_back(std::move(owned));
    } catch (...) {
      // Not kept: `owned` still has it and closes it now.
    }
    return 0;
  }
};

namespace {

Mailbox post(const Bridge::Settings& settings, CURL* handle, Bridge::Sockets& sockets, std::string_view body) {
  Mailbox mailbox;
  if (!handle) {
    mailbox.transportError = CURLE_FAILED_INIT;
    mailbox.description = "The HTTP client could not start.";
    return mailbox;
  }
  // Every option is set again below; the handle keeps only what makes a request cheaper
  // (its event loop and wake-up sockets).
  curl_easy_reset(handle);

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  if (settings.token) headers = curl_slist_append(headers, (std::string(tokenHeader) + ": " + *settings.token).c_str());
  // The endpoint answers at once; waiting for "100 Continue" would only add a second.
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);

  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, settings.endpoint.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, settings.timeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Loopback only: never through a proxy from the environment, never anywhere else.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
#endif
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &mailbox.answer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  OwnerCheck check{portOf(settings.endpoint), settings.owner, false};
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &checkPeer);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &check);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &Bridge::Sockets::open);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &sockets);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &Bridge::Sockets::close);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, &sockets);

  const CURLcode result = curl_easy_perform(handle);
  if (check.foreign) {
    mailbox.transportError = result == CURLE_OK ? CURLE_ABORTED_BY_CALLBACK : result;
    mailbox.foreignEndpoint = true;
    return mailbox;
  }
  if (result != CURLE_OK) {
    mailbox.transportError = result;
    mailbox.description = result == CURLE_OPERATION_TIMEDOUT ? "The request timed out."
                                                             : sentence(errorText[0] ? errorText : curl_easy_strerror(result));
    mailbox.answer.clear();  // a body that came with an error is not relayed
    return mailbox;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &mailbox.status);
  return mailbox;
}

// The request line read as JSON; none when it is not JSON or nests without end (copying
// such an id would recurse once per level).
std::optional<Json> requestValue(std::string_view line) { return json::tryParseBounded(line); }

// The request's id when the line is a JSON object with an "id" member (which may be null).
std::optional<Json> requestID(std::string_view line) {
  const auto parsed = requestValue(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto id = parsed->find("id");
  if (id == parsed->end()) return std::nullopt;
  return *id;
}

// A notification: an object with a method and no id. JSON-RPC answers it with nothing.
bool isNotification(std::string_view line) {
  const auto parsed = requestValue(line);
  return parsed && parsed->is_object() && parsed->contains("method") && !parsed->contains("id");
}

// What an answer outside 2xx says: the message of a JSON-RPC error in it, else its text.
std::string answerText(const std::string& body) {
  if (const auto parsed = json::tryParseBounded(body); parsed && parsed->is_object()) {
    const auto error = parsed->find("error");
    if (error != parsed->end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) return unicode::trimmed(message->get<std::string>());
    }
  }
  return unicode::trimmed(unicode::decodeLossy(body));
}

// The code and message of an answer that is itself a JSON-RPC error response (the app's
// own -32700 or -32600, say), and whether its id is null.
struct AppError {
  int code;
  std::string message;
  bool nullID;
};
std::optional<AppError> jsonRpcError(const std::string& body) {
  const auto parsed = json::tryParseBounded(body);
  if (!parsed || !parsed->is_object() || parsed->value("jsonrpc", Json()) != "2.0") return std::nullopt;
  const auto error = parsed->find("error");
  const auto id = parsed->find("id");
  if (error == parsed->end() || !error->is_object() || id == parsed->end() || parsed->contains("result")) {
    return std::nullopt;
  }
  const auto code = error->find("code");
  const auto message = error->find("message");
  if (code == error->end() || !code->is_number_integer() || message == error->end() || !message->is_string()) {
    return std::nullopt;
  }
  return AppError{code->get<int>(), message->get<std::string>(), id->is_null()};
}

}  // namespace

std::string notRunningMessage() {
  return "Korvani is not running. Open Korvani and try again \u2014 there is no background service.";
}

std::string endpointURL(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }

std::optional<std::string> chooseToken(const char* environmentValue,
                                       const std::function<std::optional<std::string>()>& keychain) {
  if (environmentValue && *environmentValue) return std::string(environmentValue);
  auto stored = keychain ? keychain() : std::nullopt;
  if (!stored || stored->empty()) return std::nullopt;
  return stored;
}

std::optional<std::string> failure(const std::optional<Json>& id, int code, const std::string& message) {
  try {
    Json reply = {{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}};
    reply["id"] = id.value_or(Json(nullptr));
    const std::string compact = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Outside strings JSON has no "/", so escaping every one only touches string content.
    std::string out;
    out.reserve(compact.size());
    for (char c : compact) {
      if (c == '/') out += '\\';
      out += c;
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> readLine(std::istream& input) {
  std::string line;
  if (!std::getline(input, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return unicode::decodeLossy(line);
}

Bridge::Bridge(Settings settings)
    : settings_(std::move(settings)),
      sockets_(std::make_unique<Sockets>()),
      client_(curl_easy_init(), &curl_easy_cleanup) {}

Bridge::Bridge(Bridge&&) noexcept = default;

Bridge::~Bridge() = default;

std::optional<std::string> Bridge::forward(std::string_view line) const {
  sockets_->release();  // the last request's, when no run() closed them after its reply
  Mailbox mailbox = post(settings_, client_.get(), *sockets_, line);
  if (mailbox.transportError == CURLE_OK && mailbox.status == 401 && settings_.readToken) {
    // Read once at start and again only now, so a rotation costs one refused request.
    if (auto fresh = settings_.readToken(); fresh != settings_.token) {
      settings_.token = std::move(fresh);
      mailbox = post(settings_, client_.get(), *sockets_, line);
    }
  }
  if (mailbox.transportError == CURLE_OK && mailbox.status == 401 && !settings_.token && settings_.missingToken) {
    // Sent without a token: the cause is what the user can act on, not the refusal's text.
    if (isNotification(line)) return std::nullopt;
    return failure(requestID(line), errorCode,
                   "Korvani refused the request because it carried no token: " + settings_.missingToken());
  }
  if (mailbox.transportError != CURLE_OK) {
    // Another user's listener is, for us, no Korvani at all.
    const std::string message = mailbox.foreignEndpoint || meansNotRunning(mailbox.transportError)
                                    ? notRunningMessage()
                                    : "Could not reach Korvani: " + mailbox.description;
    return failure(requestID(line), errorCode, message);
  }

  const bool succeeded = mailbox.status >= 200 && mailbox.status < 300;
  if (succeeded) {
    if (mailbox.answer.empty()) return std::nullopt;
    return mailbox.answer;
  }
  // Outside 2xx the body is no answer to the request (a plain refusal, a redirect, a
  // transport error about the whole POST): the client gets an error for its id, naming the
  // status and the text, and is never left waiting. A notification expects nothing.
  if (isNotification(line)) return std::nullopt;
  if (const auto error = jsonRpcError(mailbox.answer)) {
    // Already the answer the client understands: passed on as the app sent it. Only an id
    // the app could not read is filled in, so the client is not left waiting for its own.
    const auto id = requestID(line);
    if (!error->nullID || !id || id->is_null()) return mailbox.answer;
    return failure(id, error->code, error->message);
  }
  std::string message = "Korvani refused the request (HTTP status " + std::to_string(mailbox.status) + ")";
  const std::string text = answerText(mailbox.answer);
  message += text.empty() ? "." : ": " + sentence(text);
  return failure(requestID(line), errorCode, message);
}

int Bridge::run(std::istream& input, const std::function<bool(std::string_view)>& write) const {
  while (auto line = readLine(input)) {
    if (line->empty()) continue;
    if (auto reply = forward(*line)) {
      // The reply and its line feed in one write: a client reading up to the line feed is
      // woken once, not once for the reply and again for the line feed.
      reply->push_back('\n');
      if (!write(*reply)) break;  // the client has gone: nobody to answer
    }
    sockets_->release();
    sockets_->prepare();
  }
  return 0;
}

std::optional<uid_t> acceptingOwner(std::string_view tables, std::uint16_t serverPort, std::uint16_t clientPort) {
  // Lines: "sl local rem st tx:rx tr:when retrnsmt uid ...", addresses as hex "IP:PORT"
  // with the IPv4 address in the kernel's byte order (127.0.0.1 is 0100007F here).
  const unsigned loopback = htonl(INADDR_LOOPBACK);
  char local[16], remote[16];
  std::snprintf(local, sizeof local, "%08X:%04X", loopback, serverPort);
  std::snprintf(remote, sizeof remote, "%08X:%04X", loopback, clientPort);
  std::istringstream lines{std::string(tables)};
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits;
    long long uid = -1;
    if (!(fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid)) continue;
    // The server side of our connection: established (01) or still in the accept queue.
    // A number past uid_t names no user; cut to its low bits it would name another one.
    if (localAddress == local && remoteAddress == remote && state == "01" && uid >= 0 &&
        uid <= static_cast<long long>(std::numeric_limits<uid_t>::max())) {
      return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

}  // namespace korvani::bridge
