#include "Support/MemoryKeychain.h"
#include "Korvani/Services/MCP/MCPHttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>
#include <map>
#include <stdexcept>

using korvani::testing::MemoryKeychain;

namespace korvani {
namespace {

using namespace std::string_literals;

// A request as framed from one line per header.
HTTPWire::Parsed request(std::map<std::string, std::string> headers) {
  HTTPWire::Parsed parsed{"POST", std::move(headers), {}};
  parsed.hostLines = parsed.headers.count("host");
  parsed.originLines = parsed.headers.count("origin");
  return parsed;
}

// ---------------------------------------------------------------------------------------
// Framing

TEST(HTTPWireTests, FramesMethodHeadersAndBodyByTheDeclaredLength) {
  const auto parsed = HTTPWire::parse(
      "POST /anything HTTP/1.0\r\nContent-Length : 5\r\nX-KORVANI-TOKEN:  abc \t\r\nno colon here\r\n"
      "X-Twice: one\r\nx-twice: two\r\n\r\nhello and more");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->method, "POST");
  EXPECT_EQ(parsed->headers, (std::map<std::string, std::string>{
                                 {"content-length", "5"}, {"x-korvani-token", "abc"}, {"x-twice", "two"}}));
  EXPECT_EQ(parsed->body, "hello");  // bytes beyond the length (a second request) are dropped
}

TEST(HTTPWireTests, IsIncompleteUntilHeadAndBodyHaveArrived) {
  EXPECT_FALSE(HTTPWire::parse(""));
  EXPECT_FALSE(HTTPWire::parse("POST / HTTP/1.1\r\nContent-Length: 2\r\n"));
  EXPECT_FALSE(HTTPWire::parse("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nx"));
  EXPECT_TRUE(HTTPWire::parse("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nxy"));
  // A bare line feed never ends a line, so such a head is never complete.
  EXPECT_FALSE(HTTPWire::parse("POST / HTTP/1.1\nContent-Length: 0\n\n"));
}

TEST(HTTPWireTests, UnusableLengthsGiveNoBody) {
  const struct {
    const char* length;
    bool hasBody;
  } cases[] = {{"abc", false}, {"-3", false}, {"0", false}, {"", false}, {"3 ", true},  // trimmed first
               {"+3", true},   {"3x", false}, {"99999999999999999999", false}};
  for (const auto& c : cases) {
    const auto parsed = HTTPWire::parse(std::string("POST / HTTP/1.1\r\nContent-Length: ") + c.length + "\r\n\r\nabc");
    ASSERT_TRUE(parsed) << c.length;
    EXPECT_EQ(parsed->body.has_value(), c.hasBody) << c.length;
    if (c.hasBody) {
      EXPECT_EQ(*parsed->body, "abc");
    }
  }
  const auto noLength = HTTPWire::parse("GET / HTTP/1.1\r\n\r\ntrailing");
  ASSERT_TRUE(noLength);
  EXPECT_FALSE(noLength->body);
}

TEST(HTTPWireTests, OddRequestLinesAndInvalidUTF8) {
  EXPECT_EQ(HTTPWire::parse("\r\n\r\n")->method, "");
  EXPECT_EQ(HTTPWire::parse(" POST / HTTP/1.1\r\n\r\n")->method, "");
  EXPECT_EQ(HTTPWire::parse("DELETE\r\n\r\n")->method, "DELETE");
  EXPECT_EQ(HTTPWire::parse("post / HTTP/1.1\r\n\r\n")->method, "post");

  const auto parsed = HTTPWire::parse("POST / HTTP/1.1\r\nX-A: \xff\xfe!\r\nContent-Length: 2\r\n\r\n\xff\xfe");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->headers.at("x-a"), "\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(parsed->body, "\xff\xfe");  // the body is never decoded
}

TEST(HTTPWireTests, WritesTheResponseWithSortedHeaders) {
  EXPECT_EQ(HTTPWire::response(200, {}, "{}"),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\nContent-Type: application/json\r\n\r\n{}");
  EXPECT_EQ(HTTPWire::response(202, {{"Connection", "keep-alive"}, {"Content-Length", "99"}}, ""),
            "HTTP/1.1 202 Accepted\r\nConnection: close\r\nContent-Length: 0\r\nContent-Type: application/json\r\n\r\n");
  // Names are matched exactly: a lower-case content-type is kept beside the default one.
  EXPECT_EQ(HTTPWire::response(418, {{"content-type", "text/plain"}, {"Allow", "POST"}}, "x"),
            "HTTP/1.1 418 Status\r\nAllow: POST\r\nConnection: close\r\nContent-Length: 1\r\n"
            "Content-Type: application/json\r\ncontent-type: text/plain\r\n\r\nx");
  EXPECT_EQ(HTTPWire::response(405, {{"Content-Type", "text/plain"}}, ""),
            "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\nContent-Length: 0\r\nContent-Type: text/plain\r\n\r\n");
}

TEST(HTTPWireTests, ReasonPhrases) {
  const std::map<int, std::string> expected{{200, "OK"},        {202, "Accepted"},           {400, "Bad Request"},
                                            {401, "Unauthorized"}, {404, "Not Found"},     {405, "Method Not Allowed"},
                                            {503, "Service Unavailable"}, {500, "Status"}, {418, "Status"}};
  for (const auto& [status, phrase] : expected) EXPECT_EQ(HTTPWire::reason(status), phrase) << status;
}

// ---------------------------------------------------------------------------------------
// The token check

TEST(MCPTokenTests, AuthorisesTheCustomHeaderOrTheAuthorizationValue) {
  const std::string token = "s3cret";
  const struct {
    std::map<std::string, std::string> headers;
    bool authorised;
  } cases[] = {
      {{}, false},
      {{{"x-korvani-token", "s3cret"}}, true},
      {{{"x-korvani-token", "s3cret "}}, false},  // the custom header is compared exactly
      {{{"x-korvani-token", "wrong"}, {"authorization", "Bearer s3cret"}}, true},
      {{{"authorization", "Bearer   s3cret \t"}}, true},
      {{{"authorization", "bearer s3cret"}}, false},  // compared whole, scheme word included
      {{{"authorization", "s3cret"}}, true},
      {{{"authorization", "Bearer s3cre"}}, false},
      {{{"authorization", "Bearer s3crett"}}, false},
      {{{"x-korvani-token", ""}, {"authorization", "Bearer "}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MCPToken::authorises(request(c.headers), token), c.authorised)
        << (c.headers.empty() ? "no headers" : c.headers.begin()->second);
  }
  // Without a token nothing passes, not even empty headers.
  EXPECT_FALSE(MCPToken::authorises(request({{"x-korvani-token", ""}}), ""));
}

TEST(MCPTokenTests, RefusalIsTheFixedSentence) {
  EXPECT_EQ(MCPToken::refusal(), "Bad or missing credentials. Send X-Korvani-Token or Authorization: Bearer.");
  EXPECT_EQ(MCPToken::refusal().size(), 74u);
}

TEST(MCPTokenTests, SourcesInOrderEnvironmentKeychainThenNew) {
  auto keychain = std::make_shared<MemoryKeychain>();
  std::optional<std::string> environment;
  MCPToken token(std::make_shared<MCPKeychain>(keychain), [&] { return environment; });

  // Neither source: a new token is made and stored, and it stays the token.
  const auto made = token.current();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 44u);
  EXPECT_EQ(made->back(), '=');
  EXPECT_EQ(keychain->readGenericPassword(MCPKeychain::service, MCPToken::account), made);
  EXPECT_EQ(token.current(), made);

  environment = "";
  EXPECT_EQ(token.current(), made) << "an empty variable counts as unset";
  environment = "from-env";
  EXPECT_EQ(token.current(), "from-env");

  // An empty keychain item would let empty headers in; it is replaced instead.
  environment.reset();
  keychain->writeGenericPassword(MCPKeychain::service, MCPToken::account, "");
  const auto replaced = token.current();
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(replaced->empty());
}

TEST(MCPTokenTests, RotationReplacesTheStoredTokenUnlessTheEnvironmentRules) {
  auto keychain = std::make_shared<MemoryKeychain>();
  std::optional<std::string> environment;
  MCPToken token(std::make_shared<MCPKeychain>(keychain), [&] { return environment; });
  const auto before = token.current();
  token.rotate();
  const auto after = keychain->readGenericPassword(MCPKeychain::service, MCPToken::account);
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_EQ(token.current(), after);

  // The environment's token cannot be replaced, and the keychain's stays for when it goes:
  // clients given that one work again once the variable is unset.
  environment = "env-token";
  EXPECT_EQ(token.rotate(), MCPToken::Rotation::setByEnvironment);
  EXPECT_EQ(keychain->readGenericPassword(MCPKeychain::service, MCPToken::account), after)
      << "the keychain's token was removed or replaced";
  EXPECT_EQ(token.current(), "env-token");
  environment.reset();
  EXPECT_EQ(token.current(), after);
}

TEST(MCPTokenTests, KeychainOrRandomFailures) {
  auto keychain = std::make_shared<MemoryKeychain>();
  keychain->refuseWrites = true;
  MCPToken token(std::make_shared<MCPKeychain>(keychain), [] { return std::nullopt; });
  EXPECT_NE(token.current(), token.current()) << "nothing stored, so every check makes another token";

  // A locked keyring keeps no token either; the check says it is locked (503), rather than
  // refusing the request with a token nobody was given.
  keychain->refuseWrites = false;
  keychain->lockWrites = true;
  try {
    token.current();
    ADD_FAILURE() << "a token the keyring could not keep was taken for the token";
  } catch (const Keychain::Failure& failure) {
    EXPECT_EQ(failure.kind(), Keychain::Failure::Kind::locked);
  }
  EXPECT_EQ(keychain->count(), 0u);

  MCPToken noRandom(std::make_shared<MCPKeychain>(std::make_shared<MemoryKeychain>()), [] { return std::nullopt; },
                    [](void*, std::size_t) { throw std::runtime_error("no entropy"); });
  EXPECT_FALSE(noRandom.current()) << "never a token from an unfilled buffer";
}

// Only "no such item" and an item that is not text make a new token. A read that fails or
// is refused is no answer at all: taking it for "none" once replaced the user's token and
// locked out every client set up with it.
TEST(MCPTokenTests, OnlyAMissingOrUnreadableItemIsReplacedNeverOneTheKeychainFailedToRead) {
  const std::string invalidUTF8("\xC3\x28", 2);
  const struct {
    const char* what;
    std::optional<std::string> stored;
    bool failReads, refuseReads;
    bool makesToken;
  } cases[] = {
      {"no such item", std::nullopt, false, false, true},
      {"an item that is not text", invalidUTF8, false, false, true},
      {"an empty item", "", false, false, true},
      {"a read that fails", "kept", true, false, false},
      {"a read the keychain refuses", "kept", false, true, false},
      {"a failed read without an item", std::nullopt, true, false, false},
  };
  for (const auto& c : cases) {
    auto keychain = std::make_shared<MemoryKeychain>();
    if (c.stored) keychain->writeGenericPassword(MCPKeychain::service, MCPToken::account, *c.stored);
    const int writesBefore = keychain->writes;
    keychain->failReads = c.failReads;
    keychain->refuseReads = c.refuseReads;
    MCPToken token(std::make_shared<MCPKeychain>(keychain), [] { return std::nullopt; });
    if (c.makesToken) {
      const auto made = token.current();
      ASSERT_TRUE(made) << c.what;
      EXPECT_EQ(made->size(), 44u) << c.what;
      EXPECT_EQ(keychain->writes, writesBefore + 1) << c.what;
      continue;
    }
    EXPECT_THROW(token.current(), Keychain::Failure) << c.what;
    EXPECT_THROW(token.lookup(), Keychain::Failure) << c.what;
    auto begun = token.beginLookup();
    ASSERT_TRUE(begun) << c.what;
    EXPECT_THROW(begun->token(), Keychain::Failure) << c.what;
    EXPECT_EQ(keychain->writes, writesBefore) << c.what << ": nothing is written";
    keychain->failReads = keychain->refuseReads = false;
    if (c.stored) {
      EXPECT_EQ(token.current(), *c.stored) << c.what << ": the stored token is still the token";
    }
  }
}

// A keychain whose first read waits until released; it counts reads and those at once.
class HeldKeychain final : public Keychain {
 public:
  std::optional<std::string> readGenericPassword(std::string_view, std::string_view) override {
    std::unique_lock lock(mutex_);
    const bool first = reads_++ == 0;
    maxAtOnce_ = std::max(maxAtOnce_, ++atOnce_);
    changed_.notify_all();
    if (first) changed_.wait(lock, [&] { return released_; });
    --atOnce_;
    return std::string("the-token");
  }
  void writeGenericPassword(std::string_view, std::string_view, std::string_view) override {}
  void deleteGenericPassword(std::string_view, std::string_view) override {}

  void waitForReads(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reads_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  int maxAtOnce() {
    std::lock_guard lock(mutex_);
    return maxAtOnce_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int reads_ = 0, atOnce_ = 0, maxAtOnce_ = 0;
  bool released_ = false;
};

// Large requests' checks share one keychain read at a time, so a flood of them never puts
// more than one read ahead of a small request's in the keychain's queue; and a small
// request's read does not wait for theirs.
TEST(MCPTokenTests, LargeRequestsShareOneReadAndSmallOnesDoNotWaitForIt) {
  auto keychain = std::make_shared<HeldKeychain>();
  MCPToken token(std::make_shared<MCPKeychain>(keychain), [] { return std::nullopt; });
  std::vector<std::future<std::optional<std::string>>> large;
  large.push_back(std::async(std::launch::async, [&] { return token.lookupShared(); }));
  keychain->waitForReads(1);  // the first large request's read is under way, and held
  for (int i = 0; i < 5; ++i) large.push_back(std::async(std::launch::async, [&] { return token.lookupShared(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for them to queue
  EXPECT_EQ(keychain->reads(), 1) << "the other large requests wait for one read of their own to share";

  EXPECT_EQ(token.lookup(), "the-token") << "a small request's read runs beside the held one";
  keychain->release();
  for (auto& each : large) EXPECT_EQ(each.get(), "the-token");
  // The held read, the small one, and reads the five later ones shared (one, unless one of
  // them came only after the release).
  EXPECT_LT(keychain->reads(), 6);
  EXPECT_EQ(keychain->maxAtOnce(), 2) << "one large request's read at a time, beside the small one";
}

// Replacing the token writes over the item in one step: a write that fails keeps the old
// token in force instead of leaving none.
TEST(MCPTokenTests, AFailedReplacementKeepsTheOldToken) {
  auto keychain = std::make_shared<MemoryKeychain>();
  keychain->writeGenericPassword(MCPKeychain::service, MCPToken::account, "old-token");
  MCPToken token(std::make_shared<MCPKeychain>(keychain), [] { return std::nullopt; });
  keychain->refuseWrites = true;
  EXPECT_THROW(token.rotate(), Keychain::Failure) << "a replacement that was not stored says so";
  EXPECT_EQ(keychain->readGenericPassword(MCPKeychain::service, MCPToken::account), "old-token");
  EXPECT_EQ(token.current(), "old-token");

  keychain->refuseWrites = false;
  token.rotate();
  const auto replaced = keychain->readGenericPassword(MCPKeychain::service, MCPToken::account);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced, "old-token");
  EXPECT_EQ(token.current(), replaced);
}

TEST(MCPTokenTests, ConstantTimeEquality) {
  EXPECT_TRUE(equalInConstantTime("", ""));
  EXPECT_TRUE(equalInConstantTime("abc", "abc"));
  EXPECT_FALSE(equalInConstantTime("abc", "abd"));
  EXPECT_FALSE(equalInConstantTime("ab", "abc"));
  EXPECT_FALSE(equalInConstantTime("abcd", "abc"));
  EXPECT_FALSE(equalInConstantTime("a\0c"s, "abc"));
}

// ---- who may send requests ----

TEST(LoopbackOriginTests, AdmitsLoopbackHostsAndOriginsOnly) {
  const struct {
    std::optional<std::string> host, origin;
    bool admitted;
  } cases[] = {
      // What the bridge (libcurl) and the SDK clients send.
      {"127.0.0.1:29981", std::nullopt, true},
      {"localhost:29981", std::nullopt, true},
      {"[::1]:29981", std::nullopt, true},
      {"127.0.0.1", std::nullopt, true},
      {"LocalHost", std::nullopt, true},
      {"127.1.2.3:80", std::nullopt, true},
      {"localhost:6274", "http://localhost:6274", true},  // a browser-based inspector on this computer
      {"127.0.0.1:29981", "https://127.0.0.1", true},
      {"[::1]:29981", "http://[::1]:5173", true},
      {std::nullopt, std::nullopt, false},  // HTTP/1.1 wants a Host line
      {std::nullopt, "http://localhost", false},
      // DNS rebinding and other sites.
      {"evil.example", "http://evil.example", false},
      {"evil.example:29981", std::nullopt, false},
      {"127.0.0.1:29981", "http://evil.example", false},
      {"127.0.0.1:29981", "null", false},
      {"127.0.0.1:29981", "file://", false},
      {"127.0.0.1:29981", "http://localhost.evil.example", false},
      {"127.0.0.1:29981", "http://127.0.0.1.evil.example", false},
      {"localhost.evil.example", std::nullopt, false},
      {"10.0.0.1:29981", std::nullopt, false},
      {"127.0.0.1:", std::nullopt, false},
      {"127.0.0.1:29981x", std::nullopt, false},
      {"[::2]:29981", std::nullopt, false},
      {"", std::nullopt, false},
      // A NUL or another control byte ends the name where a C string would end it.
      {"127.0.0.1\0.evil.example"s, std::nullopt, false},
      {"127.0.0.1\0"s, std::nullopt, false},
      {"[::1\0]"s, std::nullopt, false},
      {"127.0.0.1:29981", "http://127.0.0.1\0.evil.example"s, false},
      {"127.0.0.1\x01", std::nullopt, false},
      {"127.0.0.1 ", std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers;
    if (c.host) headers["host"] = *c.host;
    if (c.origin) headers["origin"] = *c.origin;
    EXPECT_EQ(LoopbackOrigin::admits(request(headers)), c.admitted)
        << "Host " << c.host.value_or("(none)") << ", Origin " << c.origin.value_or("(none)");
  }
  EXPECT_EQ(HTTPWire::reason(403), "Forbidden");
}

// ---- framing in pieces ----

using Status = HTTPWire::Framer::Status;

// Feeds `bytes` in pieces of `piece` bytes; the status after the last piece fed.
Status feedInPieces(HTTPWire::Framer& framer, std::string_view bytes, std::size_t piece) {
  Status status = Status::incomplete;
  for (std::size_t at = 0; at < bytes.size() && status == Status::incomplete; at += piece) {
    status = framer.feed(bytes.substr(at, piece));
  }
  return status;
}

// With two Host lines a proxy or library after us may read the other one, so judging by the
// last let a foreign host followed by a loopback one through; HTTP/1.1 wants such a request,
// and one without Host, refused with 400. The lines are counted as framed, in any case and
// with blanks around the name.
TEST(LoopbackOriginTests, RepeatedOrMissingHostAndOriginLinesAreMalformed) {
  using Verdict = LoopbackOrigin::Verdict;
  const struct {
    const char* lines;
    Verdict verdict;
  } cases[] = {
      {"Host: 127.0.0.1:29981\r\n", Verdict::admitted},
      {"Host: 127.0.0.1:29981\r\nOrigin: http://localhost:6274\r\n", Verdict::admitted},
      {"", Verdict::malformed},
      {"Origin: http://127.0.0.1\r\n", Verdict::malformed},
      {"Host: evil.example\r\nHost: 127.0.0.1:29981\r\n", Verdict::malformed},
      {"Host: 127.0.0.1:29981\r\nHost: 127.0.0.1:29981\r\n", Verdict::malformed},
      {"HOST: evil.example\r\nhost \t: 127.0.0.1\r\n", Verdict::malformed},
      {"Host: 127.0.0.1\r\nOrigin: http://evil.example\r\nOrigin: http://localhost\r\n", Verdict::malformed},
      {"Host: 127.0.0.1\r\nOrigin: http://localhost\r\norigin: http://localhost\r\n", Verdict::malformed},
      {"Host: evil.example\r\n", Verdict::foreign},
      {"Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n", Verdict::foreign},
      {"Host:\r\n", Verdict::foreign},  // one line, naming no loopback host
      {"X-Host: 127.0.0.1\r\nHostname: 127.0.0.1\r\n", Verdict::malformed},
  };
  for (const auto& c : cases) {
    const std::string bytes = std::string("POST /mcp HTTP/1.1\r\n") + c.lines + "Content-Length: 2\r\n\r\n{}";
    HTTPWire::Framer framer;
    ASSERT_EQ(feedInPieces(framer, bytes, 5), Status::complete) << c.lines;
    EXPECT_EQ(LoopbackOrigin::judge(framer.take()), c.verdict) << c.lines;
  }
  EXPECT_NE(LoopbackOrigin::malformedRefusal(), LoopbackOrigin::refusal());
}

TEST(HTTPFramerTests, FramesInAnyPiecesWhatParseFramesWhole) {
  const std::string inputs[] = {
      "POST /mcp HTTP/1.1\r\nContent-Length: 5\r\nX-Korvani-Token: t\r\n\r\nhello and more",
      "GET / HTTP/1.0\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: +3\r\ncontent-length: 2\r\n\r\nab",
      "POST / HTTP/1.1\r\nContent-Length: nope\r\n\r\nbody ignored",
      "POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: \xff\xfe\r\nContent-Length: 3\r\n\r\n\xff\x01\x02",
      "POST / HTTP/1.1\r\nHost: a\r\nhost : b\r\nOrigin: c\r\n\r\n",
  };
  for (const auto& input : inputs) {
    const auto whole = HTTPWire::parse(input);
    ASSERT_TRUE(whole) << input;
    for (std::size_t piece = 1; piece <= input.size(); ++piece) {
      HTTPWire::Framer framer;
      ASSERT_EQ(feedInPieces(framer, input, piece), Status::complete) << input << " in pieces of " << piece;
      EXPECT_TRUE(framer.take() == *whole) << input << " in pieces of " << piece;
    }
  }
  HTTPWire::Framer unfinished;
  EXPECT_EQ(unfinished.feed("POST / HTTP/1.1\nContent-Length: 0\n\n"), Status::incomplete) << "LF alone ends no head";
}

// What one peer may make the app hold: the head and the declared body are capped, and a
// body declared too large is refused before a byte of it is read.
TEST(HTTPFramerTests, RefusesOversizedHeadsAndBodiesAtOnce) {
  const HTTPWire::Framer::Limits limits{1024, 4096};
  const struct {
    const char* what;
    std::string bytes;
    Status status;
  } cases[] = {
      {"a head without end", std::string(2000, 'a'), Status::headTooLarge},
      {"a long head that does end", "POST / HTTP/1.1\r\nX: " + std::string(1100, 'b') + "\r\n\r\n", Status::headTooLarge},
      {"a body declared past the cap", "POST / HTTP/1.1\r\nContent-Length: 4097\r\n\r\n", Status::bodyTooLarge},
      {"a length of 10^12", "POST / HTTP/1.1\r\nContent-Length: 1000000000000\r\n\r\n", Status::bodyTooLarge},
      {"a body at the cap", "POST / HTTP/1.1\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'c'), Status::complete},
      {"a head at the cap", "POST / HTTP/1.1\r\nX: " + std::string(1024 - 22, 'd') + "\r\n\r\n", Status::complete},
  };
  for (const auto& c : cases) {
    HTTPWire::Framer framer(limits);
    EXPECT_EQ(feedInPieces(framer, c.bytes, 100), c.status) << c.what;
    if (c.status != Status::complete) {
      EXPECT_EQ(framer.buffered(), 0u) << c.what << ": nothing is kept";
    }
  }
  EXPECT_EQ(HTTPWire::refusalStatus(Status::headTooLarge), 431);
  EXPECT_EQ(HTTPWire::refusalStatus(Status::bodyTooLarge), 413);
  EXPECT_EQ(HTTPWire::refusalStatus(Status::controlBytes), 400);
  EXPECT_EQ(HTTPWire::reason(431), "Request Header Fields Too Large");
}

// A value that another reader would cut at a NUL or split at a lone CR or LF says one thing
// to the framer and another to that reader: the whole head is refused (400).
TEST(HTTPFramerTests, RefusesAHeadWithControlBytes) {
  const std::string start = "POST / HTTP/1.1\r\n";
  const std::string end = "Content-Length: 2\r\n\r\n{}";
  const struct {
    const char* what;
    std::string line;
    Status status;
  } cases[] = {
      {"a NUL in Host", "Host: 127.0.0.1\0.evil.example\r\n"s, Status::controlBytes},
      {"a NUL in Origin", "Origin: http://127.0.0.1\0.evil.example\r\n"s, Status::controlBytes},
      {"a lone CR in Host", "Host: 127.0.0.1\r.evil.example\r\n", Status::controlBytes},
      {"a lone LF in a value", "X-Korvani-Token: a\nb\r\n", Status::controlBytes},
      {"an escape byte", "Host: 127.0.0.1\x1b\r\n", Status::controlBytes},
      {"DEL", "Host: 127.0.0.1\x7f\r\n", Status::controlBytes},
      {"a NUL in a name", "Ho\0st: 127.0.0.1\r\n"s, Status::controlBytes},
      {"a tab is a blank", "Host:\t127.0.0.1\t\r\n", Status::complete},
      {"bytes beyond ASCII", "X-Name: \xC3\xA9\xff\r\n", Status::complete},
  };
  for (const auto& c : cases) {
    const std::string bytes = start + c.line + end;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, bytes.size()}) {
      HTTPWire::Framer framer;
      EXPECT_EQ(feedInPieces(framer, bytes, piece), c.status) << c.what << " in pieces of " << piece;
      if (c.status != Status::complete) {
        EXPECT_EQ(framer.buffered(), 0u) << c.what;
      }
    }
  }
  // A NUL in the body is the body's business.
  HTTPWire::Framer framer;
  EXPECT_EQ(framer.feed(start + "Content-Length: 3\r\n\r\n" + "a\0b"s), Status::complete);
}

TEST(HTTPFramerTests, HoldsOnlyWhatTheRequestNeeds) {
  HTTPWire::Framer framer;
  EXPECT_EQ(framer.feed("POST / HTTP/1.1\r\nContent-Length: 4000000\r\n\r\n"), Status::incomplete);
  EXPECT_LT(framer.buffered(), 100u) << "a declared length reserves nothing";
  EXPECT_EQ(framer.feed(std::string(4'000'010, 'x')), Status::complete);
  EXPECT_EQ(framer.take().body->size(), 4'000'000u) << "bytes beyond the declared length are dropped";
}

}  // namespace
}  // namespace korvani
