#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "KorvaniKit/MCP/MCPEndpoint.h"
#include "KorvaniKit/MCP/MCPKeychain.h"
#include "Platform/Keychain.h"
#include "korvani-mcp/Bridge.h"
#include "korvani-mcp/TokenSource.h"

namespace {

// Standard output without a buffer of our own: each reply must reach the client before
// the next request is read. False once the client has gone away.
bool writeOut(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

int main() {
  using namespace korvani;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // A client that closes our output ends us through a failed write and status 0, not
  // through SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);

  bridge::Bridge::Settings settings;
  settings.endpoint = bridge::endpointURL(mcp::endpointPort());
  // Read at start, and again when the app refuses it (a token rotated meanwhile).
  auto watched = std::make_shared<bridge::WatchedKeychain>(std::make_shared<platform::SecretServiceKeychain>());
  auto keychain = std::make_shared<MCPKeychain>(watched);
  settings.readToken = [keychain] {
    return bridge::chooseToken(std::getenv(std::string(bridge::tokenVariable).c_str()),
                               [&] { return keychain->read(bridge::tokenAccount); });
  };
  settings.token = settings.readToken();
  // A keyring that cannot be read is said once here; a refusal then names it too.
  if (!settings.token) {
    if (const auto problem = watched->lastFailure()) std::cerr << bridge::keyringProblem(*problem) << std::endl;
  }
  settings.missingToken = [watched] { return bridge::missingTokenCause(watched->lastFailure()); };

  std::ios::sync_with_stdio(false);
  const int status = bridge::Bridge(std::move(settings)).run(std::cin, writeOut);
  curl_global_cleanup();
  return status;
}
