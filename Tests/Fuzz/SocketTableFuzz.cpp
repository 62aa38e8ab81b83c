// How the bridge learns who owns the app's end of its connection: the kernel's socket
// table as text (/proc/net/tcp) and the socket-diagnostics answer as bytes. The first four
// bytes are the server and client ports, the rest is read both ways. An owner found must
// be the uid written in the table, or the one in the answer's bytes.
#include <linux/inet_diag.h>
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "korvani-mcp/Bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto serverPort = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  const auto clientPort = static_cast<std::uint16_t>(data[2] | data[3] << 8);
  const std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);

  if (const auto owner = korvani::bridge::acceptingOwner(rest, serverPort, clientPort)) {
    // Written in decimal on some line of the table.
    if (rest.find(std::to_string(*owner)) == std::string_view::npos) __builtin_trap();
  }

  // A copy of its own, so reading past the answer's bytes shows under AddressSanitizer.
  const std::string reply(rest);
  if (const auto owner = korvani::bridge::diagnosticsOwner(reply, serverPort, clientPort)) {
    if (reply.size() < NLMSG_LENGTH(sizeof(inet_diag_msg))) __builtin_trap();
    inet_diag_msg message{};
    std::memcpy(&message, reply.data() + NLMSG_HDRLEN, sizeof message);
    if (message.idiag_uid != *owner) __builtin_trap();
  }
  return 0;
}
