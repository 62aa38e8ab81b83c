#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/MCP/MCPCoding.h"
#include "KorvaniKit/Rules/MatchFilter.h"
#include "KorvaniKit/Rules/ProfileDraft.h"
#include "KorvaniKit/MCP/SetupProgress.h"
#include "KorvaniKit/Foundation/UUID.h"

namespace korvani {

// ---------------------------------------------------------------------------------------
// Faults

// A condition the AI client's user can act on, raised by the data source or by the tool
// service. `message()` (also `what()`) is the only wording ever shown for it.
class MCPFault : public std::exception {
 public:
  enum class Kind { startupFailed, notSetUp, noSuchSearch, noSuchMatch, noSuchRun, badArgument, busy, shuttingDown };

  // An operation was admitted but failed while starting; the text is that failure's own.
  static MCPFault startupFailed(std::string description);
  // Setup is not complete; the text is a lower-case blocker clause (SetupProgress::blocker).
  static MCPFault notSetUp(std::string blocker);
  static MCPFault noSuchSearch(UUID id);
  static MCPFault noSuchMatch(std::string key);
  static MCPFault noSuchRun(UUID id);
  // The arguments cannot be used; the text is the complete message.
  static MCPFault badArgument(std::string message);
  static MCPFault busy();
  // Busy, told in a sentence of its own: what is running and when to ask again.
  static MCPFault busy(std::string sentence);
  static MCPFault shuttingDown();

  Kind kind() const { return kind_; }
  // The carried text of startupFailed, notSetUp, noSuchMatch, badArgument and a busy with a
  // sentence; else empty.
  const std::string& text() const { return text_; }
  // The carried id of noSuchSearch and noSuchRun.
  const std::optional<UUID>& id() const { return id_; }

  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  friend bool operator==(const MCPFault& a, const MCPFault& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.id_ == b.id_;
  }

 private:
  MCPFault(Kind kind, std::string text, std::optional<UUID> id);

  Kind kind_;
  std::string text_;
  std::optional<UUID> id_;
  std::string message_;
};

// ---------------------------------------------------------------------------------------
// Transfer records: what crosses the data-source contract and what the tools read and
// write as JSON. Every key is the field's own name; an optional field without a value is
// left out (a null read counts as absent); unknown keys are ignored when reading.

struct MCPMatchSummary {
  std::string key;
  std::string title;
  std::string company;
  std::string location;
  std::string url;
  std::string portal;
  std::optional<std::string> postedDate;  // "yyyy-MM-dd"
  std::optional<std::string> deadline;    // "yyyy-MM-dd"
  Instant firstSeen;
  std::string status;
  std::optional<std::int64_t> overall;
  std::optional<std::string> band;
  bool isScoreStale = false;

  json::Json toJson() const;
  static MCPMatchSummary decode(const json::Json& value, const mcpcoding::Path& path = {});
  friend bool operator==(const MCPMatchSummary&, const MCPMatchSummary&) = default;
};

struct MCPMatchDetail {
  MCPMatchSummary summary;
  std::string description;
  std::optional<std::int64_t> technical;
  std::optional<std::int64_t> experience;
  std::optional<std::int64_t> behavioral;
  std::optional<std::int64_t> career;
  std::optional<std::string> locationVerdict;
  std::optional<std::string> languageGate;
  std::vector<std::string> strengths;
  std::vector<std::string> gaps;
  std::optional<Instant> scoredAt;
  std::optional<std::string> scoringModel;

  json::Json toJson() const;
  static MCPMatchDetail decode(const json::Json& value, const mcpcoding::Path& path = {});
  friend bool operator==(const MCPMatchDetail&, const MCPMatchDetail&) = default;
};

// A place of a search by name and radius; both keys are required in every direction.
struct MCPPlace {
  std::string name;
  std::int64_t radiusKm = 0;  // 0: no radius
  // Written in replies where the run cannot apply the radius: "by name, no radius" for a
  // place without coordinates. Read back when sent, and ignored by the app.
  std::optional<std::string> note{};

