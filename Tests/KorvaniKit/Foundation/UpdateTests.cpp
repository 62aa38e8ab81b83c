/*
 * Checks the update check from the notice's JSON to the error a user reads. One group decodes
 * notices into releases and tests the texts derived from them; another tests the feed's address.
 * The network tests start a loopback server, point KORVANI_API at it and ask for the latest
 * release through a real session, which ends in a release, in nothing or in an UpdateError. A
 * recording session at the end shows the request itself. The full notice and the expected release
 * are a pair that most of these tests build on.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Foundation/Update.h"
#include "Support/LoopbackHttpServer.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;
using json::Json;

using testing::closedLoopbackPort;
using Server = testing::LoopbackHttpServer;

std::string httpAnswer(int status, const std::string& body = "", const std::string& extraHeaders = "") {
  return Server::response(status, body, extraHeaders);
}

// A loopback server that gives the responder's answer to each request line, or keeps the
// client waiting when it gives none.
class LoopbackServer : public Server {
 public:
  using Responder = std::function<std::optional<std::string>(const std::string& requestLine)>;
  explicit LoopbackServer(Responder responder)
      : Server([responder = std::move(responder)](const Request& request) {
          // Only nullopt keeps the client waiting; an empty string would still count as an answer.
          auto answer = responder(request.line());
          return answer ? Answer{std::move(answer)} : Answer::silence();
        }) {}
};

Json fullNotice() {
  // "unlisted" and the second note's "icon" have no place in a Release, so decoding has to pass
  // over keys it does not know. "publishedAt" counts milliseconds since 1970.
  return Json{
      {"version", "1.5.0"},
      {"build", 31},
      {"channel", "beta"},
      {"url", "https://downloads.example/Korvani-1.5.0.tar.gz"},
      {"fileName", "Korvani-1.5.0.tar.gz"},
      {"sizeBytes", 48'200'000},
      {"sha256", "ab12"},
      {"minimumSystemVersion", "14.2"},
      {"summary", "Faster scoring."},
      {"changes", Json::array({{{"kind", "fixed"}, {"text", "Crash on launch"}},
                               {{"kind", "added"}, {"text", "Dark mode"}, {"icon", "x"}}})},
      {"publishedAt", 1'700'000'000'123LL},
      {"unlisted", true},
  };
}

Release expectedRelease() {
  // This is the counterpart of the full notice, field by field; change the two together. The
  // notice's 1'700'000'000'123 milliseconds become 1'700'000'000 seconds and 123 milliseconds.
  return Release{"1.5.0",
                 31,
                 "beta",
                 "https://downloads.example/Korvani-1.5.0.tar.gz",
                 "Korvani-1.5.0.tar.gz",
                 48'200'000,
                 "ab12",
                 "14.2",
                 "Faster scoring.",
                 {{ReleaseNote::Kind::fixed, "Crash on launch"}, {ReleaseNote::Kind::added, "Dark mode"}},
                 Instant(1'700'000'000s + 123ms)};
}

// Points the feed at a server for the length of a test.
class UpdateServiceTests : public ::testing::Test {
 protected:
  // The environment belongs to the whole process. Clearing the variable here, which also happens
  // when an assertion ends a test early, keeps one test's server address out of the next.
  void TearDown() override { unsetenv("KORVANI_API"); }
  static void useBase(const std::string& base) { setenv("KORVANI_API", base.c_str(), 1); }

  CurlHTTPSession session;
};

// ---- The notice and the release ----

TEST(UpdateTests, NoticeDecodes) {
  EXPECT_EQ(Release::decode(fullNotice()), expectedRelease());

  // The channel and the changes may be missing: they fall back to "stable" and to an empty list.
  Json minimal = fullNotice();
  minimal.erase("channel");
  minimal.erase("changes");
  minimal["publishedAt"] = 1'700'000'000'000LL;
  const Release release = Release::decode(minimal);
  EXPECT_EQ(release.channel, "stable");
  EXPECT_TRUE(release.changes.empty());
  EXPECT_EQ(release.publishedAt, Instant(1'700'000'000s));

  // For these two keys null means the same as missing. A null summary, by contrast, is an error in
  // the next test.
  Json nulls = fullNotice();
  nulls["channel"] = nullptr;
  nulls["changes"] = nullptr;
  // A fraction of a millisecond survives: 123.5 ms is 123'500 microseconds, so the time must not
  // be cut to whole milliseconds.
  nulls["publishedAt"] = 1'700'000'000'123.5;
  const Release fromNulls = Release::decode(nulls);
  EXPECT_EQ(fromNulls.channel, "stable");
  EXPECT_TRUE(fromNulls.changes.empty());
  EXPECT_EQ(fromNulls.publishedAt, Instant(1'700'000'000s + 123'500us));
}

TEST(UpdateTests, NoticeDecodingFailures) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  const Case cases[] = {
      {"missing version", [](Json& n) { n.erase("version"); }},
      {"missing publishedAt", [](Json& n) { n.erase("publishedAt"); }},
      {"null summary", [](Json& n) { n["summary"] = nullptr; }},
      {"build as text", [](Json& n) { n["build"] = "31"; }},
      {"fractional size", [](Json& n) { n["sizeBytes"] = 1.5; }},
      {"publishedAt as text", [](Json& n) { n["publishedAt"] = "2024-01-01"; }},
      {"unknown note kind", [](Json& n) { n["changes"][0]["kind"] = "removed"; }},
      {"note without text", [](Json& n) { n["changes"][0].erase("text"); }},
      {"changes not a list", [](Json& n) { n["changes"] = "none"; }},
      {"channel not text", [](Json& n) { n["channel"] = 1; }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that a notice has just the one fault under test.
    Json notice = fullNotice();
    c.change(notice);
    EXPECT_THROW(Release::decode(notice), json::DecodingError) << c.name;
  }
  Json badURL = fullNotice();
  badURL["url"] = "not a url";
  try {
    Release::decode(badURL);
    ADD_FAILURE() << "a notice with a bad URL decoded";
  } catch (const json::DecodingError& error) {
    // A bad address is a decoding error like the others, but its text is checked too, as it quotes
    // the value that was refused.
    EXPECT_STREQ(error.what(), "not a URL: not a url");
  }
}

TEST(UpdateTests, NoteKindsAndIdentity) {
  struct Case {
    ReleaseNote::Kind kind;
    const char* raw;
    const char* title;
    const char* symbol;
  };
  const Case cases[] = {
      {ReleaseNote::Kind::added, "added", "New", "plus.circle"},
      {ReleaseNote::Kind::changed, "changed", "Changed", "arrow.triangle.2.circlepath"},
      {ReleaseNote::Kind::fixed, "fixed", "Fixed", "wrench.adjustable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReleaseNote::rawValue(c.kind), c.raw);
    EXPECT_EQ(ReleaseNote::title(c.kind), c.title);
    EXPECT_EQ(ReleaseNote::symbol(c.kind), c.symbol);
    // The raw value has to lead back to its kind, since that is how a notice names it.
    EXPECT_EQ(ReleaseNote::kindFromRaw(c.raw), c.kind);
  }
  // Raw values are matched with their case: the title "Fixed" is not the raw value "fixed".
  EXPECT_EQ(ReleaseNote::kindFromRaw("Fixed"), std::nullopt);
  // The identity is made of the kind and the text alone, so two notes equal in both share one.
  EXPECT_EQ((ReleaseNote{ReleaseNote::Kind::fixed, "Crash on launch"}.id()), "fixed|Crash on launch");
}

TEST(UpdateTests, GroupedChanges) {
  Release release = expectedRelease();
  const ReleaseNote first{ReleaseNote::Kind::fixed, "One"};
  const ReleaseNote added{ReleaseNote::Kind::added, "Two"};
  const ReleaseNote second{ReleaseNote::Kind::fixed, "Three"};
  // The notes arrive as fixed, added, fixed. The groups come out with added first, whatever came
  // first in the notice, and each keeps its notes in their given order. There is no empty group
  // for the kind "changed".
  release.changes = {first, added, second};
  const auto groups = release.groupedChanges();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].first, ReleaseNote::Kind::added);
  EXPECT_EQ(groups[0].second, std::vector<ReleaseNote>{added});
  EXPECT_EQ(groups[1].first, ReleaseNote::Kind::fixed);
  EXPECT_EQ(groups[1].second, (std::vector<ReleaseNote>{first, second}));
  release.changes.clear();
  EXPECT_TRUE(release.groupedChanges().empty());
}

TEST(UpdateTests, SizeDescription) {
  // Units step by 1000, not 1024. Kilobytes are whole, megabytes show up to one decimal and
  // gigabytes up to two, with closing zeros dropped: 2'254'000'000 gives "2.25 GB" and 2'000'000
  // gives "2 MB". Rounding can carry into the next unit: 999'999 bytes would be 1000 KB and so
  // reads "1 MB".
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "Zero KB"},          {1, "1 byte"},           {999, "999 bytes"},       {1000, "1 KB"},
      {1499, "1 KB"},          {1500, "2 KB"},          {999'499, "999 KB"},      {999'999, "1 MB"},
      {1'500'000, "1.5 MB"},   {48'200'000, "48.2 MB"}, {2'000'000, "2 MB"},      {2'254'000'000, "2.25 GB"},
      {3'000'000'000'000, "3 TB"},
  };
  Release release = expectedRelease();
  for (const auto& [bytes, text] : cases) {
    release.sizeBytes = bytes;
    EXPECT_EQ(release.sizeDescription(), text) << bytes;
  }
}

TEST(UpdateTests, NeedsNewerSystem) {
  struct Case {
    const char* minimum;
    std::int64_t major, minor, patch;
    bool needed;
  };
  const Case cases[] = {
      {"14.2", 14, 1, 5, true},   {"14.2", 14, 2, 0, false},  {"14.2", 15, 0, 0, false}, {"14", 14, 9, 9, false},
      {"14", 13, 9, 9, true},     {"", 1, 0, 0, false},       {"14.x", 14, 0, 0, false}, {"14.x", 13, 9, 9, true},
      {"14.0.1", 14, 0, 0, true}, {"14.0.0.9", 14, 0, 0, false}, {"14..2", 14, 1, 0, true},  {"...", 0, 0, 0, false},
  };
  Release release = expectedRelease();
  for (const auto& c : cases) {
    release.minimumSystemVersion = c.minimum;
    EXPECT_EQ(release.needsNewerSystem(c.major, c.minor, c.patch), c.needed)
        << c.minimum << " vs " << c.major << "." << c.minor << "." << c.patch;
  }
}

TEST(UpdateTests, ErrorMessagesAndEquality) {
  EXPECT_EQ(UpdateError::offline("Connection refused").message(),
            "Could not reach Korvani to look for an update: Connection refused");
  EXPECT_EQ(UpdateError::server(503).message(), "Korvani answered unexpectedly (503). Try again in a minute.");
  EXPECT_STREQ(UpdateError::malformed().what(), "Korvani sent an update notice this copy could not read.");
  // Equality takes in the status or the description as well as the kind. The tests below rely on
  // that when they compare a caught error with an expected one.
  EXPECT_EQ(UpdateError::server(404), UpdateError::server(404));
  EXPECT_NE(UpdateError::server(404), UpdateError::server(500));
  EXPECT_NE(UpdateError::offline("a"), UpdateError::offline("b"));
  EXPECT_NE(UpdateError::malformed(), UpdateError::server(0));
}

// ---- The address ----

TEST_F(UpdateServiceTests, FeedAddress) {
  struct Case {
    const char* base;
    const char* channel;
    std::int64_t build;
    const char* address;
  };
  // The base's own path is kept and its final slash is not doubled, while its query and fragment
  // are dropped. Signs with a meaning in a query are escaped in the channel; a bare "&" or "="
  // would otherwise split it into further parameters.
  const Case cases[] = {
      {"https://feed.example", "stable", 27, "https://feed.example/release/latest?channel=stable&build=27"},
      {"https://feed.example/", "stable", 27, "https://feed.example/release/latest?channel=stable&build=27"},
      {"https://feed.example/api", "beta", -1, "https://feed.example/api/release/latest?channel=beta&build=-1"},
      {"https://feed.example/api/v2/", "stable", 0, "https://feed.example/api/v2/release/latest?channel=stable&build=0"},
      {"https://feed.example", "beta & nightly+1=x", 5,
       "https://feed.example/release/latest?channel=beta%20%26%20nightly%2B1%3Dx&build=5"},
      {"https://feed.example:8443/api?old=1#part", "stable", 1,
       "https://feed.example:8443/api/release/latest?channel=stable&build=1"},
  };
  for (const auto& c : cases) {
    useBase(c.base);
    EXPECT_EQ(UpdateService::feedAddress(c.build, c.channel), c.address) << c.base;
  }
  // Without the variable, the address built into the app is used.
  unsetenv("KORVANI_API");
  EXPECT_EQ(UpdateService::feedAddress(1, "stable"),
            std::string(Backend::builtInURL) + "/release/latest?channel=stable&build=1");
}

// ---- Over a real loopback connection ----

TEST_F(UpdateServiceTests, NoContentMeansNoRelease) {
  LoopbackServer server([](const std::string&) { return httpAnswer(204); });
  useBase(server.base() + "/api/");
  EXPECT_EQ(UpdateService::latest(27, "stable", session), std::nullopt);
  // The request line as the server received it shows that the path and query survive the trip
  // through the real session.
  EXPECT_EQ(server.requestLines(), std::vector<std::string>{"GET /api/release/latest?channel=stable&build=27 HTTP/1.1"});
}

TEST_F(UpdateServiceTests, OkWithANoticeGivesTheRelease) {
  LoopbackServer server([](const std::string&) { return httpAnswer(200, fullNotice().dump()); });
  useBase(server.base());
  EXPECT_EQ(UpdateService::latest(30, "beta", session), expectedRelease());
}

TEST_F(UpdateServiceTests, RedirectsAreFollowed) {
  LoopbackServer server([](const std::string& line) -> std::optional<std::string> {
    // This test must come first: the second request has to get the notice, or the server would
    // redirect it to the same place again and again.
    if (line.find("/moved") != std::string::npos) return httpAnswer(200, fullNotice().dump());
    return httpAnswer(302, "", "Location: /moved\r\n");
  });
  useBase(server.base());
  EXPECT_EQ(UpdateService::latest(30, "beta", session), expectedRelease());
  // Two requests arrived, so the release came from the new address and not from the redirect's own
  // answer.
  EXPECT_EQ(server.received().size(), 2u);
}

TEST_F(UpdateServiceTests, OtherStatusesAreServerErrors) {
  // The body is a complete notice each time, so the status alone decides. Even 201 and 202 are
  // refused, and a 301 that names no new location is reported as it stands.
  for (const int status : {404, 500, 503, 201, 202, 301, 304, 418}) {
    LoopbackServer server([status](const std::string&) { return httpAnswer(status, fullNotice().dump()); });
    useBase(server.base());
    try {
      UpdateService::latest(1, "stable", session);
      ADD_FAILURE() << status << " was accepted";
    } catch (const UpdateError& error) {
      EXPECT_EQ(error, UpdateError::server(status));
    }
  }
}

TEST_F(UpdateServiceTests, UnreadableNoticesAreMalformed) {
  Json badKind = fullNotice();
  badKind["changes"][0]["kind"] = "removed";
  Json noVersion = fullNotice();
  noVersion.erase("version");
  // From no JSON at all, through JSON of the wrong shape and notices with a bad or missing field,
  // to a notice cut off after 40 bytes. The caller sees the same error for each; the decoder's own
  // exception must not get through.
  const std::string bodies[] = {"", "not json", "[]", "null", badKind.dump(), noVersion.dump(),
                                fullNotice().dump().substr(0, 40)};
  for (const auto& body : bodies) {
    // The responder holds a reference to the body, which is sound because the server ends with
    // this turn of the loop.
    LoopbackServer server([&body](const std::string&) { return httpAnswer(200, body); });
    useBase(server.base());
    try {
      UpdateService::latest(1, "stable", session);
      ADD_FAILURE() << "accepted: " << body;
    } catch (const UpdateError& error) {
      EXPECT_EQ(error, UpdateError::malformed()) << body;
    }
  }
}

TEST_F(UpdateServiceTests, UnreachableServiceIsOffline) {
  useBase("http://127.0.0.1:" + std::to_string(closedLoopbackPort()));
  try {
    UpdateService::latest(1, "stable", session);
    ADD_FAILURE() << "a closed port answered";
  } catch (const UpdateError& error) {
    // The wording of a connection failure comes from below and may vary, so the test asks only
    // that there is some and that the message carries it.
    EXPECT_EQ(error.kind(), UpdateError::Kind::offline);
    EXPECT_FALSE(error.description().empty());
    EXPECT_EQ(error.message(), "Could not reach Korvani to look for an update: " + error.description());
  }
}

// A feed that never ends (a broken proxy, a hostile network) must not grow the app until the
// time-out: reading stops at the cap, with a sentence of its own.
TEST_F(UpdateServiceTests, AnEndlessFeedEndsAtTheCapWithItsSentence) {
  // A plain socket, because the loopback server's responder can give only a whole, finished
  // string.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The port was left at zero, so the system chose a free one when binding. This call writes it
  // back into the address, from which the base URL is built below.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The feed's thread adds to this count while the test runs. It is declared before the thread, so
  // it outlives it.
  std::atomic<std::size_t> sent{0};
  std::jthread feed([listener, &sent] {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    char request[4096];
    (void)::recv(client, request, sizeof request, 0);
    // No length is announced, so the client cannot refuse the answer up front and has to count as
    // it reads. The open bracket and the spaces after it are the start of valid JSON, so nothing
    // but the size speaks against the body.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[";
    (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
    // Once the client closes the connection, sending fails and the loop ends. MSG_NOSIGNAL makes
    // that an error value; without it the signal for a broken pipe could end the test program.
    const std::string chunk(64 * 1024, ' ');
    // Until the client hangs up.
    while (::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) sent += chunk.size();
    ::close(client);
  });
  useBase("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  try {
    UpdateService::latest(1, "stable", session);
    ADD_FAILURE() << "an endless feed was read as a notice";
  } catch (const UpdateError& error) {
    EXPECT_EQ(error.kind(), UpdateError::Kind::tooLarge) << error.message();
    EXPECT_EQ(error.message(),
              "Korvani's update feed sent more than 1 MB, far more than an update notice, so the check stopped "
              "reading it.");
  }
  // Waiting for the thread makes the count final and lets it finish with the listener before that
  // is closed. The count includes bytes still in socket buffers, which is why the limit below is
  // far looser than the cap of 1 MB.
  feed.join();
  ::close(listener);
  // The client hung up soon after the cap, not after the time-out's worth of data.
  EXPECT_LT(sent.load(), 64u * 1024 * 1024);
}

TEST_F(UpdateServiceTests, StopEndsAWaitingRequestAtOnce) {
  LoopbackServer server([](const std::string&) { return std::nullopt; });
  useBase(server.base());
  std::stop_source stop;
  std::atomic<std::chrono::steady_clock::time_point> stoppedAt{};
  std::jthread stopper([&] {
    // The pause gives the request time to reach the server and wait there, so that the stop meets
    // it under way.
    std::this_thread::sleep_for(200ms);
    // Noted before the stop is requested, so the time is already set when the cancelled call
    // returns to the test.
    stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  EXPECT_THROW(UpdateService::latest(1, "stable", session, stop.get_token()), CancellationError);
  // Far sooner than the request's 20-second time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt.load(), 10s);

  std::stop_source already;
  // A token stopped before the call must give the same exception as one stopped during it.
  already.request_stop();
  EXPECT_THROW(UpdateService::latest(1, "stable", session, already.get_token()), CancellationError);
}

TEST_F(UpdateServiceTests, SilentServerTimesOut) {
  LoopbackServer server([](const std::string&) { return std::nullopt; });
  const auto started = std::chrono::steady_clock::now();
  // The session is asked directly, with its own short time-out, as the service's is twenty
  // seconds. The empty stop token can never be stopped, so only the time-out can end the wait. At
  // this level the failure is a TransportError, not yet an UpdateError.
  EXPECT_THROW(session.get(HTTPRequest{server.base() + "/x", 300ms}, {}), HTTPSession::TransportError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// ---- Through a stand-in session ----

class RecordingSession : public HTTPSession {
 public:
  explicit RecordingSession(HTTPResponse response) : response_(std::move(response)) {}
  HTTPResponse get(const HTTPRequest& request, std::stop_token) override {
    // Keeps a copy of the request for the test to look at, then gives the same prepared response
    // each time. No connection is made, and the stop token is ignored.
    requests.push_back(request);
    return response_;
  }
  std::vector<HTTPRequest> requests;

 private:
  HTTPResponse response_;
};

TEST_F(UpdateServiceTests, RequestUsesTwentySecondsAndNonHTTPAnswersAreServerZero) {
  useBase("https://feed.example");
  // The false marks an answer that did not come over HTTP. Its status of 200 and its good notice
  // must not count, and the error carries 0 in place of a status. This session hides the fixture's
  // real one.
  RecordingSession session(HTTPResponse{false, 200, fullNotice().dump()});
  try {
    UpdateService::latest(1, "stable", session);
    ADD_FAILURE() << "a non-HTTP answer was accepted";
  } catch (const UpdateError& error) {
    EXPECT_EQ(error, UpdateError::server(0));
  }
  // An assertion rather than an expectation, because the lines below read the first element.
  ASSERT_EQ(session.requests.size(), 1u);
  EXPECT_EQ(session.requests[0].timeout, 20s);
  EXPECT_EQ(session.requests[0].url, "https://feed.example/release/latest?channel=stable&build=1");
}

}  // namespace
}  // namespace korvani
