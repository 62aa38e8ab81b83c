#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "KorvaniKit/MCP/MCPKeychain.h"
#include "Platform/Keychain.h"
#include "korvani-mcp/Bridge.h"

namespace {

// Standard output without a buffer of our own: each reply must reach the client before
// the next request is read. A client that has gone away is not reported.
void writeOut(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    written += static_cast<std::size_t>(count);
  }
}

}  // namespace

int main() {
  using namespace korvani;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  bridge::Bridge::Settings settings;
  // Read once: a token rotated in the app while this bridge runs is not picked up.
  settings.token = bridge::chooseToken(std::getenv(std::string(bridge::tokenVariable).c_str()), [] {
    return MCPKeychain(std::make_shared<platform::SecretServiceKeychain>()).read(bridge::tokenAccount);
  });

  std::ios::sync_with_stdio(false);
  const int status = bridge::Bridge(std::move(settings)).run(std::cin, writeOut);
  curl_global_cleanup();
  return status;
}
