#include "Korvani/Services/MCP/MCPConnections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Processors.h"
#include "Support/IdleCrowd.h"
#include "Support/Threads.h"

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

// This process's open descriptors; the most there can be while it cannot open the folder
// that lists them (at its descriptor limit).
std::size_t openDescriptors() {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/self/fd", error);
  if (error) return std::numeric_limits<std::size_t>::max();
  std::size_t open = 0;
  for (auto entry = std::filesystem::begin(entries); entry != std::filesystem::end(entries); entry.increment(error)) {
    if (error) return std::numeric_limits<std::size_t>::max();
    ++open;
  }
  return open;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Lowers this process's soft descriptor limit to `descriptors` more than it has open now,
// as a desktop session's 1,024 is for a busy app; restores it when it goes.
//
// Under UndefinedBehaviorSanitizer the first virtual call on each dynamic type is checked by
// reading the object's vtable through a pipe, which a process out of descriptors cannot make:
// the check then takes a sound object for a broken one. The calls made while out of
// descriptors (an error category's message, for the failure the endpoint throws; the
// failure's code and text, read by the test) are made here once first, while there is room,
// so the check has seen their types.
class LowDescriptorLimit {
 public:
  explicit LowDescriptorLimit(std::size_t descriptors) {
    const std::system_error seenWhileThereIsRoom(EMFILE, std::generic_category(), "warm");
    (void)seenWhileThereIsRoom.code();
    (void)seenWhileThereIsRoom.what();
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const std::size_t open = openDescriptors();
    rlimit low = saved_;
    low.rlim_cur = open + descriptors;
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~LowDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

std::shared_ptr<MCPConnections> openAnsweringPings(MCPConnections::Limits limits) {
  auto sockets = MCPConnections::open(0, limits, [](std::weak_ptr<MCPConnections> sockets, MCPConnections::ID id,
                                                    HTTPWire::Parsed) {
    if (const auto open = sockets.lock()) open->respond(id, HTTPWire::response(200, {}, R"({"ok":true})"));
  });
  // Closed before it is let go, as the listener does: were the loop's thread, still answering,
  // left with the last reference, it would destroy the object and join itself.
  MCPConnections* raw = sockets.get();
  return std::shared_ptr<MCPConnections>(raw, [sockets = std::move(sockets)](MCPConnections*) mutable {
    sockets->close();
    sockets.reset();
  });
}

// Out of descriptors at each step of opening (the listening socket, the wake-ups, the epoll
// sets of the loop and of the bulk reader): the endpoint does not start, says why, and leaves
// nothing open behind; with room for all of them it serves.
TEST(MCPConnectionsTest, AnEndpointWithoutRoomForItsDescriptorsDoesNotStartAndLeavesNoneOpen) {
  const auto answering = [](std::weak_ptr<MCPConnections> sockets, MCPConnections::ID id, HTTPWire::Parsed) {
    if (const auto open = sockets.lock()) open->respond(id, HTTPWire::response(200, {}, R"({"ok":true})"));
  };
  // Exactly `room` descriptors free: the table filled up to a low limit, then some let go.
  const auto withRoom = [](std::size_t room, const std::function<void()>& opening) {
    LowDescriptorLimit limit(64);
    std::vector<int> fillers;
    for (int fd; (fd = ::eventfd(0, EFD_CLOEXEC)) >= 0;) fillers.push_back(fd);
    for (std::size_t i = 0; i < room && !fillers.empty(); ++i) {
      ::close(fillers.back());
      fillers.pop_back();
    }
    opening();
    for (const int fd : fillers) ::close(fd);
  };
  // Once with room first: what it makes is then known to the sanitizer's type check (see
  // LowDescriptorLimit) before the process runs out of descriptors.
  MCPConnections::open(0, {}, answering)->close();
  for (std::size_t room = 0; room < 5; ++room) {
    const std::size_t before = openDescriptors();
    withRoom(room, [&] {
      try {
        const auto sockets = MCPConnections::open(0, {}, answering);
        sockets->close();
        ADD_FAILURE() << "it started with room for " << room << " descriptors";
      } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code().value(), EMFILE) << "room for " << room << ": " << failure.what();
      }
    });
    EXPECT_EQ(openDescriptors(), before) << "room for " << room;
  }
  std::shared_ptr<MCPConnections> sockets;
  withRoom(5, [&] { sockets = MCPConnections::open(0, {}, answering); });
  PreparedClient client;
  EXPECT_EQ(client.ping(sockets->port()), 200);
  sockets->close();
}

// A client that reads its answer to the end and then keeps its socket open, as a careless
// or hostile one does; the answer's status (0 for none) and the socket, left open.
std::pair<int, int> answeredAndKeptOpen(std::uint16_t port, const std::string& headers) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {0, fd};
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Content-Length: 2\r\n\r\n{}";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string received;
  char buffer[4096];
  for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, std::size_t(count));
  return {received.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(received.substr(9, 3)) : 0, fd};
}

