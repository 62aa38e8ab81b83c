#include "korvani-mcp/Bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "KorvaniKit/MCP/MCPKeychain.h"
#include "Platform/Keychain.h"
#include "Support/BuiltPrograms.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/TemporaryFolder.h"

namespace korvani::bridge {
namespace {

using namespace std::chrono_literals;

using testing::closedLoopbackPort;

// The shared loopback server; its answers are JSON unless a test says otherwise.
class LoopbackServer : public testing::LoopbackHttpServer {
 public:
  using Received = Request;
  using LoopbackHttpServer::LoopbackHttpServer;

  static std::string http(int status, const std::string& body, const std::string& type = "application/json") {
    return response(status, body, "Content-Type: " + type + "\r\n");
  }
};

Bridge bridgeOn(std::uint16_t port, std::optional<std::string> token = "tok", long timeout = 300) {
  return Bridge(Bridge::Settings{endpointURL(port), std::move(token), timeout});
}

std::string expectedError(const std::string& id, const std::string& message) {
  return json::Json::parse(R"({"jsonrpc":"2.0","error":{"code":-32001,"message":")" + message + R"("},"id":)" + id +
                           "}")
      .dump();
}

std::string normalised(const std::string& reply) { return json::Json::parse(reply).dump(); }

TEST(BridgeTests, WithTheAppClosedEveryLineGetsTheNotRunningError) {
  const Bridge bridge = bridgeOn(closedLoopbackPort());
  const std::string message = notRunningMessage();
  EXPECT_EQ(message.size(), 86u);

  const struct {
    const char* line;
    const char* id;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})", "7"},
      {R"({"jsonrpc":"2.0","id":"abc","method":"ping"})", R"("abc")"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "null"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "null"},
      {"not json at all", "null"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "null"},
      {R"({"jsonrpc":"2.0","id":{"nested":[1,2]},"method":"ping"})", R"({"nested":[1,2]})"},
  };
  for (const auto& c : cases) {
    const auto reply = bridge.forward(c.line);
    ASSERT_TRUE(reply) << c.line;
    EXPECT_EQ(reply->find('\n'), std::string::npos);
    EXPECT_EQ(normalised(*reply), expectedError(c.id, message)) << c.line;
  }
}

TEST(BridgeTests, PostsTheLineUnchangedAndRelaysTheBodyAsIs) {
  const std::string reply = R"({"id":1,"jsonrpc":"2.0","result":{"text":"a\/b"}})";
  LoopbackServer server([&](const auto&) { return LoopbackServer::Answer{LoopbackServer::http(200, reply)}; });
  const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"x":"ü"}})";

  EXPECT_EQ(bridgeOn(server.port(), "the-token").forward(line), reply);
  EXPECT_EQ(bridgeOn(server.port(), std::nullopt).forward(line), reply);

  const auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].head.rfind("POST /mcp HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(received[0].head.find("\r\nContent-Type: application/json"), std::string::npos);
  EXPECT_NE(received[0].head.find("\r\nAccept: application/json"), std::string::npos);
  EXPECT_NE(received[0].head.find("\r\nX-Korvani-Token: the-token"), std::string::npos);
  EXPECT_EQ(received[0].head.find("Mcp-"), std::string::npos);
  EXPECT_EQ(received[0].body, line);
  EXPECT_EQ(received[1].head.find("X-Korvani-Token"), std::string::npos) << "no token known, no header";
}

