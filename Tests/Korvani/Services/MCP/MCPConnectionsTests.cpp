#include "Korvani/Services/MCP/MCPConnections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Support/IdleCrowd.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;
using testing::IdleCrowd;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A socket made now and connected later: at a low limit the test's process could not make
// one any more.
class PreparedClient {
 public:
  PreparedClient() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~PreparedClient() { ::close(fd_); }
  PreparedClient(const PreparedClient&) = delete;
  PreparedClient& operator=(const PreparedClient&) = delete;

  // The status line's code of the answer to a ping; 0 when there was none in 10 s.
  int ping(std::uint16_t port) {
    const sockaddr_in address = loopback(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 0;
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    char buffer[4096];
    for (ssize_t count; (count = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, std::size_t(count));
    return received.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(received.substr(9, 3)) : 0;
  }

 private:
  int fd_;
};

// Lowers this process's soft descriptor limit to `descriptors` more than it has open now,
// as a desktop session's 1,024 is for a busy app; restores it when it goes.
class LowDescriptorLimit {
 public:
  explicit LowDescriptorLimit(std::size_t descriptors) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    std::size_t open = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
    rlimit low = saved_;
    low.rlim_cur = open + descriptors;
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~LowDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

std::shared_ptr<MCPConnections> openAnsweringPings(MCPConnections::Limits limits) {
  return MCPConnections::open(0, limits, [](std::weak_ptr<MCPConnections> sockets, MCPConnections::ID id,
                                            HTTPWire::Parsed) {
    if (const auto open = sockets.lock()) open->respond(id, HTTPWire::response(200, {}, R"({"ok":true})"));
  });
}

// Thousands of connections that send nothing, opened faster than any time-out: at the
// process's descriptor limit they once left the listener in epoll with its backlog
// unaccepted, so the loop woke without end and every other client waited in that backlog
// for as long as they were held. Now the oldest of them make room, the listener rests
// while nothing can, and a client with a request is answered.
TEST(MCPConnectionsTest, IdleConnectionsByTheThousandLeaveOthersAnsweredAndTheLoopQuiet) {
  const struct {
    const char* what;
    std::optional<std::size_t> freeDescriptors;
    std::size_t cap;
  } cases[] = {
      {"at the process's descriptor limit", 48, 256},
      {"at the connection cap", std::nullopt, 32},
  };
  constexpr int crowdSize = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MCPConnections::Limits limits;
    limits.connections = c.cap;
    const auto sockets = openAnsweringPings(limits);
    std::vector<std::unique_ptr<PreparedClient>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<PreparedClient>());
    std::optional<LowDescriptorLimit> low;
    if (c.freeDescriptors) low.emplace(*c.freeDescriptors);

    IdleCrowd crowd(sockets->port(), crowdSize);
    const auto connected = crowd.connected(30s);
    ASSERT_TRUE(connected) << "the idle connections could not all connect within 30 s: the listener stopped accepting";
    ASSERT_EQ(*connected, crowdSize) << "the test needs a hard descriptor limit above " << crowdSize;
    for (auto& client : clients) EXPECT_EQ(client->ping(sockets->port()), 200) << "a client with a request is answered";
    EXPECT_LE(sockets->openConnections(), c.cap);
    EXPECT_GE(sockets->evictedConnections(), std::size_t(crowdSize) - c.cap) << "the oldest idle ones made room";

    // With the idle connections still held, the loop only wakes for its sweeps.
    const std::size_t before = sockets->wakeUps();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(sockets->wakeUps() - before, 100u) << "the sockets' loop spins";
  }
}

// A connection that has sent no byte is dropped after a few seconds, long before the idle
// time-out that a slow sender gets.
TEST(MCPConnectionsTest, AConnectionThatSendsNothingIsDroppedSoon) {
  MCPConnections::Limits limits;
  limits.silent = 1s;
  limits.idle = 30s;
  const auto sockets = openAnsweringPings(limits);
  IdleCrowd crowd(sockets->port(), 20);
  ASSERT_EQ(crowd.connected(10s), 20);

  const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(sockets->port());
  ASSERT_EQ(::connect(slow, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::send(slow, "POST /mcp", 9, MSG_NOSIGNAL);  // has begun its request

  const auto waitFor = [&](std::size_t open) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sockets->openConnections() != open && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return sockets->openConnections();
  };
  ASSERT_EQ(waitFor(21), 21u) << "every connection is accepted";
  EXPECT_EQ(waitFor(1), 1u) << "the silent ones are closed, the one that sent a byte is kept";
  ::close(slow);
}

}  // namespace
}  // namespace korvani
