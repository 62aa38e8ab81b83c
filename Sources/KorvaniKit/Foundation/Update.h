#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Foundation/Json.h"

// The release feed client: asks the maker's web service whether a newer release exists for
// a channel and reads the answer into a Release.
namespace korvani {

struct ReleaseNote {
  enum class Kind { added, changed, fixed };
  static constexpr std::array<Kind, 3> allKinds{Kind::added, Kind::changed, Kind::fixed};

  static std::string_view rawValue(Kind kind);
  static std::optional<Kind> kindFromRaw(std::string_view raw);
  // "New", "Changed", "Fixed".
  static std::string_view title(Kind kind);
  // Icon name in the symbol set the views use.
  static std::string_view symbol(Kind kind);

  Kind kind = Kind::added;
  std::string text{};

  // The kind's raw value, "|", the text ("fixed|Crash on launch").
  std::string id() const;

  // Both "kind" (one of the three raw values) and "text" are required.
  static ReleaseNote decode(const json::Json& value);

  friend bool operator==(const ReleaseNote&, const ReleaseNote&) = default;
};

struct Release {
  std::string version;
  std::int64_t build = 0;
  std::string channel;
  // Download address (an absolute URL).
  std::string url;
  std::string fileName;
  std::int64_t sizeBytes = 0;
  std::string sha256;
  // Oldest operating-system version it runs on, dotted numbers.
  std::string minimumSystemVersion;
  std::string summary;
  // In feed order.
  std::vector<ReleaseNote> changes;
  Instant publishedAt{};

  // Decodes the release notice (the body of a 200 answer). "channel" defaults to "stable",
  // "changes" to none; "publishedAt" counts milliseconds since 1970. Fails with
  // json::DecodingError.
  static Release decode(const json::Json& notice);

  // One entry per kind that has notes, in the order added, changed, fixed; notes in feed order.
  std::vector<std::pair<ReleaseNote::Kind, std::vector<ReleaseNote>>> groupedChanges() const;
  // The download size in decimal units ("1 byte", "999 bytes", "12 KB", "1.5 MB", "2.25 GB").
  std::string sizeDescription() const;
  // Whether a system of version major.minor.patch is older than `minimumSystemVersion`.
  bool needsNewerSystem(std::int64_t major, std::int64_t minor, std::int64_t patch) const;

  friend bool operator==(const Release&, const Release&) = default;
};

// What went wrong while looking for an update; `what()` is `message()`.
class UpdateError : public std::exception {
 public:
  enum class Kind { offline, server, malformed, tooLarge };

  // The service could not be reached; `description` says why.
  static UpdateError offline(std::string description);
  // The service answered with an unexpected status (0 when the answer was not HTTP).
  static UpdateError server(std::int64_t status);
  // The notice could not be read.
  static UpdateError malformed();
  // The answer went on past UpdateService::maximumNoticeBytes; reading stopped there.
  static UpdateError tooLarge();

  Kind kind() const { return kind_; }
  // The transport failure's description (offline only).
  const std::string& description() const { return description_; }
  // The HTTP status (server only).
  std::int64_t status() const { return status_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  friend bool operator==(const UpdateError& a, const UpdateError& b) {
    return a.kind_ == b.kind_ && a.description_ == b.description_ && a.status_ == b.status_;
  }

 private:
  UpdateError(Kind kind, std::string description, std::int64_t status);

  Kind kind_;
  std::string description_;
  std::int64_t status_;
  std::string message_;
};

// A blocking HTTP client, behind an interface so callers and tests can swap it.
struct HTTPRequest {
  std::string url;
  std::chrono::milliseconds timeout{20'000};
  // The most body bytes read; a longer answer ends the transfer with TooLarge. None: no cap.
  std::optional<std::size_t> maximumBytes{};
};

struct HTTPResponse {
  bool isHTTP = true;
  std::int64_t status = 0;
  std::string body;
};

class HTTPSession {
 public:
  class TransportError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };
  // The body grew past the request's maximumBytes; nothing more was read.
  class TooLarge : public TransportError {
   public:
    explicit TooLarge(std::size_t maximumBytes);
    std::size_t maximumBytes() const { return maximumBytes_; }

   private:
    std::size_t maximumBytes_;
  };

  virtual ~HTTPSession() = default;
  // Sends a GET and waits for the whole answer. Throws TransportError when no answer came
  // (including a time-out) and CancellationError as soon as `stop` is requested. Blocks:
  // never call it on the GUI thread.
  virtual HTTPResponse get(const HTTPRequest& request, std::stop_token stop) = 0;
};

// libcurl, HTTP and HTTPS only, redirects followed; the time-out covers the whole exchange.
class CurlHTTPSession final : public HTTPSession {
 public:
  HTTPResponse get(const HTTPRequest& request, std::stop_token stop) override;
};

namespace UpdateService {

inline constexpr std::chrono::seconds requestTimeout{20};
// A notice is a few kilobytes; an answer this long is not one, and is not read on.
inline constexpr std::size_t maximumNoticeBytes = 1'000'000;
inline constexpr const char* maximumNoticeText = "1 MB";

// The feed address: Backend::baseURL() with "/release/latest" appended to its path and the
// query "channel=<channel>&build=<afterBuild>"; absent when it cannot be composed.
std::optional<std::string> feedAddress(std::int64_t afterBuild, std::string_view channel);

// The newest release of `channel` after build `afterBuild`, or none when the service offers
// nothing (204). Throws UpdateError, or CancellationError when `stop` is requested. Blocks.
std::optional<Release> latest(std::int64_t afterBuild, std::string_view channel, HTTPSession& session,
                              std::stop_token stop = {});

}  // namespace UpdateService

}  // namespace korvani
