// The MCP endpoint's HTTP request framing, fed as the network feeds it. The first byte of
// an input is the size of the pieces (0 counts as 1), the rest is what arrives on one
// connection. The incremental framer must never hold more than its caps, and whatever it
// frames must equal what the whole-buffer parse frames from the same bytes, hold no control
// byte in any header, and pass the loopback check only with exactly one Host line, at most
// one Origin line, and a host and origin that a plain reading of their characters finds
// loopback too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Korvani/Services/MCP/MCPHttp.h"

namespace {

bool holdsControlBytes(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
  }
  return false;
}

// Loopback by its characters alone: "localhost", four decimal parts of which the first is
// 127, or a bracketed address of hexadecimal digits, colons and dots; then an optional port.
bool plainlyLoopback(std::string_view host) {
  std::string lowered;
  for (const char c : host) lowered += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  std::string_view name = lowered;
  const auto bracket = name.rfind(']');
  const auto colon = name.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const auto port = name.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    name = name.substr(0, colon);
  }
  if (name == "localhost") return true;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    return name.substr(1, name.size() - 2).find_first_not_of("0123456789abcdef:.") == std::string_view::npos;
  }
  if (name.substr(0, 4) != "127.") return false;
  int dots = 0;
  for (const char c : name) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// How many lines of the head (before the first CR LF CR LF) name `wanted` (lower case),
// read plainly: the text before a line's first colon, blanks around it dropped, any case.
std::size_t linesNaming(std::string_view stream, std::string_view wanted) {
  const std::string_view head = stream.substr(0, stream.find("\r\n\r\n"));
  std::size_t count = 0;
  std::size_t start = head.find("\r\n");  // the request line names nothing
  while (start != std::string_view::npos) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      std::string lowered;
      for (const char c : name) lowered += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
      if (lowered == wanted) ++count;
    }
    start = end;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvani::HTTPWire::Framer;
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? 1 : data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  // Small caps, so inputs of a fuzzer's size reach the refusals.
  const Framer::Limits limits{256, 1024};
  Framer framer(limits);
  Framer::Status status = Framer::Status::incomplete;
  std::size_t fed = 0;
  while (fed < stream.size() && status == Framer::Status::incomplete) {
    status = framer.feed(stream.substr(fed, piece));
    fed += piece;
    // A head of at most 256 bytes, its separator, a body of at most 1024 bytes and the
    // rest of one piece: nothing beyond is ever held.
    if (framer.buffered() > 256 + 4 + 1024 + piece) __builtin_trap();
  }

  const auto whole = korvani::HTTPWire::parse(stream);
  if (status == Framer::Status::complete) {
    if (!whole) __builtin_trap();
    const auto framed = framer.take();
    if (!(framed == *whole)) __builtin_trap();
    for (const auto& [name, value] : framed.headers) {
      if (holdsControlBytes(name) || holdsControlBytes(value)) __builtin_trap();
    }
    // Two Host lines (or Origin lines) may be read by whoever reads after us as the other
    // one, and HTTP/1.1 wants one Host line: such a head is never admitted.
    const bool oneHostLine = linesNaming(stream, "host") == 1 && linesNaming(stream, "origin") <= 1;
    const auto verdict = korvani::LoopbackOrigin::judge(framed);
    if (oneHostLine == (verdict == korvani::LoopbackOrigin::Verdict::malformed)) __builtin_trap();
    if (korvani::LoopbackOrigin::admits(framed)) {
      const auto host = framed.headers.find("host");
      if (host != framed.headers.end() && !plainlyLoopback(host->second)) __builtin_trap();
      const auto origin = framed.headers.find("origin");
      if (origin != framed.headers.end()) {
        std::string_view value = origin->second;
        const auto scheme = value.find("://");
        if (scheme == std::string_view::npos || !plainlyLoopback(value.substr(scheme + 3))) __builtin_trap();
      }
    }
  }
  (void)korvani::HTTPWire::response(200, {}, stream.substr(0, 64));
  return 0;
}
