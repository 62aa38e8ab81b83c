// The MCP endpoint's HTTP request framing, fed as the network feeds it. The first byte of
// an input is the size of the pieces (0 counts as 1), the rest is what arrives on one
// connection. The incremental framer must never hold more than its caps, and whatever it
// frames must equal what the whole-buffer parse frames from the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Korvani/Services/MCP/MCPHttp.h"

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
    if (framed.method != whole->method || framed.headers != whole->headers || framed.body != whole->body) {
      __builtin_trap();
    }
  }
  (void)korvani::HTTPWire::response(200, {}, stream.substr(0, 64));
  return 0;
}