// Answered connections whose clients keep them open hold no slot that another client needs:
// a refusal of a request read whole closes at once, and an answer that waits for its peer to
// close is the first to go when the connections are at their cap. A flood of requests
// without the token once filled every slot that way, and the listener stopped accepting.
TEST(MCPConnectionsTest, AnsweredConnectionsLeftOpenByTheirClientsNeverStarveOthers) {
  MCPConnections::Limits limits;
  limits.connections = 4;
  limits.linger = std::chrono::hours(1);
  auto made = MCPConnections::open(0, limits, [](std::weak_ptr<MCPConnections> sockets, MCPConnections::ID id,
                                                 HTTPWire::Parsed request) {
    const auto open = sockets.lock();
    if (!open) return;
    if (request.headers.contains("x-refuse")) {
      open->respond(id, HTTPWire::response(401, {}, "refused"), MCPConnections::AfterAnswer::close);
    } else {
      open->respond(id, HTTPWire::response(200, {}, R"({"ok":true})"));
    }
  });
  MCPConnections* raw = made.get();
  const std::shared_ptr<MCPConnections> sockets(raw, [made = std::move(made)](MCPConnections*) mutable {
    made->close();
    made.reset();
  });
  std::vector<int> kept;

  const auto [refusedStatus, refusedSocket] = answeredAndKeptOpen(sockets->port(), "X-Refuse: 1\r\n");
  kept.push_back(refusedSocket);
  EXPECT_EQ(refusedStatus, 401);
  EXPECT_TRUE(waitUntil([&] { return sockets->openConnections() == 0; }))
      << "a refused connection waited for its client to close";

  for (int i = 0; i < 4; ++i) {
    const auto [status, socket] = answeredAndKeptOpen(sockets->port(), "");
    kept.push_back(socket);
    EXPECT_EQ(status, 200) << "client " << i;
  }
  EXPECT_TRUE(waitUntil([&] { return sockets->openConnections() == 4; }));
  PreparedClient next;
  EXPECT_EQ(next.ping(sockets->port()), 200) << "a new client was left waiting behind answered connections";
  EXPECT_GE(sockets->evictedConnections(), 1u);
  for (const int fd : kept) ::close(fd);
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
    const std::size_t descriptorsBefore = openDescriptors();

    IdleCrowd crowd(sockets->port(), crowdSize);
    const auto connected = crowd.connected(30s);
    ASSERT_TRUE(connected) << "the idle connections could not all connect within 30 s: the listener stopped accepting";
    ASSERT_EQ(*connected, crowdSize) << "the test needs a hard descriptor limit above " << crowdSize;
    for (auto& client : clients) EXPECT_EQ(client->ping(sockets->port()), 200) << "a client with a request is answered";
    EXPECT_LE(sockets->openConnections(), c.cap);
    EXPECT_GE(sockets->evictedConnections(), std::size_t(crowdSize) - c.cap) << "the oldest idle ones made room";
    // The crowd's pipes, and a socket for each connection still open: the evicted ones are
    // closed, not left waiting.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= descriptorsBefore + 2 + c.cap; }))
        << "more descriptors open than " << c.cap << " connections and the crowd's pipes";

    // With the idle connections still held, the loop only wakes for its sweeps (once it has
    // stopped looking for more connections, a moment after the last one it accepted).
    std::this_thread::sleep_for(20ms);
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

// A client of its own: connects, sends `head` and then the body in pieces, and reads what
// comes back until the server closes (10 s at most).
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = loopback(port);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  std::uint16_t localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  void send(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) return;
      sent += static_cast<std::size_t>(count);
    }
  }
  void endSending() { ::shutdown(fd_, SHUT_WR); }
  // Whether the server ended the connection with a reset (rather than an orderly close)
  // before sending anything.
  bool wasReset() {
    char byte;
    return ::recv(fd_, &byte, 1, 0) < 0 && errno == ECONNRESET;
  }
  // Everything the server sent before it closed; "" when it closed without an answer.
  std::string answer() {
    std::string received;
    char buffer[4096];
    for (ssize_t count; (count = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, std::size_t(count));
    return received;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string status(const std::string& answer) { return answer.substr(0, std::min<std::size_t>(12, answer.size())); }

// Bodies larger than the bulk limit are read by another thread; what a client gets must not
// change: its whole body reaches the handler, and the caps, time-outs, the total and the
// eviction of the oldest unfinished request still hold while that thread has it.
TEST(MCPConnectionsTest, LargeBodiesReadAsideAreAnsweredCutAndEvictedAsAnyOther) {
  MCPConnections::Limits limits;
  limits.bulkBytes = 16 * 1024;
  limits.totalBytes = 512 * 1024;
  limits.idle = 500ms;
  limits.connections = 4;
  std::mutex mutex;
  std::vector<std::string> bodies;
  const auto sockets = MCPConnections::open(0, limits, [&](std::weak_ptr<MCPConnections> self, MCPConnections::ID id,
                                                           HTTPWire::Parsed request) {
    {
      std::lock_guard lock(mutex);
      bodies.push_back(request.body.value_or(""));
    }
    if (const auto open = self.lock()) open->respond(id, HTTPWire::response(200, {}, R"({"ok":true})"));
  });
  const auto head = [](std::size_t length) {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  std::string body(300 * 1024, 'b');
  for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);

  {
    SCOPED_TRACE("a large body in pieces, the peer ending its side after it");
    RawClient client(sockets->port());
    ASSERT_TRUE(client.connected());
    client.send(head(body.size()) + body.substr(0, 1000));
    std::this_thread::sleep_for(20ms);
    for (std::size_t at = 1000; at < body.size(); at += 64 * 1024) {
      client.send(body.substr(at, 64 * 1024));
      std::this_thread::sleep_for(2ms);
    }
    client.endSending();
    EXPECT_EQ(status(client.answer()), "HTTP/1.1 200");
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(bodies[0] == body) << "the handler got " << bodies[0].size() << " bytes of " << body.size();
  }
  {
    SCOPED_TRACE("the peer closes halfway");
    RawClient client(sockets->port());
    client.send(head(body.size()) + body.substr(0, 100 * 1024));
    client.endSending();
    EXPECT_EQ(client.answer(), "");
  }
  {
    SCOPED_TRACE("the peer stalls halfway");
    RawClient client(sockets->port());
    client.send(head(body.size()) + body.substr(0, 100 * 1024));
    EXPECT_EQ(client.answer(), "") << "closed after the idle time";
  }
  {
    SCOPED_TRACE("more than the total for unfinished requests");
    RawClient held(sockets->port());
    held.send(head(400 * 1024) + std::string(200 * 1024, 'x'));
    RawClient over(sockets->port());
    over.send(head(400 * 1024) + std::string(350 * 1024, 'y'));
    EXPECT_EQ(status(over.answer()), "HTTP/1.1 503");
    EXPECT_EQ(held.answer(), "") << "closed after the idle time";
  }
  EXPECT_TRUE(waitUntil([&] { return sockets->openConnections() == 0 && sockets->bufferedBytes() == 0; }))
      << sockets->openConnections() << " connections and " << sockets->bufferedBytes() << " bytes still held";
  {
    SCOPED_TRACE("at the connection cap, the oldest unfinished request goes first, even one read aside");
    std::vector<std::unique_ptr<RawClient>> unfinished;
    for (int i = 0; i < 4; ++i) {
      unfinished.push_back(std::make_unique<RawClient>(sockets->port()));
      unfinished.back()->send(head(body.size()) + body.substr(0, 32 * 1024));
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(waitUntil([&] { return sockets->openConnections() == 4; }))
        << sockets->openConnections() << " open: reaching the cap closed one";
    EXPECT_EQ(sockets->evictedConnections(), 0u);
    PreparedClient pinger;
    EXPECT_EQ(pinger.ping(sockets->port()), 200);
    EXPECT_EQ(sockets->evictedConnections(), 1u);
    EXPECT_EQ(unfinished[0]->answer(), "") << "the oldest was closed to make room";
  }
  EXPECT_TRUE(waitUntil([&] { return sockets->openConnections() == 0 && sockets->bufferedBytes() == 0; }));
}

// The endpoint's own sockets on `port` connected to `peer` that are closing but not gone:
// FIN-WAIT-1/2, TIME-WAIT or CLOSING, as the kernel lists them.
std::size_t closingSockets(std::uint16_t port, std::uint16_t peer) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto port16 = [](const std::string& address) {
      const auto colon = address.find(':');
      return colon == std::string::npos ? 0ul : std::stoul(address.substr(colon + 1), nullptr, 16);
    };
    if (port16(local) != port || port16(remote) != peer) continue;
    const unsigned long code = std::stoul(state, nullptr, 16);
    if (code == 0x04 || code == 0x05 || code == 0x06 || code == 0x0B) ++count;
  }
  return count;
}

// A connection dropped before its request was complete (evicted at the cap, or silent too
// long) waits for nothing: it is reset, so our end is gone at once instead of lingering in
// FIN-WAIT for a peer that never closes, thousands of them after a crowd.
TEST(MCPConnectionsTest, ConnectionsDroppedBeforeTheirRequestAreResetAndLeaveNoSocketBehind) {
  const struct {
    const char* what;
    std::size_t cap;
    bool pingAfter;
  } cases[] = {
      {"evicted at the connection cap to make room for a ping", 2, true},
      {"silent past the time allowed", 256, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MCPConnections::Limits limits;
    limits.connections = c.cap;
    limits.silent = c.pingAfter ? std::chrono::milliseconds(30s) : std::chrono::milliseconds(300ms);
    const auto sockets = openAnsweringPings(limits);
    std::vector<std::unique_ptr<RawClient>> silent;
    for (std::size_t i = 0; i < std::min<std::size_t>(c.cap, 2); ++i) {
      silent.push_back(std::make_unique<RawClient>(sockets->port()));
      ASSERT_TRUE(silent.back()->connected());
    }
    ASSERT_TRUE(waitUntil([&] { return sockets->openConnections() == silent.size(); }));
    if (c.pingAfter) {
      PreparedClient pinger;
      EXPECT_EQ(pinger.ping(sockets->port()), 200);
      EXPECT_EQ(sockets->evictedConnections(), 1u);
    }
    const std::uint16_t peer = silent.front()->localPort();
    EXPECT_TRUE(silent.front()->wasReset()) << "closed in order, not reset";
    EXPECT_TRUE(waitUntil([&] { return closingSockets(sockets->port(), peer) == 0; }, 1s))
        << "the endpoint's socket is still closing";
  }
}

// Growing the process's descriptor table waits for an RCU grace period (tens of
// milliseconds on a busy machine) at each doubling; left to the first crowd of connections,
// accepting stalls while the crowd fills the listener's backlog ahead of real clients. The
// table is grown before any connection comes.
TEST(MCPConnectionsTest, TheDescriptorTableIsGrownBeforeConnectionsArrive) {
  const auto tableSize = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("FDSize:", 0) == 0) return std::stoul(line.substr(7));
    }
    return 0ul;
  };
  rlimit limits{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
  const unsigned long wanted = std::min<unsigned long>(1024, limits.rlim_cur);
  ASSERT_GE(wanted, 256u) << "the test needs a soft descriptor limit of at least 256";
  const auto sockets = openAnsweringPings({});
  EXPECT_TRUE(waitUntil([&] { return tableSize() >= wanted; }, 2s))
      << "the descriptor table holds " << tableSize() << " descriptors, not " << wanted;
}

