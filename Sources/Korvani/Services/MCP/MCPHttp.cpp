#include "Korvani/Services/MCP/MCPHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

#include "KorvaniKit/Foundation/UUID.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

namespace {

constexpr std::string_view separator = "\r\n\r\n";

std::string_view trimmedHorizontally(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> linesOf(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(head.substr(start));
      return lines;
    }
    lines.push_back(head.substr(start, end - start));
    start = end + 2;
  }
}

// A decimal integer with an optional sign and nothing else; anything else (or a value
// beyond 64 bits) counts as 0.
std::int64_t declaredLength(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Every negative length means "no body", so its exact value does not matter.
  if (negative) return magnitude == 0 ? 0 : -1;
  return magnitude <= largest ? static_cast<std::int64_t>(magnitude) : 0;
}

std::string base64(const unsigned char* bytes, std::size_t size) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t chunk = (std::uint32_t(bytes[i]) << 16) | (i + 1 < size ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                (i + 2 < size ? std::uint32_t(bytes[i + 2]) : 0);
    out.push_back(alphabet[(chunk >> 18) & 63]);
    out.push_back(alphabet[(chunk >> 12) & 63]);
    out.push_back(i + 1 < size ? alphabet[(chunk >> 6) & 63] : '=');
    out.push_back(i + 2 < size ? alphabet[chunk & 63] : '=');
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// HTTPWire

namespace {

// The method and headers of a head (the bytes before CR LF CR LF).
HTTPWire::Parsed parseHead(std::string_view headBytes) {
  const std::string head = unicode::decodeLossy(headBytes);
  const std::vector<std::string_view> lines = linesOf(head);

  HTTPWire::Parsed parsed;
  const std::string_view requestLine = lines.front();
  parsed.method = std::string(requestLine.substr(0, requestLine.find(' ')));

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = unicode::lowercased(trimmedHorizontally(line.substr(0, colon)));
    if (name == "host") ++parsed.hostLines;
    if (name == "origin") ++parsed.originLines;
    parsed.headers[std::move(name)] = std::string(trimmedHorizontally(line.substr(colon + 1)));
  }
  return parsed;
}

// Whether the head holds a byte below 0x20 other than the tab and the CR LF that end its
// lines, or DEL.
bool holdsControlBytes(std::string_view head) {
  for (std::size_t i = 0; i < head.size(); ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c == '\r' && i + 1 < head.size() && head[i + 1] == '\n') {
      ++i;
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

std::int64_t declaredLength(const HTTPWire::Parsed& parsed) {
  const auto lengthHeader = parsed.headers.find("content-length");
  return declaredLength(lengthHeader == parsed.headers.end() ? "0" : lengthHeader->second);
}

}  // namespace

std::optional<HTTPWire::Parsed> HTTPWire::parse(std::string_view data) {
  const std::size_t headEnd = data.find(separator);
  if (headEnd == std::string_view::npos) return std::nullopt;
  Parsed parsed = parseHead(data.substr(0, headEnd));
  const std::int64_t length = declaredLength(parsed);
  const std::string_view remainder = data.substr(headEnd + separator.size());
  if (length > 0 && remainder.size() < static_cast<std::uint64_t>(length)) return std::nullopt;
  if (length > 0) parsed.body = std::string(remainder.substr(0, static_cast<std::size_t>(length)));
  return parsed;
}

HTTPWire::Framer::Framer(Limits limits) : limits_(limits) {}

HTTPWire::Framer::Status HTTPWire::Framer::feed(std::string_view bytes) {
  if (status_ != Status::incomplete) return status_;
  if (!headRead_) {
    // Only what the head can still take is kept; the rest decides nothing yet.
    buffer_.append(bytes);
    // The separator may straddle the previous piece: look again from 3 bytes back.
    const std::size_t from = searched_ >= 3 ? searched_ - 3 : 0;
    const std::size_t headEnd = std::string_view(buffer_).find(separator, from);
    if (headEnd == std::string_view::npos) {
      searched_ = buffer_.size();
      if (buffer_.size() > limits_.headBytes + separator.size()) {
        status_ = Status::headTooLarge;
        buffer_ = std::string();
      }
      return status_;
    }
    if (headEnd > limits_.headBytes) {
      status_ = Status::headTooLarge;
      buffer_ = std::string();
      return status_;
    }
    if (holdsControlBytes(std::string_view(buffer_).substr(0, headEnd))) {
      status_ = Status::controlBytes;
      buffer_ = std::string();
      return status_;
    }
    parsed_ = parseHead(std::string_view(buffer_).substr(0, headEnd));
    headRead_ = true;
    bodyStart_ = headEnd + separator.size();
    const std::int64_t length = declaredLength(parsed_);
    if (length > 0 && static_cast<std::uint64_t>(length) > limits_.bodyBytes) {
      status_ = Status::bodyTooLarge;
      buffer_ = std::string();
      return status_;
    }
    bodyLength_ = length > 0 ? static_cast<std::size_t>(length) : 0;
    // Bytes beyond the declared body are dropped, so never held.
    buffer_.erase(0, bodyStart_);
    if (buffer_.size() > bodyLength_) buffer_.resize(bodyLength_);
    // Grown as the body arrives: a peer that only declares a length reserves nothing.
  } else {
    const std::size_t wanted = bodyLength_ - buffer_.size();
    buffer_.append(bytes.substr(0, wanted));
  }
  if (buffer_.size() >= bodyLength_) {
    if (bodyLength_ > 0) parsed_.body = std::move(buffer_);
    buffer_ = std::string();
    status_ = Status::complete;
  }
  return status_;
}

HTTPWire::Parsed HTTPWire::Framer::take() { return std::move(parsed_); }

int HTTPWire::refusalStatus(Framer::Status status) {
  switch (status) {
    case Framer::Status::headTooLarge: return 431;
    case Framer::Status::controlBytes: return 400;
    default: return 413;
  }
}

std::string HTTPWire::refusalText(Framer::Status status) {
  switch (status) {
    case Framer::Status::headTooLarge: return "The request's head is larger than Korvani accepts.";
    case Framer::Status::controlBytes: return "The request's head holds control characters, which Korvani refuses.";
    default: return "The request is larger than Korvani accepts.";
  }
}

std::string HTTPWire::response(int status, std::map<std::string, std::string> headers, std::string_view body) {
  headers["Content-Length"] = std::to_string(body.size());
  headers["Connection"] = "close";
  headers.try_emplace("Content-Type", "application/json");

  // std::map orders UTF-8 names by bytes, which is their code-point order.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

std::string HTTPWire::reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// ---------------------------------------------------------------------------------------
// LoopbackOrigin

bool LoopbackOrigin::isLoopbackHost(std::string_view host) {
  // The address is handed on as a C string below: a NUL would end it early.
  for (const char c : host) {
    if (c <= ' ' || c >= 0x7F) return false;
  }
  // The port, when there is one: a colon and 1 to 5 digits after the name or the brackets.
  std::string_view name = host;
  const auto portStarts = host.rfind(':');
  const auto bracketEnds = host.rfind(']');
  if (portStarts != std::string_view::npos && (bracketEnds == std::string_view::npos || portStarts > bracketEnds)) {
    const std::string_view port = host.substr(portStarts + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
    name = host.substr(0, portStarts);
  }
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    const std::string address(name.substr(1, name.size() - 2));
    in6_addr bytes{};
    if (::inet_pton(AF_INET6, address.c_str(), &bytes) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&bytes)) return true;
    return IN6_IS_ADDR_V4MAPPED(&bytes) && bytes.s6_addr[12] == 127;
  }
  if (unicode::lowercased(name) == "localhost") return true;
  in_addr bytes{};
  const std::string address(name);
  return ::inet_pton(AF_INET, address.c_str(), &bytes) == 1 && (ntohl(bytes.s_addr) >> 24) == 127;
}

bool LoopbackOrigin::isLoopbackOrigin(std::string_view origin) {
  const std::string lowered = unicode::lowercased(origin);
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (lowered.rfind(scheme, 0) == 0) return isLoopbackHost(origin.substr(scheme.size()));
  }
  return false;  // "null", another scheme, or no scheme
}

LoopbackOrigin::Verdict LoopbackOrigin::judge(const HTTPWire::Parsed& request) {
  if (request.hostLines != 1 || request.originLines > 1) return Verdict::malformed;
  if (const auto origin = request.headers.find("origin");
      origin != request.headers.end() && !isLoopbackOrigin(origin->second)) {
    return Verdict::foreign;
  }
  const auto host = request.headers.find("host");
  return host != request.headers.end() && isLoopbackHost(host->second) ? Verdict::admitted : Verdict::foreign;
}

bool LoopbackOrigin::admits(const HTTPWire::Parsed& request) { return judge(request) == Verdict::admitted; }

std::string LoopbackOrigin::refusal() {
  return "Korvani answers only programs on this computer: the request names another site as its host or origin.";
}

std::string LoopbackOrigin::malformedRefusal() {
  return "The request must name its host on exactly one Host line, and its origin on one Origin line at most.";
}

// ---------------------------------------------------------------------------------------
// MCPToken

namespace {
// Keychain reads of the token under way at once. The service answers one call at a time,
// but overlapping calls hide the bus's round trips; on an 8-core machine 8 gave steadier
// and mostly higher rates than 4.
constexpr std::size_t readsAtOnce = 8;
}  // namespace

bool equalInConstantTime(std::string_view a, std::string_view b) {
  // Walks all of `b` whatever `a` holds, so the time says nothing about where they differ.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const unsigned char left = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    difference |= static_cast<unsigned char>(left ^ static_cast<unsigned char>(b[i]));
  }
  return difference == 0;
}