TEST(BridgeTests, AnswersByStatusAndBody) {
  const std::string refusedWith = "Korvani refused the request (HTTP status ";
  const struct {
    std::optional<std::string> answer;
    std::optional<std::string> expected;  // none: nothing written
    const char* what;
  } cases[] = {
      {LoopbackServer::http(202, ""), std::nullopt, "a notification's empty answer"},
      {LoopbackServer::http(200, ""), std::nullopt, "any empty answer"},
      {LoopbackServer::http(200, R"({"jsonrpc":"2.0","id":3,"result":{}})"),
       json::Json::parse(R"({"jsonrpc":"2.0","id":3,"result":{}})").dump(), "a 2xx answer is relayed"},
      // Outside 2xx the client gets an error for its id, never silence and never a body
      // that is no answer to its request.
      // The app's own JSON-RPC error is already an answer the client reads; one whose id the
      // app could not read gets the request's id.
      {LoopbackServer::http(400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"),
       json::Json::parse(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32700,"message":"Parse error"}})").dump(),
       "the transport's JSON error keeps its code and message"},
      {LoopbackServer::http(401, "Bad or missing credentials. Send X-Korvani-Token or Authorization: Bearer."),
       expectedError("3", refusedWith + "401): Bad or missing credentials. Send X-Korvani-Token or "
                                        "Authorization: Bearer."),
       "a plain-text refusal becomes a JSON-RPC error"},
      {LoopbackServer::http(413, ""), expectedError("3", refusedWith + "413)."), "an empty 413"},
      {std::string("HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 0\r\n\r\n"),
       expectedError("3", refusedWith + "302)."), "an empty redirect, not followed"},
      {LoopbackServer::http(503, R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"The MCP server is not running."}})"),
       json::Json::parse(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"The MCP server is not running."}})")
           .dump(),
       "a JSON-RPC error body is passed on"},
      {LoopbackServer::http(400, R"({"jsonrpc":"2.0","error":{"code":"x","message":"odd"},"id":3})"),
       expectedError("3", refusedWith + "400): odd."), "an error body that is no JSON-RPC error names the status"},
      {std::nullopt, expectedError("3", notRunningMessage()), "closed without an answer"},
      {std::string("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"cut"), expectedError("3", notRunningMessage()),
       "connection lost mid-answer"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const auto&) { return LoopbackServer::Answer{c.answer}; });
    const auto reply = bridgeOn(server.port()).forward(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
    ASSERT_EQ(reply.has_value(), c.expected.has_value()) << c.what;
    if (reply) {
      EXPECT_EQ(normalised(*reply), *c.expected) << c.what;
    }
  }

  // Byte for byte as the app sent it, not wrapped as the bridge's own -32001.
  const std::string appError =
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid Request: a batch holds at most 100 messages."}})";
  LoopbackServer erring([&](const auto&) { return LoopbackServer::Answer{LoopbackServer::http(400, appError)}; });
  EXPECT_EQ(bridgeOn(erring.port()).forward(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"), appError);

  // A notification expects no answer, also when refused; a line that is no JSON gets one.
  LoopbackServer refusing([](const auto&) { return LoopbackServer::Answer{LoopbackServer::http(401, "No.")}; });
  EXPECT_EQ(bridgeOn(refusing.port()).forward(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
            std::nullopt);
  const auto garbage = bridgeOn(refusing.port()).forward("not json");
  ASSERT_TRUE(garbage);
  EXPECT_EQ(normalised(*garbage), expectedError("null", refusedWith + "401): No."));
}

// While the app is closed anyone may listen on its port; the bridge sends such a listener
// nothing (the token is in every request) and answers as if the app were closed.
TEST(BridgeTests, SendsNothingToAListenerOfAnotherUser) {
  LoopbackServer server([](const auto&) { return LoopbackServer::Answer{LoopbackServer::http(200, "{}")}; });
  Bridge::Settings settings{endpointURL(server.port()), "secret-token", 5};
  settings.owner = ::getuid() + 1;  // the listener's user is not the one the bridge expects
  const auto reply = Bridge(settings).forward(R"({"jsonrpc":"2.0","id":5,"method":"ping"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(normalised(*reply), expectedError("5", notRunningMessage()));
  // The stand-in records a connection closed before a head as an empty request.
  for (const auto& received : server.received()) {
    EXPECT_EQ(received.head + received.body, "") << "the request, and the token in it, reached the listener";
  }

  settings.owner = ::getuid();
  EXPECT_EQ(Bridge(settings).forward(R"({"jsonrpc":"2.0","id":6,"method":"ping"})"), "{}");
}

TEST(BridgeTests, FindsTheUserOfTheAcceptingSide) {
  const std::string tables =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:751D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
      "   1: 0100007F:751D 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
      "   2: 0100007F:D431 0100007F:751D 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n"
      "   3: 0100007F:751D 0100007F:D432 06 00000000:00000000 00:00000000 00000000  1001        0 4 1\n"
      "   4: 0100007F:751D 0100007F:D433 01 00000000:00000000 00:00000000 00000000 4294968296  0 5 1\n";
  EXPECT_EQ(acceptingOwner(tables, 29981, 54321), 1000u) << "the server side of our connection";
  EXPECT_EQ(acceptingOwner(tables, 29981, 54322), std::nullopt) << "a closing connection is no peer";
  EXPECT_EQ(acceptingOwner(tables, 29982, 54321), std::nullopt);
  EXPECT_EQ(acceptingOwner(tables, 29981, 54323), std::nullopt) << "2^32 + 1000 is no user, least of all 1000";
  EXPECT_EQ(acceptingOwner("garbage", 29981, 54321), std::nullopt);
}

// The kernel's answer is read only when it is one whole answer about exactly our
// connection; anything shorter, of another kind or about other ports names nobody.
TEST(BridgeTests, ReadsTheOwnerOnlyFromAWholeAnswerAboutOurConnection) {
  struct Answer {
    nlmsghdr header;
    inet_diag_msg message;
  };
  Answer good{};
  good.header.nlmsg_len = NLMSG_LENGTH(sizeof(inet_diag_msg));
  good.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  good.message.idiag_state = TCP_ESTABLISHED;
  good.message.id.idiag_sport = htons(29981);
  good.message.id.idiag_dport = htons(54321);
  good.message.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  good.message.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  good.message.idiag_uid = 1000;
  const auto bytes = [](const Answer& answer, std::size_t length = sizeof(Answer)) {
    // One byte in front, so the answer is read from an address not aligned for it.
    std::string text(1 + sizeof answer, '\0');
    std::memcpy(text.data() + 1, &answer, sizeof answer);
    return text.substr(1, length);
  };
  const auto changed = [&good](auto change) {
    Answer answer = good;
    change(answer);
    return answer;
  };
  struct Case {
    const char* what;
    std::string reply;
    std::optional<uid_t> owner;
  };
  const std::vector<Case> cases = {
      {"our connection", bytes(good), 1000u},
      {"cut short", bytes(good, sizeof(Answer) - 1), std::nullopt},
      {"only a header", bytes(good, sizeof(nlmsghdr)), std::nullopt},
      {"nothing", "", std::nullopt},
      {"a length past the bytes", bytes(changed([](Answer& a) { a.header.nlmsg_len = sizeof(Answer) + 4; })), std::nullopt},
      {"a length short of an answer", bytes(changed([](Answer& a) { a.header.nlmsg_len = sizeof(nlmsghdr) + 4; })),
       std::nullopt},
      {"an error message", bytes(changed([](Answer& a) { a.header.nlmsg_type = NLMSG_ERROR; })), std::nullopt},
      {"another client port", bytes(changed([](Answer& a) { a.message.id.idiag_dport = htons(54322); })), std::nullopt},
      {"a closing connection", bytes(changed([](Answer& a) { a.message.idiag_state = TCP_CLOSE_WAIT; })), std::nullopt},
      {"not loopback", bytes(changed([](Answer& a) { a.message.id.idiag_src[0] = htonl(0x0A000001); })), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diagnosticsOwner(c.reply, 29981, 54321), c.owner) << c.what;
  }
}

// The kernel names the owner of exactly the server side of one connection: ours for a
// socket of this process, and nobody for ports no connection joins.
TEST(BridgeTests, TheKernelNamesTheUserOfTheAcceptingSideOfOneConnection) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sockaddr_in local{};
  length = sizeof local;
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length), 0);
  const auto serverPort = ntohs(address.sin_port);
  const auto clientPort = ntohs(local.sin_port);

  // Still in the accept queue, as when the bridge checks, and once accepted.
  EXPECT_EQ(acceptingOwner(serverPort, clientPort), ::getuid());
  const int accepted = ::accept(listener, nullptr, nullptr);
  EXPECT_EQ(acceptingOwner(serverPort, clientPort), ::getuid());
  EXPECT_EQ(acceptingOwner(serverPort, static_cast<std::uint16_t>(clientPort + 1)), std::nullopt);
  EXPECT_EQ(acceptingOwner(clientPort, serverPort), ::getuid()) << "the client side is ours as well";
  ::close(accepted);
  ::close(client);
  ::close(listener);
}