// Right after accepting, the loop looks for more connections a few times without sleeping:
// a crowd connecting without pause would otherwise wake it for each one, and the kernel
// moves a thread so woken onto the waker's processor, where loop and crowd take turns. Then
// it sleeps again.
TEST(MCPConnectionsTest, AfterAcceptingTheLoopLooksAgainBeforeItSleeps) {
  const auto sockets = openAnsweringPings({});
  const std::size_t before = sockets->wakeUps();
  {
    PreparedClient client;
    ASSERT_EQ(client.ping(sockets->port()), 200);
  }
  // With the connection gone the loop has nothing to wake for but its own looks: a loop that
  // slept right after accepting stays a handful of wake-ups short, however long it is given.
  EXPECT_TRUE(waitUntil([&] { return sockets->wakeUps() - before >= 64; }, 30s))
      << "the loop slept right after accepting: " << sockets->wakeUps() - before << " wake-ups";
  std::this_thread::sleep_for(200ms);
  const std::size_t rested = sockets->wakeUps();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(sockets->wakeUps() - rested, 100u) << "the loop kept looking long after the connection";
}

// The id of this process's thread named `name`, if there is one.
std::optional<pid_t> threadNamed(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName == name) return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
  }
  return std::nullopt;
}

// The sockets' loop wakes for every connection and does little each time: it asks for short
// turns, so that on a busy machine it preempts threads that compute for long instead of
// waiting out their turn while a crowd fills the listener's backlog. Kernels before 6.12
// have no such request and ignore it; the loop must run as before there.
TEST(MCPConnectionsTest, TheLoopAsksForShortTurnsWhereTheKernelOffersThem) {
  utsname system{};
  ASSERT_EQ(::uname(&system), 0);
  int major = 0, minor = 0;
  ASSERT_EQ(std::sscanf(system.release, "%d.%d", &major, &minor), 2) << "unreadable kernel release " << system.release;
  const bool customTurns = major > 6 || (major == 6 && minor >= 12);

  const auto sockets = openAnsweringPings({});
  std::optional<pid_t> loop;
  ASSERT_TRUE(waitUntil([&] { return (loop = threadNamed("mcp-sockets")).has_value(); }))
      << "the endpoint's loop thread is named mcp-sockets";
  platform::SchedulingAttributes attributes{};
  const auto turn = [&] {
    attributes = {};
    return ::syscall(SYS_sched_getattr, *loop, &attributes, sizeof attributes, 0) == 0 ? attributes.runtime : 0;
  };
  if (customTurns) {
    EXPECT_TRUE(waitUntil([&] { return turn() == 200'000; }))
        << "kernel " << system.release << ": the loop's turn is " << turn() << " ns, not 200 µs";
  } else {
    PreparedClient client;
    EXPECT_EQ(client.ping(sockets->port()), 200) << "kernel " << system.release;
    turn();
  }
  EXPECT_EQ(attributes.size, sizeof attributes) << "the loop's scheduling could not be read";
  EXPECT_EQ(attributes.policy, std::uint32_t(SCHED_OTHER));
  EXPECT_EQ(attributes.nice, 0);
}

// The thread that reads large bodies runs below the one that accepts connections, so a
// flood of megabytes waits for the processors the other clients leave.
TEST(MCPConnectionsTest, TheBulkReaderRunsAtALowerPriorityThanTheLoop) {
  const auto sockets = openAnsweringPings({});
  const auto niceness = [](const std::string& name) -> std::optional<int> {
    const auto threads = korvani::testing::nicenessOfThreadsNamed(name);
    if (threads.empty()) return std::nullopt;
    return threads.begin()->second;
  };
  std::optional<int> loop, bulk;
  ASSERT_TRUE(waitUntil([&] { return (loop = niceness("mcp-sockets")) && (bulk = niceness("mcp-bulk")); }))
      << "the endpoint's threads are named mcp-sockets and mcp-bulk";
  EXPECT_GT(*bulk, *loop);
}

// What this process writes on standard error meanwhile.
class CapturedErrors {
 public:
  CapturedErrors() { ::testing::internal::CaptureStderr(); }
  ~CapturedErrors() {
    if (!taken_) take();
  }
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// A change to what epoll watches that fails (made to fail here, as ENOMEM would) closes the
// one connection it was for and says so on standard error; the listener is never closed,
// and the next client is answered. Left unchecked, a half-closed connection was reported
// again and again, and a listener taken for watched when it was not accepted no one again.
TEST(MCPConnectionsTest, AConnectionEpollWillNotWatchIsClosedAndTheNextClientAnswered) {
  using ID = MCPConnections::ID;
  enum class Fails { newConnection, halfClosedConnection, listenerWatchedAgain };
  const struct {
    const char* what;
    Fails fails;
    const char* logged;
  } cases[] = {
      {"adding a new connection", Fails::newConnection, "could not add a new connection"},
      {"changing what a half-closed connection waits for", Fails::halfClosedConnection,
       "could not change a connection"},
      {"watching the listener again after it rested at the connection cap", Fails::listenerWatchedAgain,
       "could not add the listening socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // What the loop asked of epoll, and the one call made to fail.
    struct Epoll {
      std::mutex mutex;
      std::condition_variable changed;
      bool listenerRested = false;
      bool armed = false;
      int failures = 0;
      std::vector<ID> requests;  // in the order they came
    };
    auto epoll = std::make_shared<Epoll>();
    if (c.fails != Fails::listenerWatchedAgain) epoll->armed = true;
    const Fails fails = c.fails;
    const auto fault = [epoll, fails](int op, ID id) {
      std::lock_guard lock(epoll->mutex);
      if (id == MCPConnections::listenerID && op == EPOLL_CTL_DEL) epoll->listenerRested = true;
      epoll->changed.notify_all();
      const bool hit = fails == Fails::newConnection          ? op == EPOLL_CTL_ADD && id != MCPConnections::listenerID
                       : fails == Fails::halfClosedConnection ? op == EPOLL_CTL_MOD
                                                              : op == EPOLL_CTL_ADD && id == MCPConnections::listenerID;
      if (!epoll->armed || !hit) return 0;
      epoll->armed = false;
      ++epoll->failures;
      return ENOMEM;
    };
    // The first request is held for the test to answer; later ones are answered at once.
    const auto onRequest = [epoll](std::weak_ptr<MCPConnections> sockets, ID id, HTTPWire::Parsed) {
      bool first = false;
      {
        std::lock_guard lock(epoll->mutex);
        first = epoll->requests.empty();
        epoll->requests.push_back(id);
        epoll->changed.notify_all();
      }
      if (first) return;
      if (const auto open = sockets.lock()) open->respond(id, HTTPWire::response(200, {}, R"({"ok":true})"));
    };
    const auto waitFor = [&](const std::function<bool()>& done) {
      std::unique_lock lock(epoll->mutex);
      return epoll->changed.wait_for(lock, 10s, done);  // the limit only ends a test that would hang
    };
    MCPConnections::Limits limits;
    if (c.fails == Fails::listenerWatchedAgain) limits.connections = 1;
    CapturedErrors errors;
    auto sockets = MCPConnections::open(0, limits, onRequest, fault);
    const std::uint16_t port = sockets->port();
    // A ping's answer's status code on a connection of its own; 0 when it was closed without one.
    const auto client = [port](bool halfClose) {
      return std::async(std::launch::async, [port, halfClose] {
        RawClient raw(port);
        raw.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
        if (halfClose) raw.endSending();
        const std::string answer = raw.answer();
        return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
      });
    };

    auto first = client(c.fails == Fails::halfClosedConnection);
    if (c.fails != Fails::newConnection) {
      ASSERT_TRUE(waitFor([&] { return !epoll->requests.empty(); })) << "the first request never came";
    }
    const ID firstID = c.fails == Fails::newConnection ? 0 : epoll->requests.front();
    if (c.fails == Fails::listenerWatchedAgain) {
      // A second client at the cap: the listener rests until the first one's slot frees.
      auto second = client(false);
      ASSERT_TRUE(waitFor([&] { return epoll->listenerRested; })) << "the listener never rested";
      {
        std::lock_guard lock(epoll->mutex);
        epoll->armed = true;
      }
      sockets->respond(firstID, HTTPWire::response(200, {}, R"({"ok":true})"));
      EXPECT_EQ(first.get(), 200);
      EXPECT_EQ(second.get(), 200) << "the endpoint never accepted again";
    } else if (c.fails == Fails::halfClosedConnection) {
      EXPECT_TRUE(waitUntil([&] { return !sockets->isWaiting(firstID); })) << "the connection was kept";
      sockets->respond(firstID, HTTPWire::response(200, {}, R"({"ok":true})"));
      EXPECT_EQ(first.get(), 0) << "a connection closed for it still got an answer";
      EXPECT_EQ(client(false).get(), 200);
    } else {
      EXPECT_EQ(first.get(), 0) << "a connection epoll does not watch was served";
      // That one never framed a request, so the next one is held like a first one.
      auto next = client(false);
      ASSERT_TRUE(waitFor([&] { return !epoll->requests.empty(); }));
      sockets->respond(epoll->requests.front(), HTTPWire::response(200, {}, R"({"ok":true})"));
      EXPECT_EQ(next.get(), 200);
    }
    sockets->close();
    sockets.reset();
    const std::string log = errors.take();
    EXPECT_EQ(epoll->failures, 1) << "the call meant to fail was never made";
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace korvani
