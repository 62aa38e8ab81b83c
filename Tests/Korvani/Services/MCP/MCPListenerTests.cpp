/*
 * Checks an MCPListener from the outside: raw socket clients on threads of their own send bytes to
 * its loopback port, while the test thread turns the Qt event loop and compares replies, listener
 * states and counters. The fixture supplies a fake server behind the listener and a keychain in
 * memory, and a second fixture puts the session's real Secret Service in its place. A test sets
 * the fixture's fields first, then makes a listener, starts it and waits for the running state,
 * because the port is known only then. Teardown shuts each listener down and releases held answers
 * so that the shutdown can finish.
 */
#include "Support/BusyDataSource.h"
#include "Support/MemoryKeychain.h"
#include "Korvani/Services/MCP/MCPListener.h"
#include "Platform/Keychain.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <qcoro/qcorotask.h>

using korvani::testing::MemoryKeychain;

namespace korvani {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------
// Helpers

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  // The condition is tested before the clock, so one that already holds returns true without
  // turning the event loop, and false means that the time ran out.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Only this call delivers Qt events to the test thread. It returns at once when none are
    // pending, so the short sleep after it keeps the wait from using a whole core.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The condition never holds, so this serves events for the whole time. It is for tests which claim
// that something does not happen: the listener gets its chance to do it first.
void pumpFor(std::chrono::milliseconds time) {
  pumpUntil([] { return false; }, time);
}

// Waits by serving events instead of blocking in get(), so the listener can use the test thread
// while a client is still talking to it. The future is spent afterwards, so call this once for
// each client. If 10 s pass, the expectation fails and get() then waits for the client's thread to
// end.
template <typename T>
T await(std::future<T>& future) {
  EXPECT_TRUE(pumpUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 10s));
  return future.get();
}

// Stands for a connection that was not made. It differs from the empty string, which means that
// the connection was made and then closed without a byte, and several tests rely on that
// difference.
constexpr const char* refused = "<refused>";

// What one client sends and how. Tests fill it by position, as in {{request, request}, 100ms}, so
// the order of the fields matters.
struct ClientPlan {
  // Each piece goes out with a send of its own, so a request can be cut at a chosen byte.
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause = 20ms;
  // Ends the client's output after the last piece while it goes on reading, so the server sees the
  // end of the input but can still answer.
  bool closeSendingSide = false;
};

// A raw TCP client on its own thread: sends the pieces with pauses between them and reads
// until the server closes (everything it got), or "<refused>" when nothing listens.
std::future<std::string> exchange(std::uint16_t port, ClientPlan plan) {
  // The async policy forces a real thread, so the client runs even while the test thread is
  // blocked. The plan is captured by copy because the caller's temporary is gone by the time the
  // thread uses it.
  return std::async(std::launch::async, [port, plan] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Limits each recv to 10 s, so a server that never closes ends the client with whatever has
    // arrived instead of hanging the test. An empty result can therefore also come from this
    // time-out, after 10 s.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return std::string(refused);
    }
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
      // Pauses come between pieces only: three pieces have two pauses, and a single piece goes out
      // at once.
      if (i > 0) std::this_thread::sleep_for(plan.pause);
      ::send(fd, plan.pieces[i].data(), plan.pieces[i].size(), MSG_NOSIGNAL);
    }
    if (plan.closeSendingSide) ::shutdown(fd, SHUT_WR);
    std::string received;
    char buffer[65536];
    while (true) {
      const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
      // Zero is the server's orderly close and a negative count is a time-out or a reset. Either
      // way the bytes received so far are the result.
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return received;
  });
}

