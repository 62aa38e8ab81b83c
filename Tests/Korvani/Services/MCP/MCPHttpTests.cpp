#include "Support/MemoryKeychain.h"
#include "Korvani/Services/MCP/MCPHttp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>

using korvani::testing::MemoryKeychain;

namespace korvani {
namespace {

HTTPWire::Parsed request(std::map<std::string, std::string> headers) { return {"POST", std::move(headers), {}}; }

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

  environment = "env-token";
  token.rotate();
  EXPECT_FALSE(keychain->readGenericPassword(MCPKeychain::service, MCPToken::account)) << "the keychain item is deleted and not replaced";
  EXPECT_EQ(token.current(), "env-token");
}

TEST(MCPTokenTests, KeychainOrRandomFailures) {
  auto keychain = std::make_shared<MemoryKeychain>();
  keychain->refuseWrites = true;
  MCPToken token(std::make_shared<MCPKeychain>(keychain), [] { return std::nullopt; });
  EXPECT_NE(token.current(), token.current()) << "nothing stored, so every check makes another token";

  MCPToken noRandom(std::make_shared<MCPKeychain>(std::make_shared<MemoryKeychain>()), [] { return std::nullopt; },
                    [](void*, std::size_t) { throw std::runtime_error("no entropy"); });
  EXPECT_FALSE(noRandom.current()) << "never a token from an unfilled buffer";
}

TEST(MCPTokenTests, ConstantTimeEquality) {
  EXPECT_TRUE(equalInConstantTime("", ""));
  EXPECT_TRUE(equalInConstantTime("abc", "abc"));
  EXPECT_FALSE(equalInConstantTime("abc", "abd"));
  EXPECT_FALSE(equalInConstantTime("ab", "abc"));
  EXPECT_FALSE(equalInConstantTime("abcd", "abc"));
  EXPECT_FALSE(equalInConstantTime(std::string("a\0c", 3), "abc"));
}

}  // namespace
}  // namespace korvani