TEST(BridgeTests, ATimeOutIsReportedAsUnreachable) {
  LoopbackServer server([](const auto&) { return LoopbackServer::Answer{LoopbackServer::http(200, "{}"), 2500ms}; });
  const auto reply = bridgeOn(server.port(), "tok", 1).forward(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(normalised(*reply), expectedError("9", "Could not reach Korvani: The request timed out."));
}

TEST(BridgeTests, RunRelaysLinesInOrderAndSkipsEmptyOnes) {
  std::atomic<int> counter{0};
  LoopbackServer server([&](const LoopbackServer::Received& request) {
    if (request.body.find("notify") != std::string::npos) return LoopbackServer::Answer{LoopbackServer::http(202, "")};
    const std::string body = R"({"n":)" + std::to_string(++counter) + R"(,"echo":)" +
                             json::Json(request.body).dump() + "}";
    return LoopbackServer::Answer{LoopbackServer::http(200, body), 50ms};
  });
  const std::string longText(1 << 20, 'x');
  std::istringstream input("first\r\n\n   \nnotify\n" + longText + "\nbad \xff tail");
  std::string output;
  std::vector<std::string> writes;
  const int status = bridgeOn(server.port()).run(input, [&](std::string_view bytes) {
    output += bytes;
    writes.emplace_back(bytes);
    return true;
  });
  EXPECT_EQ(status, 0);
  // Each reply goes out whole with its line feed, so a client reading up to the line
  // feed is woken once per reply.
  ASSERT_EQ(writes.size(), 4u);
  for (const auto& piece : writes) {
    EXPECT_EQ(std::count(piece.begin(), piece.end(), '\n'), 1) << piece;
    EXPECT_EQ(piece.back(), '\n') << piece;
  }

  const auto received = server.received();
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(received[0].body, "first");  // the carriage return goes with the line feed
  EXPECT_EQ(received[1].body, "   ");    // blanks are not an empty line
  EXPECT_EQ(received[2].body, "notify");
  EXPECT_EQ(received[3].body, longText);
  EXPECT_EQ(received[4].body, "bad \xEF\xBF\xBD tail");  // last line without a line feed

  std::vector<std::string> lines;
  std::istringstream written(output);
  for (std::string line; std::getline(written, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << "the notification wrote nothing, not even a line feed";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(json::Json::parse(lines[i])["n"], i + 1);
  EXPECT_EQ(output.back(), '\n');
}

// Our open sockets connected to `port`: each socket behind one of this process's
// descriptors, asked for its peer. A closed socket has no descriptor, whatever the kernel
// still does with it. (The kernel's table in /proc/net/tcp is no measure here: it is read in
// pieces, so with sockets coming and going beside the test a line can be skipped or read
// twice.)
int openConnectionsTo(std::uint16_t port) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.rfind("socket:[", 0) != 0) continue;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int descriptor = std::atoi(entry.path().filename().c_str());
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) continue;
    if (peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && peer.sin_port == htons(port)) ++count;
  }
  return count;
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