MCPToken::MCPToken(std::shared_ptr<MCPKeychain> keychain, EnvironmentReader environment, RandomSource random)
    : keychain_(std::move(keychain)), environment_(std::move(environment)), random_(std::move(random)) {
  if (!random_) random_ = [](void* buffer, std::size_t size) { secureRandomBytes(buffer, size); };
  storedRead_ = std::make_shared<FreshRead<std::optional<std::string>>>([this] { return stored(); }, readsAtOnce);
  sharedRead_ = std::make_shared<FreshRead<std::optional<std::string>>>([this] { return stored(); }, 1);
}

MCPToken::EnvironmentReader MCPToken::processEnvironment() {
  return []() -> std::optional<std::string> {
    const char* value = std::getenv(std::string(environmentVariable).c_str());
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> MCPToken::stored() const {
  auto token = keychain_->find(account);
  // An empty item would let an empty header through; it counts as missing.
  if (!token || token->empty()) return std::nullopt;
  return token;
}

std::optional<std::string> MCPToken::fresh() const {
  try {
    return make(random_);
  } catch (...) {
    return std::nullopt;  // never a token from an unfilled buffer
  }
}

std::optional<std::string> MCPToken::lookup() const {
  if (auto token = environment_ ? environment_() : std::nullopt; token && !token->empty()) return token;
  return storedRead_->get();
}

std::optional<std::string> MCPToken::lookupShared() const {
  if (auto token = environment_ ? environment_() : std::nullopt; token && !token->empty()) return token;
  return sharedRead_->get();
}

std::optional<MCPToken::Lookup> MCPToken::beginLookup() const {
  if (auto token = environment_ ? environment_() : std::nullopt; token && !token->empty()) {
    return Lookup(std::move(token), nullptr, std::nullopt, std::nullopt);
  }
  auto slot = storedRead_->trySlot();
  if (!slot) return std::nullopt;
  return Lookup(std::nullopt, storedRead_, std::move(slot), keychain_->beginRead(account));
}

std::optional<std::string> MCPToken::Lookup::token() {
  if (environment_) return environment_;
  if (!read_) return std::nullopt;
  // The slot frees whatever the read gives, a failure included.
  auto read = std::move(*read_);
  read_.reset();
  const auto slot = std::move(slot_);
  slot_.reset();
  auto token = read.text();
  // An empty item would let an empty header through; it counts as missing.
  if (!token || token->empty()) return std::nullopt;
  return token;
}

std::optional<std::string> MCPToken::current() const {
  if (auto token = lookup()) return token;
  auto token = fresh();
  if (!token) return std::nullopt;
  try {
    keychain_->write(*token, account, MCPKeychain::Unlocking::never);
  } catch (const Keychain::Failure& failure) {
    // A keyring that is locked, missing or not answering keeps no token: the request is
    // answered as a read that failed so would be (503, saying which), not refused as if it
    // had brought the wrong token.
    if (failure.kind() != Keychain::Failure::Kind::refused) throw;
    // One that refuses the item: with none stored, the next check makes yet another token.
  }
  return token;
}

MCPToken::Rotation MCPToken::rotate() const {
  // The keychain's token is left as it is: it is the one in force again once the variable
  // is unset, and the clients given it are still set up with it.
  if (auto token = environment_ ? environment_() : std::nullopt; token && !token->empty()) {
    return Rotation::setByEnvironment;
  }
  const auto token = fresh();
  if (!token) throw std::runtime_error("Korvani could not make a new token: the system's random source failed.");
  // Written over the old item in one step, never deleted first: a write that fails leaves
  // the old token in force rather than none, and a check meanwhile never finds the item gone.
  keychain_->write(*token, account, MCPKeychain::Unlocking::mayAskTheUser);
  return Rotation::replaced;
}

std::string MCPToken::unavailable(Keychain::Failure::Kind kind) {
  switch (kind) {
    case Keychain::Failure::Kind::locked:
      return "The keyring that holds Korvani's MCP token is locked, so Korvani cannot check this request. Unlock "
             "the keyring, then try again.";
    case Keychain::Failure::Kind::absent:
      return "No keyring service (Secret Service) runs in this session to hold Korvani's MCP token. Set " +
             std::string(environmentVariable) + " for Korvani and its AI clients to give them a token.";
    case Keychain::Failure::Kind::noKeyring:
      return "There is no keyring to hold Korvani's MCP token, so Korvani cannot check this request. \"Replace "
             "token\" in Korvani's Settings > MCP makes one, or set " +
             std::string(environmentVariable) + " for Korvani and its AI clients.";
    case Keychain::Failure::Kind::unavailable:
    case Keychain::Failure::Kind::refused:
      break;
  }
  return "Korvani could not read its MCP token from the keyring, so it cannot check this request. Try again in "
         "a moment.";
}

bool MCPToken::authorises(const HTTPWire::Parsed& request, std::string_view token) {
  if (token.empty()) return false;
  if (const auto custom = request.headers.find("x-korvani-token");
      custom != request.headers.end() && equalInConstantTime(custom->second, token)) {
    return true;
  }
  const auto authorization = request.headers.find("authorization");
  if (authorization == request.headers.end()) return false;
  std::string_view value = authorization->second;
  if (value.substr(0, 7) == "Bearer ") value.remove_prefix(7);
  return equalInConstantTime(trimmedHorizontally(value), token);
}

std::string MCPToken::refusal() {
  return "Bad or missing credentials. Send " + std::string(header) + " or Authorization: Bearer.";
}

std::string MCPToken::make(const RandomSource& random) {
  std::array<unsigned char, 32> bytes{};
  random(bytes.data(), bytes.size());
  return base64(bytes.data(), bytes.size());
}

}  // namespace korvani
