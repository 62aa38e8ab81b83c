#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Foundation/Json.h"

// What a portal tool prints and how it is read. A search that succeeds exits 0 and prints
// one PortalSearchOutput object (a detail read: one PortalResult, or a search output whose
// first result is taken); a tool that fails exits non-zero and prints one PortalError object
// on standard error. Decoding is strict about JSON types and lenient only about absence:
// a missing or null optional field is absent, a missing or null required field fails the
// whole document, and keys not listed are ignored. The exceptions: one result of a search
// output that cannot be read is left out alone (UnreadableResult), and the meta's keys after
// `page` read a value of another type as absent (see Meta). Encoding leaves
// absent optionals out.
namespace korvani {

// One posting as a portal reports it.
struct PortalResult {
  std::optional<std::string> id{};
  std::optional<std::string> title{};
  std::optional<std::string> company{};
  std::optional<std::string> location{};
  // As the portal writes it; not parsed here.
  std::optional<std::string> date{};
  std::optional<std::string> url{};
  // False when the portal reports the posting closed.
  std::optional<bool> isActive{};
  // Plain text, or HTML when `descriptionFormat` says so.
  std::optional<std::string> description{};
  // As the portal writes it; not parsed here.
  std::optional<std::string> deadline{};
  // "html" when `description` is the posting's markup as the board sent it, so that what
  // the markup hides can be found; "text" or absent for plain text. No other value decodes.
  std::optional<std::string> descriptionFormat{};
  // Attached by the caller after decoding; never read from or written to JSON.
  std::optional<std::string> portalTag{};

  // A posting the system can store: title, company and URL all non-empty (not trimmed).
  bool isUsable() const;
  bool isDescriptionHTML() const { return descriptionFormat == "html"; }
  // The posting's identity key (JobKey::make with absent values as empty texts).
  std::string key() const;

  static PortalResult decode(const json::Json& value);
  json::Json toJson() const;

  friend bool operator==(const PortalResult&, const PortalResult&) = default;
};

// A result a tool listed that could not be read (a value of the wrong type, an entry that is
// no object). It is left out alone; the rest of the reply is read.
struct UnreadableResult {
  std::size_t position = 0;  // 1 for the first result listed
  // What the entry calls itself: its title, else its id, else its address, if a text.
  std::optional<std::string> name{};
  // Why it could not be read, a sentence.
  std::string reason;

  friend bool operator==(const UnreadableResult&, const UnreadableResult&) = default;
};

// For a run's health line: "left out a posting it could not read: result 2 (“Data
// Scientist”): <reason>", naming the first three.
std::string leftOutSentence(const std::vector<UnreadableResult>& unreadable);

struct PortalSearchOutput {
  // Paging information of the portal. `count` and `page` are carried, not interpreted; the
  // run reads the others. They came later to the contract, so a value of another JSON type
  // reads as absent rather than failing a tool that wrote such a key for itself.
  struct Meta {
    std::optional<std::int64_t> count{};
    std::optional<std::int64_t> page{};
    // The result limit the tool used (it may bring the one asked for into its range).
    std::optional<std::int64_t> limit{};
    // True when the reply holds only part of what the search asked for (a board that
    // stopped answering after its first pages): the postings it lacks may be older ones.
    std::optional<bool> partial{};
    // The tool's own words on the reply: why it is partial, or a value it changed.
    std::optional<std::string> note{};
    // When the board sent what the reply holds, as an ISO 8601 date-time: the oldest of the
    // board's replies the tool read, a cached one's own time. Postings the board listed
    // later are not in it.
    std::optional<std::string> fetchedAt{};
    // The oldest day ("yyyy-MM-dd", UTC) the reply reaches back to, counting a board's delay
    // in showing postings. Every posting the board lists after that day was read; that day's
    // may be cut, older ones were not read. A reply cut by its limit reaches only its cut.
    std::optional<std::string> oldestDay{};
    // The oldest day ("yyyy-MM-dd", UTC) where two pages the tool read may have shown the board
    // at two moments, so that a posting of that day or later may have slipped between them; a
    // later search asking back to that day reads across. None when every page was shown whole.
    std::optional<std::string> recheckDay{};
    // Every day ("yyyy-MM-dd", UTC) such a seam may hide a posting of, oldest first: the days
    // between the postings on a seam's two sides. Empty when the tool does not name them.
    std::vector<std::string> unmetDays{};
    // Those of `unmetDays` whose seams the search could have read across and did not (for
    // want of requests, or of a page across them); empty when it left none, or does not say.
    std::vector<std::string> leftDays{};