TEST(BridgeTests, EachConnectionIsClosedRightAfterItsReplyIsWrittenAndNoneIsLeftOpen) {
  LoopbackServer server([](const auto&) { return LoopbackServer::Answer{LoopbackServer::http(200, "{}")}; });
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
  std::istringstream input(lines);
  std::vector<int> openAtWrite;
  std::vector<std::size_t> descriptorsAtWrite;
  {
    const Bridge bridge = bridgeOn(server.port());
    EXPECT_EQ(bridge.run(input, [&](std::string_view) {
      openAtWrite.push_back(openConnectionsTo(server.port()));
      descriptorsAtWrite.push_back(openDescriptors());
      return true;
    }), 0);
    EXPECT_EQ(openConnectionsTo(server.port()), 0) << "a connection outlived its reply";
  }
  ASSERT_EQ(openAtWrite.size(), 30u);
  // The reply goes out first (closing is slow); the connection closes before the next line.
  EXPECT_EQ(std::count(openAtWrite.begin(), openAtWrite.end(), 1), 30);
  // The serving thread shares this process and may still hold the socket of the request it
  // has just answered, so one descriptor comes and goes; a leak would add one on every line.
  EXPECT_LE(*std::max_element(descriptorsAtWrite.begin() + 1, descriptorsAtWrite.end()), descriptorsAtWrite[1] + 1)
      << "descriptors grew from line to line";
}

TEST(BridgeTests, EmptyInputEndsAtOnce) {
  std::istringstream input("");
  std::string output;
  EXPECT_EQ(bridgeOn(closedLoopbackPort()).run(input, [&](std::string_view bytes) {
    output += bytes;
    return true;
  }), 0);
  EXPECT_EQ(output, "");
}

TEST(BridgeTests, TokenChoice) {
  int keychainReads = 0;
  const auto keychain = [&]() -> std::optional<std::string> {
    ++keychainReads;
    return "from-keychain";
  };
  EXPECT_EQ(chooseToken("from-env", keychain), "from-env");
  EXPECT_EQ(keychainReads, 0);
  EXPECT_EQ(chooseToken("", keychain), "from-keychain");
  EXPECT_EQ(chooseToken(nullptr, keychain), "from-keychain");
  EXPECT_EQ(chooseToken(nullptr, [] { return std::optional<std::string>(); }), std::nullopt);
  EXPECT_EQ(chooseToken(nullptr, [] { return std::optional<std::string>(""); }), std::nullopt);
}

TEST(BridgeTests, ErrorRepliesEscapeSlashesAndKeepUnicode) {
  const auto reply = failure(json::Json("a/b"), -32001, "Could not reach Korvani: http://x/ é");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(R"("id":"a\/b")"), std::string::npos);
  EXPECT_NE(reply->find(R"(http:\/\/x\/ é)"), std::string::npos);
  EXPECT_EQ(json::Json::parse(*reply)["error"]["message"], "Could not reach Korvani: http://x/ é");
  EXPECT_EQ(json::Json::parse(*failure(std::nullopt, 1, "m"))["id"], nullptr);
}