  json::Json toJson() const;
  static MCPPlace decode(const json::Json& value, const mcpcoding::Path& path = {});
  friend bool operator==(const MCPPlace&, const MCPPlace&) = default;
};

struct MCPSearch {
  UUID uuid;
  std::string title;
  std::vector<std::string> terms;
  std::vector<MCPPlace> places;
  std::int64_t maxAgeDays = 0;
  std::vector<std::string> portals;  // empty: every installed portal
  bool isEnabled = true;
  std::int64_t resultLimit = 0;
  Instant createdAt;

  json::Json toJson() const;
  static MCPSearch decode(const json::Json& value, const mcpcoding::Path& path = {});
  friend bool operator==(const MCPSearch&, const MCPSearch&) = default;
};

// The fields a client sends to create or change a search. An absent field changes nothing
// (or takes the default for a new search); a present list replaces the whole list. No value
// is trimmed, clamped or checked here beyond validatedForCreate().
struct MCPSearchDraft {
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> terms;
  std::optional<std::vector<MCPPlace>> places;
  std::optional<std::int64_t> maxAgeDays;
  std::optional<std::vector<std::string>> portals;
  std::optional<bool> isEnabled;
  std::optional<std::int64_t> resultLimit;

  // The draft unchanged when it has a title and at least one term that are not blank;
  // otherwise MCPFault::badArgument (the title is looked at first).
  MCPSearchDraft validatedForCreate() const;

  json::Json toJson() const;
  static MCPSearchDraft decode(const json::Json& value, const mcpcoding::Path& path = {});
  friend bool operator==(const MCPSearchDraft&, const MCPSearchDraft&) = default;
};

struct MCPRunStatus {
  struct Phase {
    std::string id;
    std::string title;
    std::string state;  // "pending", "active", "done" or "failed"
    std::optional<double> fraction;
    std::optional<double> eta;  // seconds left

    json::Json toJson() const;
    static Phase decode(const json::Json& value, const mcpcoding::Path& path = {});
    friend bool operator==(const Phase&, const Phase&) = default;
  };

  UUID id;
  bool isFinished = false;
  bool wasAlreadyRunning = false;
  Instant startedAt;
  std::optional<Instant> finishedAt;
  std::vector<Phase> phases;
  std::optional<std::int64_t> found;
  std::optional<std::int64_t> stored;
  std::optional<std::int64_t> scored;
  std::optional<std::int64_t> strongFits;
  std::vector<std::string> portalTrouble;
  // What failed: why a portal could not be searched, a posting not scored, the run stopped.
  // A finished run with failures and nothing found is not a clean run that found nothing.
  std::vector<std::string> errors;

  json::Json toJson() const;
  static MCPRunStatus decode(const json::Json& value, const mcpcoding::Path& path = {});
  friend bool operator==(const MCPRunStatus&, const MCPRunStatus&) = default;
};

struct MCPRescoreStatus {
  std::int64_t selected = 0;
  std::optional<MCPRunStatus> run;
  std::optional<std::string> note;

  json::Json toJson() const;
  static MCPRescoreStatus decode(const json::Json& value, const mcpcoding::Path& path = {});
  friend bool operator==(const MCPRescoreStatus&, const MCPRescoreStatus&) = default;
};

// A change to the profile: one optional field per profile field. An absent field (or a
// null) leaves the profile's field alone; a present one replaces it whole, so "" or []
// clears it. Entries read from JSON get fresh identities.
struct MCPProfilePatch {
  std::optional<std::string> name;
  std::optional<std::string> headline;
  std::optional<std::string> location;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> summary;
  std::optional<std::vector<ProfileDraft::Language>> languages;
  std::optional<std::vector<std::string>> primarySkills;
  std::optional<std::vector<std::string>> secondarySkills;
  std::optional<std::vector<ProfileDraft::Experience>> experience;
  std::optional<std::vector<ProfileDraft::Education>> education;
  std::optional<std::vector<std::string>> certifications;
  std::optional<std::vector<std::string>> careerGoals;
  std::optional<std::vector<std::string>> dealBreakers;
  std::optional<std::vector<std::string>> suggestedSearchTitles;

  bool isEmpty() const;
  ProfileDraft applied(const ProfileDraft& draft) const;

