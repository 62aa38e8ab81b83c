#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "KorvaniKit/Foundation/Backend.h"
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

std::string usage() {
  return "Usage: korvani-mcp [--help | --version]\n"
         "\n"
         "The MCP server an AI assistant starts to reach Korvani: it reads JSON-RPC messages, one a\n"
         "line, on standard input, relays them to the running Korvani app on this computer and\n"
         "writes the answers on standard output. Korvani must run with MCP turned on in Settings.\n"
         "\n"
         "Options:\n"
         "  -h, --help     print this help and end\n"
         "  --version      print the version and end\n"
         "\n"
         "Environment:\n"
         "  KORVANI_MCP_TOKEN  the app's access token, instead of the one in the keyring\n";
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace korvani;
  // Answered at once: a user trying the bridge in a terminal must not meet a silent wait
  // for input.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << usage() << std::flush;
      return 0;
    }
    if (argument == "--version") {
      std::cout << "korvani-mcp " << AppVersion::current().description() << std::endl;
      return 0;
    }
    std::cerr << "korvani-mcp does not know the option \"" << argument << "\"; see the usage below.\n\n"
              << usage() << std::flush;
    return 2;
  }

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