TEST(BridgeTests, ARefusedTokenIsReadAgainOnceAndTheRequestSentWithTheNewOne) {
  std::mutex mutex;
  std::string accepted = "new";
  LoopbackServer server([&](const LoopbackServer::Received& request) {
    std::lock_guard lock(mutex);
    if (request.head.find("\r\nX-Korvani-Token: " + accepted + "\r\n") == std::string::npos) {
      return LoopbackServer::Answer{LoopbackServer::http(401, "Bad or missing credentials.", "text/plain")};
    }
    return LoopbackServer::Answer{LoopbackServer::http(200, R"({"jsonrpc":"2.0","id":1,"result":{}})")};
  });
  const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  int reads = 0;
  Bridge::Settings settings{endpointURL(server.port()), "old", 300};
  settings.readToken = [&]() -> std::optional<std::string> {
    ++reads;
    std::lock_guard lock(mutex);
    return accepted;
  };
  Bridge bridge(settings);
  EXPECT_EQ(bridge.forward(line), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(bridge.forward(line), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(reads, 1) << "the token is read again only after a refusal";
  EXPECT_EQ(server.received().size(), 3u);

  // A token that reads the same again is not sent twice: the refusal is the answer.
  {
    std::lock_guard lock(mutex);
    accepted = "unknown to the bridge";
  }
  settings.readToken = [] { return std::optional<std::string>("old"); };
  const auto refused = Bridge(settings).forward(line);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("HTTP status 401"), std::string::npos) << *refused;
  EXPECT_EQ(server.received().size(), 4u);
}

using korvani::testing::bridgeProgram;

// The whole program as an AI client starts it, with its token in the keychain of the test
// session: the app rotates the token after the first request, and the bridge carries on.
TEST(BridgeTests, TheBuiltBridgeFollowsATokenRotatedInTheKeychainWhileItRuns) {
  ASSERT_TRUE(std::filesystem::exists(bridgeProgram())) << bridgeProgram() << " is not built";
  platform::SecretServiceKeychain keychain;
  try {
    keychain.writeGenericPassword(MCPKeychain::service, tokenAccount, "first-token");
  } catch (const Keychain::Failure& failure) {
    FAIL() << "No Secret Service answers on this session bus (run the tests through ./scripts/test.sh, which "
              "starts one): "
           << failure.what();
  }

  std::mutex mutex;
  std::string accepted = "first-token";
  int served = 0;
  LoopbackServer server([&](const LoopbackServer::Received& request) {
    std::lock_guard lock(mutex);
    if (request.head.find("\r\nX-Korvani-Token: " + accepted + "\r\n") == std::string::npos) {
      return LoopbackServer::Answer{LoopbackServer::http(401, "Bad or missing credentials.", "text/plain")};
    }
    const auto id = json::Json::parse(request.body)["id"];
    if (++served == 1) {
      // "Replace token" in the app, between two requests of the client.
      keychain.writeGenericPassword(MCPKeychain::service, tokenAccount, "second-token");
      accepted = "second-token";
    }
    return LoopbackServer::Answer{LoopbackServer::http(200, R"({"jsonrpc":"2.0","id":)" + id.dump() + R"(,"result":{}})")};
  });

  korvani::testing::TemporaryFolder folder;
  const auto input = folder / "input.jsonl";
  std::ofstream(input) << R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n"
                       << R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n"
                       << R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})" "\n";
  // No KORVANI_MCP_TOKEN: the token comes from the keychain.
  const std::string command = "env -u " + std::string(tokenVariable) + " KORVANI_MCP_PORT=" +
                              std::to_string(server.port()) + " '" + bridgeProgram().string() + "' < '" +
                              input.string() + "'";
  FILE* bridge = ::popen(command.c_str(), "r");
  ASSERT_NE(bridge, nullptr);
  std::string output;
  char buffer[4096];
  while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, bridge)) output.append(buffer, count);
  EXPECT_EQ(::pclose(bridge), 0);
  keychain.deleteGenericPassword(MCPKeychain::service, tokenAccount);

  EXPECT_EQ(output, R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n"
                    R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n"
                    R"({"jsonrpc":"2.0","id":3,"result":{}})" "\n");
  EXPECT_EQ(server.received().size(), 4u) << "one refused request, then the new token for the rest";
}

}  // namespace
}  // namespace korvani::bridge