  json::Json toJson() const;
  static MCPProfilePatch decode(const json::Json& value, const mcpcoding::Path& path = {});
  friend bool operator==(const MCPProfilePatch&, const MCPProfilePatch&) = default;
};

// ---------------------------------------------------------------------------------------
// The data-source contract

// The result of one data-source operation: a value or the error it failed with.
template <typename T>
class MCPOutcome {
 public:
  MCPOutcome(T value) : state_(std::move(value)) {}  // NOLINT: a value converts on purpose
  static MCPOutcome failure(std::exception_ptr error) { return MCPOutcome(std::move(error)); }
  template <typename E>
  static MCPOutcome failure(E error) {
    return MCPOutcome(std::make_exception_ptr(std::move(error)));
  }

  bool succeeded() const { return std::holds_alternative<T>(state_); }
  std::exception_ptr error() const { return succeeded() ? nullptr : std::get<std::exception_ptr>(state_); }
  // The value, or the failure rethrown.
  const T& value() const {
    if (!succeeded()) std::rethrow_exception(std::get<std::exception_ptr>(state_));
    return std::get<T>(state_);
  }

 private:
  explicit MCPOutcome(std::exception_ptr error) : state_(std::move(error)) {}
  std::variant<T, std::exception_ptr> state_;
};

// What the MCP tool service reads and changes on behalf of an AI client: twelve
// asynchronous operations, one behind each tool. Each answers through its reply callback,
// exactly once, from any thread and at any later time; the service never waits for it on
// the caller's thread. Calls may overlap. Every operation may fail with an MCPFault or any
// other error; once the source has begun to shut down, all of them but setupFacts() fail
// with MCPFault::shuttingDown() before doing anything.
class MCPDataSource {
 public:
  template <typename T>
  using Reply = std::function<void(MCPOutcome<T>)>;

  virtual ~MCPDataSource() = default;

  // The setup facts as they stand now; never waits for a run. Fails only when what they
  // are read from cannot be read: facts made up then would tell the client that nothing is
  // set up, and have its user set everything up again.
  virtual void setupFacts(Reply<SetupProgress::Facts> reply) = 0;
  // At most `limit` (1 to 200) summaries of scored postings the filter keeps, in its order.
  virtual void listMatches(MatchFilter filter, std::int64_t limit, Reply<std::vector<MCPMatchSummary>> reply) = 0;
  // The posting whose key equals `key` exactly; MCPFault::noSuchMatch otherwise.
  virtual void match(std::string key, Reply<MCPMatchDetail> reply) = 0;
  // Every saved search, enabled or not.
  virtual void listSearches(Reply<std::vector<MCPSearch>> reply) = 0;
  // Saves a search from a validated draft; absent fields take the defaults of a new search.
  virtual void createSearch(MCPSearchDraft draft, Reply<MCPSearch> reply) = 0;
  // Sets the draft's present fields on the search; MCPFault::noSuchSearch when none has it.
  virtual void updateSearch(UUID uuid, MCPSearchDraft draft, Reply<MCPSearch> reply) = 0;
  // Deletes the search for good; MCPFault::noSuchSearch when none has it.
  virtual void deleteSearch(UUID uuid, Reply<std::monostate> reply) = 0;
  // Starts a run (of one search, or of every enabled one) or joins the one under way, and
  // answers at once with its status.
  virtual void runSearch(std::optional<UUID> uuid, Reply<MCPRunStatus> reply) = 0;
  // The status of a run record, finished or not; MCPFault::noSuchRun otherwise.
  virtual void run(UUID id, Reply<MCPRunStatus> reply) = 0;
  // Scores again, or joins, the outdated scores of postings first seen within `withinDays`
  // (0: any age), at most `limit` (1 to 200) of them.
  virtual void rescoreOutdated(std::int64_t withinDays, std::int64_t limit, Reply<MCPRescoreStatus> reply) = 0;
  virtual void profile(Reply<ProfileDraft> reply) = 0;
  // Applies a non-empty patch to the stored profile and answers with the profile as stored.
  virtual void updateProfile(MCPProfilePatch patch, Reply<ProfileDraft> reply) = 0;
};

}  // namespace korvani