    static Meta decode(const json::Json& value);
    json::Json toJson() const;

    friend bool operator==(const Meta&, const Meta&) = default;
  };

  std::optional<Meta> meta{};
  // In the portal's order; may be empty.
  std::vector<PortalResult> results{};
  // The entries of `results` in the tool's output that could not be read; never coded.
  std::vector<UnreadableResult> unreadable{};

  PortalSearchOutput() = default;
  // A reply that says nothing more than its results.
  PortalSearchOutput(std::vector<PortalResult> results) : results(std::move(results)) {}

  bool isPartial() const { return meta && meta->partial.value_or(false); }
  // How many results the tool listed, read or not: what its limit counted.
  std::size_t listed() const { return results.size() + unreadable.size(); }
  // The result limit the tool says it used, if it says one.
  std::optional<std::int64_t> usedLimit() const { return meta ? meta->limit : std::nullopt; }
  // When the board sent what the reply holds, if the tool says so readably.
  std::optional<Instant> fetchedAt() const;

  static PortalSearchOutput decode(const json::Json& value);
  json::Json toJson() const;

  friend bool operator==(const PortalSearchOutput&, const PortalSearchOutput&) = default;
};

// The error record a failing tool prints, and the error thrown for any portal failure.
// `what()` is the human-readable message.
class PortalError : public std::exception {
 public:
  PortalError(std::string error, std::string code) : error(std::move(error)), code(std::move(code)) {}

  // Human-readable message.
  std::string error;
  // Machine-readable code chosen by the tool, or by the caller when it makes the error.
  std::string code;

  const char* what() const noexcept override { return error.c_str(); }

  // A rate-limit refusal: the code "RATE_LIMITED", or a message a board's throttling gave
  // (a 429 status, not the digits inside an id or a count; "Too Many Requests"; a 503 with a
  // Retry-After).
  bool isRateLimited() const;
  // The board says the posting is gone: the code "NOT_FOUND" or "GONE". Reading it again
  // cannot help, unlike a failure that may pass (the network, a time-out, a 5xx).
  bool isGone() const;

  static PortalError decode(const json::Json& value);
  json::Json toJson() const;

  friend bool operator==(const PortalError& a, const PortalError& b) {
    return a.error == b.error && a.code == b.code;
  }
};

// The health verdict of one portal in one run.
enum class PortalHealth { healthy, degraded, broken, inconclusiveRateLimited, skippedDisabled };

std::string_view rawValue(PortalHealth health);
// Only the five raw values; labels and any other text give nothing.
std::optional<PortalHealth> portalHealthFromRaw(std::string_view raw);
// The text written after the portal name in a run's health lines.
std::string_view label(PortalHealth health);
// Everything but `healthy` is worth a line in the run's report.
bool needsReporting(PortalHealth health);
json::Json toJson(PortalHealth health);
PortalHealth decodePortalHealth(const json::Json& value);

namespace PortalDiagnosis {

// Quality signals of one portal's result list, in a fixed order (company, titles, markup,
// host); empty when nothing looks wrong. `portalHost` is the host the portal's description
// names; when absent or empty the URL check is skipped.
std::vector<std::string> degradedSignals(const std::vector<PortalResult>& results,
                                         const std::optional<std::string>& portalHost);

}  // namespace PortalDiagnosis

}  // namespace korvani