// Builds a complete request whose Content-Length always fits the body. Every line in the headers
// argument must bring its own CRLF, and an empty argument gives a request without credentials. The
// default token matches the fixture's envToken_.
std::string requestText(const std::string& body, const std::string& headers = "X-Korvani-Token: tok\r\n",
                        const std::string& method = "POST") {
  return method + " /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A status of 0 means that the text was no HTTP/1.1 response, so comparing it with a real status
// fails.
struct Response {
  int status = 0;
  std::string head;
  std::string body;
};

// Splits a reply at the first blank line. Both the empty string and the marker for a refused
// connection leave the status at 0. The head loses its final CRLF, which is why tests search it
// for a header with the CRLF in front and none behind.
Response parseResponse(const std::string& raw) {
  Response response;
  const auto headEnd = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return response;
  // The prefix "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 401 Unauthorized" the three
  // characters from index 9 are "401".
  response.status = std::stoi(raw.substr(9, 3));
  response.head = raw.substr(0, headEnd);
  response.body = raw.substr(headEnd + 4);
  return response;
}

// An MCP server stand-in: answers at once, or holds every answer until released.
class FakeEndpoint final : public MCPListenerEndpoint {
 public:
  // Atomic, so a test can read them without the lock whichever thread starts or stops the server.
  // A start that throws is not counted.
  std::atomic<int> starts{0}, stops{0};
  // When not empty, start() throws it as the message of a runtime_error.
  std::string startFailure;
  // Decides for each request, at the moment it arrives, whether its answer is kept back until
  // release().
  bool hold = false;

  void start() override {
    if (!startFailure.empty()) throw std::runtime_error(startFailure);
    ++starts;
  }
  void handle(mcp::HTTPRequest request, std::function<void(mcp::HTTPResponse)> completion) override {
    std::lock_guard lock(mutex_);
    // Recorded before any answer goes out, so a client that has its reply can rely on its request
    // being in requestCount().
    requests_.push_back(std::move(request));
    const mcp::HTTPResponse response{200, {{"Content-Type", "application/json"}}, R"({"ok":true})"};
    if (hold) {
      // The callback and the response are captured by copy, since both must outlive this call
      // until release() runs them.
      held_.push_back([completion, response] { completion(response); });
    } else {
      completion(response);
    }
  }
  void stop() override { ++stops; }

  std::size_t requestCount() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // Returns a copy, so the test can look through it while further requests arrive.
  std::vector<mcp::HTTPRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Answers every held request, from another thread as the real service does, and from
  // then on answers at once: a request the listener has counted may reach the server only
  // a moment later, from a worker.
  void release() {
    std::vector<std::function<void()>> pending;
    {
      std::lock_guard lock(mutex_);
      // Cleared under the same lock that empties the held list. A request is thus either in the
      // list being taken or finds hold already false, and none is left behind unanswered.
      hold = false;
      pending.swap(held_);
    }
    // The answers run without the lock, so a callback that leads back into this object cannot
    // deadlock. The join means that every callback has been called when release() returns, though
    // what it set off may still need the event loop.
    std::thread([pending] {
      for (const auto& answer : pending) answer();
    }).join();
  }

 private:
  std::mutex mutex_;
  std::vector<mcp::HTTPRequest> requests_;
  std::vector<std::function<void()>> held_;
};

// Gives each test its own keychain, token source and fake servers. The fields are plain switches
// which the callbacks from options() read later, so a test may change them between two starts.
class MCPListenerTest : public ::testing::Test {
 protected:
  // A shutdown waits for requests inside the server, so the held answers are released after it has
  // been asked for and before the wait. This also works for a listener that its test already shut
  // down, as a further shutdown calls back again.
  void TearDown() override {
    for (auto& listener : listeners_) {
      bool done = false;
      listener->shutdown([&] { done = true; });
      for (auto& endpoint : endpoints_) endpoint->release();
      pumpUntil([&] { return done; });
    }
  }

  MCPListenerOptions options() {
    MCPListenerOptions options;
    // Runs when the listener needs a server, not when the options are built. Each new endpoint
    // copies the switches as they are then, and later changes to the fixture's fields do not reach
    // it.
    options.makeEndpoint = [this](const std::string&) {
      auto endpoint = std::make_shared<FakeEndpoint>();
      endpoint->hold = holdAnswers_;
      endpoint->startFailure = startFailure_;
      endpoints_.push_back(endpoint);
      return endpoint;
    };
    // The keychain is taken now, while envToken_ is read whenever the token object asks for it. A
    // test that wants no token from the environment resets envToken_ instead of building other
    // options.
    options.token = std::make_shared<MCPToken>(std::make_shared<MCPKeychain>(keychain_), [this] { return envToken_; });
    return options;
  }

  // Port 0 lets the system choose a free port, so tests running side by side do not collide; the
  // real number comes from the listener's state. The listeners are held by pointer, so the
  // returned reference stays valid when the vector grows.
  MCPListener& make(MCPListenerOptions options, std::uint16_t port = 0) {
    listeners_.push_back(std::make_unique<MCPListener>(std::make_shared<korvani::testing::BusyDataSource>(), port, std::move(options)));
    return *listeners_.back();
  }

  // A started listener whose token comes from `keychain` alone; its port.
  std::uint16_t startWithTokenIn(std::shared_ptr<Keychain> keychain) {
    // The local variable hides the method of the same name, hence the explicit this.
    MCPListenerOptions options = this->options();
    // The environment lookup always answers with nothing, which overrides the fixture's envToken_
    // and leaves the given keychain as the only source.
    options.token = std::make_shared<MCPToken>(std::make_shared<MCPKeychain>(std::move(keychain)),
                                               [] { return std::optional<std::string>(); });
    return startAndWait(make(std::move(options)));
  }

  // Calls start() itself and serves events until the listener runs. A start that fails is reported
  // with the state's own sentence, and the test goes on with whatever port the state then gives.
  std::uint16_t startAndWait(MCPListener& listener) {
    listener.start();
    EXPECT_TRUE(pumpUntil([&] { return listener.state().kind() == MCPListener::State::Kind::running; }))
        << listener.state().summary();
    return listener.state().port();
  }

  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  // The same value that requestText sends by default, so an ordinary request is accepted without
  // any set-up.
  std::optional<std::string> envToken_ = "tok";
  bool holdAnswers_ = false;
  std::string startFailure_;
  // In the order of making: index 0 belongs to the first start, index 1 to the next one that
  // needed a server. Tests use the size to see whether a start made a server at all.
  std::vector<std::shared_ptr<FakeEndpoint>> endpoints_;
  // Declared last and so destroyed first: the listeners hold callbacks that use the other fields
  // through this, and those fields must still exist while a listener goes away.
  std::vector<std::unique_ptr<MCPListener>> listeners_;
};

// ---------------------------------------------------------------------------------------
// Lifecycle

TEST_F(MCPListenerTest, StartsOneServerAndStopsIt) {
  MCPListener& listener = make(options());
  EXPECT_EQ(listener.state().summary(), "Not running.");
  listener.start();
  // Comes before the event loop has turned, so the first start cannot have finished. This call and
  // the one inside startAndWait must both join the start under way instead of making a second
  // server.
  listener.start();
  const std::uint16_t port = startAndWait(listener);
  ASSERT_EQ(endpoints_.size(), 1u);
  EXPECT_EQ(endpoints_[0]->starts, 1);
  EXPECT_EQ(listener.state().summary(), "Running on 127.0.0.1:" + std::to_string(port) + ".");
  listener.start();  // serving: nothing to do
  EXPECT_EQ(endpoints_.size(), 1u);

  listener.stop();
  EXPECT_EQ(listener.state(), MCPListener::State::stopped());
  // The state reads stopped at once, but the server's own stop may come later, so it is waited
  // for. The result of the wait can be ignored because the next line checks the count and shows
  // its value.
  pumpUntil([&] { return endpoints_[0]->stops == 1; });
  EXPECT_EQ(endpoints_[0]->stops, 1);
  auto after = exchange(port, {{requestText("{}")}});
  EXPECT_EQ(await(after), refused);
}

TEST_F(MCPListenerTest, MakingTheListenerStartsNoThreadUntilARequestComes) {
  // The app makes its listener while the first window is built; threads started there
  // cost that window its time.
  const auto threads = [] {
    std::size_t count = 0;
    // Linux lists one entry here for each thread of the process, so the number of entries is the
    // number of threads.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
  };
  const std::size_t before = threads();
  MCPListener& listener = make(options());
  EXPECT_EQ(threads(), before);

  const std::uint16_t port = startAndWait(listener);
  auto client = exchange(port, {{requestText("{}", "X-Korvani-Token: tok\r\n")}});
  EXPECT_EQ(parseResponse(await(client)).status, 200) << "the checks' threads start with the first request";
}

TEST_F(MCPListenerTest, ServesTheRealMCPService) {
  MCPListenerOptions options = this->options();
  options.makeEndpoint = nullptr;  // the production server over the stub source
  MCPListener& listener = make(std::move(options));
  const std::uint16_t port = startAndWait(listener);

  auto initialize = exchange(
      port, {{requestText(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                          R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})")}});
  const Response reply = parseResponse(await(initialize));
  EXPECT_EQ(reply.status, 200);
  // The leading CRLF ties the match to the start of a header line, so the same text inside another
  // header's value does not count.
  EXPECT_NE(reply.head.find("\r\nConnection: close"), std::string::npos);
  EXPECT_NE(reply.head.find("\r\nContent-Length: " + std::to_string(reply.body.size())), std::string::npos);
  const auto result = json::Json::parse(reply.body);
  EXPECT_EQ(result["id"], 1);
  EXPECT_EQ(result["result"]["serverInfo"]["name"], "korvani");

  auto call = exchange(port, {{requestText(R"({"jsonrpc":"2.0","id":2,"method":"tools/call",)"
                                           R"("params":{"name":"get_setup_status","arguments":{}}})")}});
  const Response tool = parseResponse(await(call));
  EXPECT_EQ(tool.status, 200);
  EXPECT_EQ(json::Json::parse(tool.body)["id"], 2);
  // JSON escapes a line break inside a string, so a raw one could only come from laying the reply
  // out over several lines.
  EXPECT_EQ(tool.body.find('\n'), std::string::npos);

  // A message without an id asks for no reply, so the server answers 202 with an empty body that
  // still declares its length of 0.
  auto notification = exchange(port, {{requestText(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")}});
  const Response accepted = parseResponse(await(notification));
  EXPECT_EQ(accepted.status, 202);
  EXPECT_EQ(accepted.body, "");
  EXPECT_NE(accepted.head.find("\r\nContent-Length: 0\r\nContent-Type: application/json"), std::string::npos);

  // Carries the right token, so that missing credentials cannot be the reason for the refusal:
  // only the method is left.
  auto get = exchange(port, {{requestText("", "X-Korvani-Token: tok\r\n", "GET")}});
  EXPECT_EQ(parseResponse(await(get)).status, 405);
}

TEST_F(MCPListenerTest, RefusesRequestsWithoutTheRightToken) {
  MCPListener& listener = make(options());
  const std::uint16_t port = startAndWait(listener);
  // One valid header is enough, so a wrong X-Korvani-Token beside a right Bearer token passes.
  // Header names match in either case, but the word Bearer must be written exactly so. Each row
  // uses a connection of its own.
  const struct {
    std::string headers;
    int status;
  } cases[] = {
      {"", 401},
      {"X-Korvani-Token: wrong\r\n", 401},
      {"x-KORVANI-token: tok\r\n", 200},
      {"X-Korvani-Token: wrong\r\nAuthorization: Bearer tok\r\n", 200},
      {"Authorization: bearer tok\r\n", 401},
      {"X-Korvani-Token: tok\r\nX-Korvani-Token: stale\r\n", 401},  // the last line counts
  };
  std::size_t handed = 0;
  for (const auto& c : cases) {
    auto client = exchange(port, {{requestText("{}", c.headers)}});
    const std::string raw = await(client);
    EXPECT_EQ(parseResponse(raw).status, c.status) << c.headers;
    if (c.status == 401) {
      // Compared byte for byte, so the order of the headers is fixed too. The 74 is the length of
      // the sentence in the body and must change with it.
      EXPECT_EQ(raw, "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 74\r\n"
                     "Content-Type: application/json\r\n\r\n"
                     "Bad or missing credentials. Send X-Korvani-Token or Authorization: Bearer.");
    } else {
      ++handed;
    }
  }
  EXPECT_EQ(endpoints_[0]->requestCount(), handed) << "a refused request never reaches the server";
}

TEST_F(MCPListenerTest, MakesATokenWhenThereIsNoneAndRotatesIt) {
  // With no token in the environment and an empty keychain, the first check has to make one.
  envToken_.reset();
  MCPListener& listener = make(options());
  const std::uint16_t port = startAndWait(listener);
  // A second view of the same store, used to see what the listener has written there.
  MCPKeychain keychain(keychain_);

  auto first = exchange(port, {{requestText("{}", "")}});
  EXPECT_EQ(parseResponse(await(first)).status, 401);
  // Read only after the reply has arrived: the 401 comes from the very request that caused the
  // token to be made, and the token is already stored by then.
  const auto made = keychain.read(MCPToken::account);
  ASSERT_TRUE(made);
  auto withMade = exchange(port, {{requestText("{}", "Authorization: Bearer " + *made + "\r\n")}});
  EXPECT_EQ(parseResponse(await(withMade)).status, 200);

  listener.rotateToken();
  // Sent straight after the rotation, with no wait for it to settle, so the old token must be
  // refused from the next request on.
  auto stale = exchange(port, {{requestText("{}", "X-Korvani-Token: " + *made + "\r\n")}});
  EXPECT_EQ(parseResponse(await(stale)).status, 401);
  const auto rotated = keychain.read(MCPToken::account);
  ASSERT_TRUE(rotated);
  EXPECT_NE(rotated, made);
  auto fresh = exchange(port, {{requestText("{}", "X-Korvani-Token: " + *rotated + "\r\n")}});
  EXPECT_EQ(parseResponse(await(fresh)).status, 200);
}

// A keychain that fails for a moment (a D-Bus time-out, the keyring daemon restarting) is
// not "no token": any local process could otherwise replace the user's token by sending a
// request without one. Such a request is answered 503 and nothing is written; a failed
// "Replace token" keeps the old token in force.
TEST_F(MCPListenerTest, AKeychainThatFailsForAMomentNeverReplacesTheToken) {
  envToken_.reset();
  MCPKeychain(keychain_).write("kept-token", MCPToken::account);
  MCPListener& listener = make(options());
  const std::uint16_t port = startAndWait(listener);
  // Gives back the whole reply, since the body tells which failure was reported.
  const auto statusWith = [&](const std::string& headers) {
    auto client = exchange(port, {{requestText("{}", headers)}});
    return parseResponse(await(client));
  };
  // Taken after the test's own write, so any increase later on was made by the listener.
  const int writesBefore = keychain_->writes;

  using Kind = Keychain::Failure::Kind;
  // Pairs each switch of the keychain in memory with the failure it should be reported as. One
  // switch is on at a time and is turned off again before the next row.
  const std::vector<std::pair<std::atomic<bool>*, Kind>> failures = {{&keychain_->failReads, Kind::unavailable},
                                                                     {&keychain_->refuseReads, Kind::refused},
                                                                     {&keychain_->lockReads, Kind::locked},
                                                                     {&keychain_->absentReads, Kind::absent}};
  for (const auto& [failure, kind] : failures) {
    *failure = true;
    // No token, the right one and a wrong one must all get the same answer: while the keychain
    // cannot be read, the reply does not depend on what was sent.
    for (const char* headers : {"", "X-Korvani-Token: kept-token\r\n", "X-Korvani-Token: guess\r\n"}) {
      const Response reply = statusWith(headers);
      EXPECT_EQ(reply.status, 503) << headers;
      EXPECT_EQ(reply.body, MCPToken::unavailable(kind)) << headers;
    }
    *failure = false;
  }
  // Each cause has its own sentence, and a machine without a keyring is told how to give a token.
  EXPECT_NE(MCPToken::unavailable(Kind::locked), MCPToken::unavailable(Kind::unavailable));
  EXPECT_NE(MCPToken::unavailable(Kind::absent).find("KORVANI_MCP_TOKEN"), std::string::npos);
  EXPECT_NE(MCPToken::unavailable(Kind::locked).find("locked"), std::string::npos);
  EXPECT_EQ(keychain_->writes, writesBefore) << "a failed read writes nothing";
  EXPECT_EQ(MCPKeychain(keychain_).read(MCPToken::account), "kept-token");
  EXPECT_EQ(statusWith("X-Korvani-Token: kept-token\r\n").status, 200) << "the stored token is still the token";
  // Four failures with three requests each gave twelve replies of 503, and the single request
  // after them is the only one the server has seen.
  EXPECT_EQ(endpoints_[0]->requestCount(), 1u) << "no request reached the server while the token was unknown";

  keychain_->refuseWrites = true;
  listener.rotateToken();
  EXPECT_EQ(statusWith("X-Korvani-Token: kept-token\r\n").status, 200) << "a failed replacement keeps the old token";
  keychain_->refuseWrites = false;
  listener.rotateToken();
  // The same call now succeeds, which shows that the earlier failed replacement did not stop later
  // ones.
  EXPECT_EQ(statusWith("X-Korvani-Token: kept-token\r\n").status, 401);
  const auto replaced = MCPKeychain(keychain_).read(MCPToken::account);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(statusWith("X-Korvani-Token: " + *replaced + "\r\n").status, 200);
}

TEST_F(MCPListenerTest, ReportsATakenPortAndTriesAgainLater) {
  // Holds a port that the system picked, so the clash happens on any machine without relying on a
  // fixed number being free or taken.
  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress(QHostAddress::LocalHost), 0));
  const std::uint16_t port = squatter.serverPort();
  MCPListener& listener = make(options(), port);
  listener.start();
  ASSERT_TRUE(pumpUntil([&] { return listener.state() == MCPListener::State::portTaken(); }));
  EXPECT_EQ(listener.state().summary(), "Port 29981 is in use by something else. Korvani is not reachable.");

  squatter.close();
  // The same listener is started again: a taken port is no final state, and once it is free
  // another start() is enough. The comparison includes the port, so it must be the one first asked
  // for.
  listener.start();
  ASSERT_TRUE(pumpUntil([&] { return listener.state() == MCPListener::State::running(port); }));
}

TEST_F(MCPListenerTest, AServerThatFailsToStartShowsWhy) {
  startFailure_ = "the transport is busy";
  MCPListener& listener = make(options());
  listener.start();
  ASSERT_TRUE(pumpUntil([&] { return listener.state().kind() == MCPListener::State::Kind::failed; }));
  EXPECT_EQ(listener.state().summary(), "The MCP server did not start: the transport is busy");

  // The first endpoint keeps its own copy of the failure text, so clearing the field helps only a
  // new one. The second start therefore has to make a second server, which the count confirms.
  startFailure_.clear();
  startAndWait(listener);
  EXPECT_EQ(endpoints_.size(), 2u);
}

TEST_F(MCPListenerTest, StopRightAfterStartOpensNothing) {
  MCPListener& listener = make(options());
  listener.start();
  // Follows the start with no event served in between. The pause after it gives a start-up still
  // under way the time to open something, if it were going to.
  listener.stop();
  pumpFor(100ms);
  EXPECT_EQ(listener.state(), MCPListener::State::stopped());
  ASSERT_EQ(endpoints_.size(), 1u);
  EXPECT_EQ(endpoints_[0]->starts, 0) << "the start-up gave up before starting its server";
}

TEST_F(MCPListenerTest, DoesNotStartWhileTheAppQuits) {
  MCPListenerOptions options = this->options();
  options.admitsWork = [] { return false; };
  MCPListener& listener = make(std::move(options));
  listener.start();
  pumpFor(50ms);
  // The refusal comes before the factory is called, so no server is even made.
  EXPECT_TRUE(endpoints_.empty());
  EXPECT_EQ(listener.state(), MCPListener::State::stopped());
}

// ---------------------------------------------------------------------------------------
// Connections and requests on the wire

TEST_F(MCPListenerTest, OneRequestPerConnectionWhateverArrivesHow) {
  MCPListener& listener = make(options());
  const std::uint16_t port = startAndWait(listener);
  const std::string request = requestText(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  const std::string okBody = R"({"ok":true})";

  std::vector<std::string> pieces;
  // Seven bytes at a time cut names, line ends and the body at arbitrary places. The request has
  // 153 bytes, which gives 21 full pieces and a last one of 6.
  for (std::size_t at = 0; at < request.size(); at += 7) pieces.push_back(request.substr(at, 7));
  // The rows that expect no answer end the sending side, so the server learns at once that nothing
  // more will come. Forty bytes of the request stop three letters into its Content-Type line. A
  // head with bare LF never reaches the blank line that would end it.
  const struct {
    const char* what;
    ClientPlan plan;
    bool answered;
  } cases[] = {
      {"in one piece", {{request}}, true},
      {"in many small pieces", {pieces, 5ms}, true},
      {"two requests on one connection", {{request + request}}, true},
      {"a second request sent after a pause", {{request, request}, 100ms}, true},
      {"asking for keep-alive", {{requestText("{}", "X-Korvani-Token: tok\r\nConnection: keep-alive\r\n")}}, true},
      {"half a request, then the client closes", {{request.substr(0, 40)}, 20ms, true}, false},
      {"a head that ends lines with LF alone", {{"POST / HTTP/1.1\nContent-Length: 0\n\n"}, 20ms, true}, false},
  };
  for (const auto& c : cases) {
    const std::size_t before = endpoints_[0]->requestCount();
    auto client = exchange(port, c.plan);
    const std::string raw = await(client);  // returns only once the server closed the connection
    if (c.answered) {
      const Response reply = parseResponse(raw);
      EXPECT_EQ(reply.status, 200) << c.what;
      EXPECT_EQ(reply.body, okBody) << c.what << ": exactly one answer";
      // Exactly one more, even where two requests were sent: the second must not reach the server
      // either.
      EXPECT_EQ(endpoints_[0]->requestCount(), before + 1) << c.what;
    } else {
      EXPECT_EQ(raw, "") << c.what;
      EXPECT_EQ(endpoints_[0]->requestCount(), before) << c.what;
    }
  }
  // front() is the oldest recorded request, the one from the first row. Its header is looked up in
  // lower case, as the names are stored that way whatever the client wrote.
  const auto last = endpoints_[0]->requests().front();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.headers.at("x-korvani-token"), "tok");
  EXPECT_EQ(last.body, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
}

TEST_F(MCPListenerTest, OversizedAndStalledRequestsAreCut) {
  MCPListenerOptions options = this->options();
  options.limits.framing.bodyBytes = 1024;
  // The time allowed for a request to arrive completely. It is kept short so that the stalled
  // client below does not hold up the test.
  options.limits.whole = 200ms;
  MCPListener& listener = make(std::move(options));
  const std::uint16_t port = startAndWait(listener);

  // The two bodies lie on either side of the 1024-byte limit: 4096 is refused and 512 passes.
  auto large = exchange(port, {{requestText(std::string(4096, 'x'))}});
  const Response reply = parseResponse(await(large));
  EXPECT_EQ(reply.status, 413);
  EXPECT_NE(reply.head.find("\r\nConnection: close"), std::string::npos);

  auto fits = exchange(port, {{requestText(std::string(512, 'x'))}});
  EXPECT_EQ(parseResponse(await(fits)).status, 200);

  const auto began = std::chrono::steady_clock::now();
  // Promises ten bytes, sends three and leaves its sending side open, so only the listener's time
  // limit can end the connection.
  auto stalled = exchange(port, {{"POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"}});
  EXPECT_EQ(await(stalled), "");
  // Needed beside the empty reply, because the client's own 10 s time-out would give an empty
  // string as well. Ending within 5 s shows that the server closed it.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(endpoints_[0]->requestCount(), 1u);
}

// A client that sends its request and then ends its sending side (as `nc -N` does) is
// still answered; one that ends it before the request is complete is not.
TEST_F(MCPListenerTest, AHalfClosedClientStillGetsItsAnswer) {
  MCPListener& listener = make(options());
  const std::uint16_t port = startAndWait(listener);
  auto halfClosed = exchange(port, {{requestText("{}")}, 20ms, true});
  const Response reply = parseResponse(await(halfClosed));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true})");

  holdAnswers_ = true;
  // The server already exists and copied its switch when it was made, so the fixture's field alone
  // would not make it hold this answer.
  endpoints_[0]->hold = true;
  auto whileHeld = exchange(port, {{requestText("{}")}, 20ms, true});
  // The request must be inside the server before the release. Released earlier, the server would
  // no longer hold answers and the request would get its reply without any waiting.
  ASSERT_TRUE(pumpUntil([&] { return listener.connectedClients() == 1; }));
  endpoints_[0]->release();
  EXPECT_EQ(parseResponse(await(whileHeld)).status, 200) << "answered after the peer half-closed and waited";
}

// A web page of another site that reaches the loopback port through DNS rebinding, token
// or not, is refused before the token is even read; programs on this computer are served. A
// head with two Host or Origin lines, where a foreign one may hide behind a loopback one,
// or with no Host line is refused as malformed.
TEST_F(MCPListenerTest, RefusesRequestsNamingAnotherSiteOrTwoOrNoHosts) {
  envToken_.reset();  // a check would read the keychain: none may
  // Makes reaching the token check visible: a request that gets that far ends in 503, so 403 or
  // 400 shows that it was turned away earlier.
  keychain_->failReads = true;
  MCPListener& listener = make(options());
  const std::uint16_t port = startAndWait(listener);
  const std::string portText = std::to_string(port);
  // A right port does not excuse a foreign host, and a loopback Host does not excuse a foreign
  // Origin. Two Host lines are refused even when they agree, and they count as two although one is
  // written in lower case.
  const struct {
    std::string lines;
    int status;
  } cases[] = {
      {"Host: evil.example\r\nOrigin: http://evil.example\r\n", 403},
      {"Host: evil.example:" + portText + "\r\n", 403},
      {"Host: 127.0.0.1:" + portText + "\r\nOrigin: http://evil.example\r\n", 403},
      {"Host: evil.example\r\nHost: 127.0.0.1:" + portText + "\r\n", 400},
      {"Host: 127.0.0.1:" + portText + "\r\nhost: 127.0.0.1:" + portText + "\r\n", 400},
      {"Host: 127.0.0.1\r\nOrigin: http://evil.example\r\nOrigin: http://localhost\r\n", 400},
      {"", 400},
      {"Origin: http://localhost:6274\r\n", 400},
      {"Host: localhost:" + portText + "\r\n", 503},  // admitted: on to the token's read
  };
  for (const auto& c : cases) {
    // Put together by hand because requestText always adds a Host line of its own.
    auto client = exchange(port, {{"POST /mcp HTTP/1.1\r\n" + c.lines +
                                   "X-Korvani-Token: tok\r\nContent-Length: 2\r\n\r\n{}"}});
    const Response reply = parseResponse(await(client));
    EXPECT_EQ(reply.status, c.status) << c.lines;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, LoopbackOrigin::refusal());
    }
    if (c.status == 400) {
      EXPECT_EQ(reply.body, LoopbackOrigin::malformedRefusal());
    }
  }
  keychain_->failReads = false;
  MCPKeychain(keychain_).write("tok", MCPToken::account);
  // The page's origin may name the IPv6 loopback address and a port other than the listener's, as
  // a local development page would.
  auto served = exchange(port, {{requestText("{}", "Origin: http://[::1]:5173\r\nX-Korvani-Token: tok\r\n")}});
  EXPECT_EQ(parseResponse(await(served)).status, 200);
  EXPECT_EQ(endpoints_[0]->requestCount(), 1u) << "a refused request never reaches the server";
}

// Each hostile input found by probing: the listener refuses it at once or closes it, holds
// no more than its caps, and keeps answering everyone else meanwhile.
TEST_F(MCPListenerTest, HostileClientsAreCutAndOthersStillAnswered) {
  MCPListenerOptions options = this->options();
  options.limits.totalBytes = 256 * 1024;
  // How long a connection may stay without a new byte. It ends the half-sent bodies below, so the
  // test need not wait for a longer limit.
  options.limits.idle = 1s;
  MCPListener& listener = make(std::move(options));
  const std::uint16_t port = startAndWait(listener);
  const auto ping = [&] {
    auto client = exchange(port, {{requestText(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")}});
    return parseResponse(await(client)).status;
  };

  // A head of 6 MB: refused with 431 once it passes 64 KiB, not parsed again and again.
  auto hugeHead = exchange(port, {{"POST /mcp HTTP/1.1\r\nX-Filler: " + std::string(6 * 1024 * 1024, 'h')}});
  // A declared length of 10^12: refused with 413 at once, not held for a minute.
  const auto began = std::chrono::steady_clock::now();
  // Sends no body at all, so the refusal can rest on the declared length alone.
  auto endless = exchange(port, {{"POST /mcp HTTP/1.1\r\nContent-Length: 1000000000000\r\n\r\n"}});
  EXPECT_EQ(parseResponse(await(endless)).status, 413);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(parseResponse(await(hugeHead)).status, 431);
  EXPECT_EQ(ping(), 200);

  // Half-sent bodies from many connections: past the total the listener buffers, a
  // connection is refused with 503 instead of held.
  const std::string declared = "POST /mcp HTTP/1.1\r\nX-Korvani-Token: tok\r\nContent-Length: 1000000\r\n\r\n";
  std::vector<std::future<std::string>> halfSent;
  // Six bodies of 100 KiB make 600 KiB against a total of 256 KiB. Two fit with 200 KiB, and a
  // third complete one would make 300 KiB, so most of them cannot be held.
  for (int i = 0; i < 6; ++i) halfSent.push_back(exchange(port, {{declared + std::string(100 * 1024, 'x')}}));
  // Long enough for the bodies to arrive, yet below the idle limit of 1 s, so some are still being
  // held when the ping is sent. A change to either time must keep that order.
  pumpFor(300ms);
  EXPECT_EQ(ping(), 200) << "answered while the half-sent bodies are held";

  // Counts the two permitted endings. A client that could not connect returns the marker text,
  // which has no status and is not empty, so it falls into neither count and the sum of 6 below
  // fails.
  int refused = 0, closedIdle = 0;
  for (auto& client : halfSent) {
    const std::string raw = await(client);  // the idle ones end after 1 s without a byte
    if (parseResponse(raw).status == 503) ++refused;
    if (raw.empty()) ++closedIdle;
  }
  EXPECT_GE(refused, 3) << "at most 256 KiB are held for unfinished requests";
  EXPECT_EQ(refused + closedIdle, 6);
  EXPECT_EQ(endpoints_[0]->requestCount(), 2u) << "only the two pings reached the server";
}

// Nesting without end used to end the app; the real service refuses it and stays up.
TEST_F(MCPListenerTest, TheRealServiceRefusesDeepNestingAndStaysUp) {
  MCPListenerOptions options = this->options();
  options.makeEndpoint = nullptr;
  MCPListener& listener = make(std::move(options));
  const std::uint16_t port = startAndWait(listener);
  // Opens 60000 arrays inside one another and closes them all, so the JSON is well formed and only
  // its depth can be the objection.
  const std::string nested = std::string(60000, '[') + std::string(60000, ']');
  auto deep = exchange(port, {{requestText(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                                           R"("list_matches","arguments":{"places":)" + nested + "}}}")}});
  const Response refused = parseResponse(await(deep));
  EXPECT_EQ(refused.status, 400);
  // JSON-RPC's code for an invalid request, sent in a proper error object and not by just dropping
  // the connection.
  EXPECT_EQ(json::Json::parse(refused.body)["error"]["code"], -32600);
  // Goes to the same listener over a new connection, so it shows that the process and its server
  // survived the call before.
  auto ping = exchange(port, {{requestText(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")}});
  EXPECT_EQ(parseResponse(await(ping)).body, R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

TEST_F(MCPListenerTest, CountsRequestsInsideTheServer) {
  // Set before the start, since the endpoint copies the switch when it is made.
  holdAnswers_ = true;
  MCPListener& listener = make(options());
  const std::uint16_t port = startAndWait(listener);
  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(exchange(port, {{requestText("{}")}}));
  // Waits until all three are inside together. With answers given at once, the count could rise
  // and fall unseen between two looks.
  ASSERT_TRUE(pumpUntil([&] { return listener.connectedClients() == 3; }));

  endpoints_[0]->release();
  for (auto& client : clients) EXPECT_EQ(parseResponse(await(client)).status, 200);
  EXPECT_EQ(listener.connectedClients(), 0);
}

// The GUI thread only learns how many requests are inside: a check and an answer never
// wait for it, so a window busy drawing or saving holds up no client.
TEST_F(MCPListenerTest, ClientsAreAnsweredWhileTheGUIThreadIsBusy) {
  MCPListenerOptions options = this->options();
  options.makeEndpoint = nullptr;  // the production server over the stub source
  MCPListener& listener = make(std::move(options));
  const std::uint16_t port = startAndWait(listener);

  auto list = exchange(port, {{requestText(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")}});
  auto wrongToken = exchange(port, {{requestText("{}", "X-Korvani-Token: nope\r\n")}});
  // The GUI thread stays blocked here, serving no event, until both have their answer.
  ASSERT_EQ(list.wait_for(5s), std::future_status::ready) << "the answer waited for the GUI thread";
  ASSERT_EQ(wrongToken.wait_for(5s), std::future_status::ready);
  // Uses get() directly, because await would serve events and so let the listener lean on the very
  // thread this test keeps busy.
  const Response answer = parseResponse(list.get());
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("\"list_matches\""), std::string::npos);
  EXPECT_EQ(parseResponse(wrongToken.get()).status, 401);
  EXPECT_EQ(listener.connectedClients(), 0);
}

TEST_F(MCPListenerTest, AStartAfterAStopWaitsForTheOldRequests) {
  holdAnswers_ = true;
  MCPListener& listener = make(options());
  const std::uint16_t port = startAndWait(listener);
  auto inFlight = exchange(port, {{requestText("{}")}});
  ASSERT_TRUE(pumpUntil([&] { return listener.connectedClients() == 1; }));

  listener.stop();
  // The old server still holds a request here. The new server is made, but it is started only when
  // that request has left the old one, so two never serve at the same time.
  listener.start();
  pumpFor(100ms);
  ASSERT_EQ(endpoints_.size(), 2u);
  EXPECT_EQ(endpoints_[0]->stops, 1);
  EXPECT_EQ(endpoints_[1]->starts, 0) << "the new server waits for the old request";
  EXPECT_EQ(listener.state(), MCPListener::State::stopped());
  auto meanwhile = exchange(port, {{requestText("{}")}});
  EXPECT_EQ(await(meanwhile), refused) << "no socket while starting, so never a 'starting' answer";

  endpoints_[0]->release();
  // An empty string and not the refused marker: this client was connected, and its connection was
  // closed by the stop before the answer came.
  EXPECT_EQ(await(inFlight), "") << "the stopped connection gets nothing";
  ASSERT_TRUE(pumpUntil([&] { return listener.state().kind() == MCPListener::State::Kind::running; }));
  EXPECT_EQ(endpoints_[1]->starts, 1);
  EXPECT_EQ(listener.connectedClients(), 0);
}

TEST_F(MCPListenerTest, ShutdownWaitsForRequestsAndTheDataSourceDrain) {
  holdAnswers_ = true;
  std::function<void()> drained;
  MCPListenerOptions options = this->options();
  // Stores the listener's callback instead of calling it, so the test decides when the data source
  // has finished draining and can look at the state in between.
  options.drainRequests = [&](std::function<void()> done) { drained = std::move(done); };
  MCPListener& listener = make(std::move(options));
  const std::uint16_t port = startAndWait(listener);
  auto inFlight = exchange(port, {{requestText("{}")}});
  ASSERT_TRUE(pumpUntil([&] { return listener.connectedClients() == 1; }));

  int finished = 0;
  listener.shutdown([&] { ++finished; });
  EXPECT_TRUE(listener.permanentlyClosed());
  pumpFor(50ms);
  // The callback must wait for two things in order: first the held request, then the drain. The
  // checks below take these stages one by one.
  EXPECT_EQ(finished, 0);
  EXPECT_FALSE(drained) << "the drain comes after the request in flight";

  endpoints_[0]->release();
  ASSERT_TRUE(pumpUntil([&] { return bool(drained); }));
  EXPECT_EQ(finished, 0);
  drained();
  ASSERT_TRUE(pumpUntil([&] { return finished == 1; }));
  // Only lets the client's thread end. What it received is not part of this test.
  await(inFlight);

  listener.shutdown([&] { ++finished; });  // only waits again
  // No event is served in between, so once everything has closed a further shutdown calls back
  // directly.
  EXPECT_EQ(finished, 2);
  listener.start();
  pumpFor(50ms);
  // A shutdown is final, unlike a stop: the later start makes no second server and the state stays
  // stopped.
  EXPECT_EQ(endpoints_.size(), 1u);
  EXPECT_EQ(listener.state(), MCPListener::State::stopped());
}

TEST_F(MCPListenerTest, ShutdownCanBeAwaited) {
  MCPListener& listener = make(options());
  startAndWait(listener);
  // Runs the event loop until the task is done, so the shutdown can use this thread while the test
  // waits for it.
  QCoro::waitFor(listener.shutdown());
  EXPECT_TRUE(listener.permanentlyClosed());
  EXPECT_EQ(endpoints_[0]->stops, 1);
}

// ---------------------------------------------------------------------------------------
// The token in the keychain

// The real Secret Service of the test session under a service name of this test's own, so
// tests running at the same time never rotate each other's token.
class RenamedKeychain final : public Keychain {
 public:
  RenamedKeychain(std::shared_ptr<Keychain> inner, std::string service)
      : inner_(std::move(inner)), service_(std::move(service)) {}
  // The caller's service name is left unnamed and ignored. Every method puts service_ in its
  // place, so the wrapped keychain never sees the application's usual name.
  std::optional<std::string> readGenericPassword(std::string_view, std::string_view account) override {
    return inner_->readGenericPassword(service_, account);
  }
  void writeGenericPassword(std::string_view, std::string_view account, std::string_view secret) override {
    inner_->writeGenericPassword(service_, account, secret);
  }
  void deleteGenericPassword(std::string_view, std::string_view account) override {
    inner_->deleteGenericPassword(service_, account);
  }
  std::unique_ptr<Read> beginRead(std::string_view, std::string_view account) override {
    return inner_->beginRead(service_, account);
  }

 private:
  std::shared_ptr<Keychain> inner_;
  std::string service_;
};

// A keychain that tells reads begun ahead (and where their answers were taken) from
// plain reads.
class AheadKeychain final : public Keychain {
 public:
  std::atomic<int> plainReads{0};
  std::atomic<int> begun{0};
  std::atomic<int> answered{0};
  // Counts answers taken on a thread other than the one that began the read, which is how the test
  // sees that the read was under way before the hand-over.
  std::atomic<int> begunOffTheAnsweringThread{0};
  MemoryKeychain items;

  std::optional<std::string> readGenericPassword(std::string_view service, std::string_view account) override {
    ++plainReads;
    return items.readGenericPassword(service, account);
  }
  void writeGenericPassword(std::string_view service, std::string_view account, std::string_view secret) override {
    items.writeGenericPassword(service, account, secret);
  }
  void deleteGenericPassword(std::string_view service, std::string_view account) override {
    items.deleteGenericPassword(service, account);
  }
  std::unique_ptr<Read> beginRead(std::string_view service, std::string_view account) override {
    ++begun;
    // Remembers the value and the thread at the moment of beginning. It refers back to the
    // keychain for its counters, so the keychain must outlive every read begun on it.
    class Begun final : public Read {
     public:
      Begun(AheadKeychain& owner, std::optional<std::string> value)
          : owner_(owner), value_(std::move(value)), thread_(std::this_thread::get_id()) {}
      std::optional<std::string> result() override {
        ++owner_.answered;
        if (std::this_thread::get_id() != thread_) ++owner_.begunOffTheAnsweringThread;
        return value_;
      }

     private:
      AheadKeychain& owner_;
      std::optional<std::string> value_;
      std::thread::id thread_;
    };
    // What the keychain holds when the read begins.
    return std::make_unique<Begun>(*this, items.readGenericPassword(service, account));
  }
};

// A keychain whose reads wait until the test lets them go, counting them.
class GatedKeychain final : public Keychain {
 public:
  MemoryKeychain items;

  std::optional<std::string> readGenericPassword(std::string_view service, std::string_view account) override {
    {
      std::unique_lock lock(mutex_);
      // Counted on entry, before the wait, so a read held at the gate already shows in reads() and
      // running().
      ++reads_;
      // Raises the running count and keeps the highest value it has reached, all under the lock,
      // so a short peak is not missed.
      mostAtOnce_ = std::max(mostAtOnce_, ++running_);
      // The wait gives up the lock, so further reads can enter and be counted. The gate never
      // closes again, and reads after open() pass straight through.
      open_.wait(lock, [&] { return opened_; });
      --running_;
    }
    // Done outside the lock, so reads that have been let go do not queue behind one another here.
    return items.readGenericPassword(service, account);
  }
  void open() {
    std::lock_guard lock(mutex_);
    opened_ = true;
    open_.notify_all();
  }
  int running() {
    std::lock_guard lock(mutex_);
    return running_;
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  int mostAtOnce() {
    std::lock_guard lock(mutex_);
    return mostAtOnce_;
  }
  // Writes and deletions do not wait at the gate, so a test can store its token before opening it.
  void writeGenericPassword(std::string_view service, std::string_view account, std::string_view secret) override {
    items.writeGenericPassword(service, account, secret);
  }
  void deleteGenericPassword(std::string_view service, std::string_view account) override {
    items.deleteGenericPassword(service, account);
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  bool opened_ = false;
  int reads_ = 0, running_ = 0, mostAtOnce_ = 0;
};

// Runs the listener against the session's real Secret Service. The listener and the test each have
// a keychain object of their own, so a change has to travel through the service to be seen on the
// other side.
class MCPListenerKeychainTest : public MCPListenerTest {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The process's id too: a run of the whole program goes on beside each test's own process.
    service_ = "com.quillbastion.korvani.listener-tests." + test + "." + std::to_string(::getpid());
    keychain_ = std::make_shared<RenamedKeychain>(std::make_shared<platform::SecretServiceKeychain>(), service_);
    // What another program sees: a keychain object of its own.
    outside_ = std::make_shared<RenamedKeychain>(std::make_shared<platform::SecretServiceKeychain>(), service_);
    try {
      // Removes an item that an earlier run may have left, and also finds out whether a service
      // answers. A fatal failure here skips the test's body, but TearDown still runs.
      outside_->deleteGenericPassword(service_, MCPToken::account);
    } catch (const Keychain::Failure& failure) {
      FAIL() << "No Secret Service answers on this session bus (run the tests through ./scripts/test.sh, which "
                "starts one): "
             << failure.what();
    }
  }
  void TearDown() override {
    // The listeners go first, since a request still being checked could store a new token after
    // the item had been deleted. A failing deletion is ignored, so it does not add to a failure
    // from the set-up.
    MCPListenerTest::TearDown();
    try {
      outside_->deleteGenericPassword(service_, MCPToken::account);
    } catch (const Keychain::Failure&) {
    }
  }

  MCPListenerOptions keychainOptions() {
    MCPListenerOptions options = this->options();
    // The base fixture's options use its own keychain in memory, so the token is replaced here
    // with one that reads the Secret Service and nothing else.
    options.token = std::make_shared<MCPToken>(std::make_shared<MCPKeychain>(keychain_),
                                               [] { return std::optional<std::string>(); });
    return options;
  }

  int statusWith(std::uint16_t port, const std::string& token) {
    auto client = exchange(port, {{requestText("{}", "X-Korvani-Token: " + token + "\r\n")}});
    return parseResponse(await(client)).status;
  }

  std::string stored() {
    const auto token = outside_->readGenericPassword(service_, MCPToken::account);
    EXPECT_TRUE(token) << "the keychain holds a token";
    // An absent token has already failed the expectation. The empty string only lets the test run
    // on without reading an empty optional.
    return token.value_or("");
  }

  // Stores `token` as `secret-tool store` does from a shell: another process, another
  // connection to the Secret Service, the item's own attributes.
  void storeFromShell(const std::string& token) {
    // Single quotes are enough for the shell, because the service name is made of a fixed prefix,
    // a test's identifier and a process number.
    const std::string command = "secret-tool store --label='Korvani MCP token' service '" + service_ +
                                "' account '" + std::string(MCPToken::account) + "'";
    FILE* pipe = ::popen(command.c_str(), "w");
    ASSERT_NE(pipe, nullptr) << "secret-tool could not be started: install the package libsecret-tools.";
    // The secret goes in through standard input and fputs adds no line end, so the stored token is
    // exactly the given text.
    std::fputs(token.c_str(), pipe);
    // pclose waits for the program to end, so the item is in the keychain before the next request
    // is sent.
    ASSERT_EQ(::pclose(pipe), 0) << "secret-tool store failed: is libsecret-tools installed?";
  }

  std::string service_;
  // Hides the base fixture's field of the same name but of another type. Methods of the base class
  // still use their own.
  std::shared_ptr<Keychain> keychain_;
  std::shared_ptr<Keychain> outside_;
};

TEST_F(MCPListenerKeychainTest, ReplaceTokenTakesEffectWithTheNextRequest) {
  MCPListener& listener = make(keychainOptions());
  const std::uint16_t port = startAndWait(listener);

  EXPECT_EQ(statusWith(port, "none yet"), 401);  // makes and stores the first token
  std::string token = stored();
  for (int rotation = 0; rotation < 4; ++rotation) {
    // Several requests first, so the check has read the item before and may remember it.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(statusWith(port, token), 200) << "rotation " << rotation;
    listener.rotateToken();
    EXPECT_EQ(statusWith(port, token), 401) << "the replaced token is refused at once, rotation " << rotation;
    const std::string replaced = stored();
    EXPECT_NE(replaced, token);
    EXPECT_EQ(statusWith(port, replaced), 200) << "rotation " << rotation;
    token = replaced;
  }
}

TEST_F(MCPListenerKeychainTest, ATokenStoredBySecretToolFromAShellTakesEffectWithTheNextRequest) {
  MCPListener& listener = make(keychainOptions());
  const std::uint16_t port = startAndWait(listener);
  std::string token = "shell-token-0";
  storeFromShell(token);
  for (int rotation = 1; rotation <= 5; ++rotation) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(statusWith(port, token), 200) << "rotation " << rotation;
    const std::string next = "shell-token-" + std::to_string(rotation);
    // Uses the same attributes as before, so the existing item is replaced and no second one is
    // added beside it.
    storeFromShell(next);
    EXPECT_EQ(statusWith(port, token), 401) << "the old token is refused at once, rotation " << rotation;
    EXPECT_EQ(statusWith(port, next), 200) << "rotation " << rotation;
    token = next;
  }
  // Removed from the shell too: no token is left to accept the old one.
  outside_->deleteGenericPassword(service_, MCPToken::account);
  EXPECT_EQ(statusWith(port, token), 401);
}

// A lone request's token read is begun as soon as the request has come, on the sockets'
// thread, so the keychain's round trip overlaps the hand-over to a worker; its answer then
// decides, the same as a read made by the worker would.
TEST_F(MCPListenerTest, ALoneRequestsTokenReadBeginsBeforeAWorkerTakesIt) {
  auto keychain = std::make_shared<AheadKeychain>();
  MCPKeychain(keychain).write("ahead-token", MCPToken::account);
  const std::uint16_t port = startWithTokenIn(keychain);

  // Sent one after another, each waiting for the reply before it, so every request is alone when
  // it arrives. Right, wrong and empty tokens must all begin a read.
  const struct {
    const char* token;
    int status;
  } requests[] = {{"ahead-token", 200}, {"wrong", 401}, {"ahead-token", 200}, {"", 401}};
  for (const auto& request : requests) {
    auto client = exchange(port, {{requestText("{}", std::string("X-Korvani-Token: ") + request.token + "\r\n")}});
    EXPECT_EQ(parseResponse(await(client)).status, request.status) << request.token;
  }
  EXPECT_EQ(keychain->begun, 4);
  EXPECT_EQ(keychain->answered, 4);
  EXPECT_EQ(keychain->begunOffTheAnsweringThread, 4) << "each read began before a worker took its request";
  // Together with the four begun reads this shows that the worker used the answer already on its
  // way and did not ask the keychain a second time.
  EXPECT_EQ(keychain->plainReads, 0);
}

// Sixteen requests at once while the keychain holds every read: eight reads run side by side,
// and the other eight checks, none queued behind another, wait to share the one read that
// starts next. One read per request would cost sixteen round trips; one at a time would keep
// every request waiting behind those before it.
TEST_F(MCPListenerTest, ConcurrentChecksOverlapAndShareKeychainReadsInsteadOfQueueingOneEach) {
  auto gated = std::make_shared<GatedKeychain>();
  MCPKeychain(gated).write("gated-token", MCPToken::account);
  MCPListenerOptions options = this->options();
  // The test keeps its own hold on the token object, because the number of waiting checks can only
  // be read from there.
  const auto token = std::make_shared<MCPToken>(std::make_shared<MCPKeychain>(gated),
                                                [] { return std::optional<std::string>(); });
  options.token = token;
  const std::uint16_t port = startAndWait(make(std::move(options)));

  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(exchange(port, {{requestText("{}", "X-Korvani-Token: gated-token\r\n")}}));
  }
  // Opening the gate any earlier could let some reads finish before all sixteen checks had
  // arrived, and the counts below would then vary from run to run.
  ASSERT_TRUE(pumpUntil([&] { return gated->running() == 8 && token->waitingLookups() == 8; }, 20s))
      << gated->running() << " reads run and " << token->waitingLookups() << " checks wait for one";
  gated->open();
  for (auto& client : clients) EXPECT_EQ(parseResponse(await(client)).status, 200);
  // Eight reads held at the gate and one shared by the eight waiting checks make nine.
  EXPECT_EQ(gated->reads(), 9) << "the eight that waited did not share one read";
  EXPECT_EQ(gated->mostAtOnce(), 8);
}

}  // namespace
}  // namespace korvani
