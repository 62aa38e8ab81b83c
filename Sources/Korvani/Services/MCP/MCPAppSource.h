#pragma once

// The app's answer to MCP tool calls: every operation of the data-source contract over the
// store and the run coordinator. Whatever thread the MCP service calls from, each
// operation first moves to the main thread and does its work there: match reads go to a
// match list store of its own (off the main thread), searches and the profile go through
// the main context, runs and rescoring through the run coordinator with the joining
// admission, so a client that asks for a run while one is under way gets that run.
//
// Once the coordinator has begun to shut down, every operation but setupFacts() is refused
// at once; the ones already under way are counted until they have answered, and
// drainRequests() tells the quit sequence when none is left.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Korvani/Store/Models.h"
#include "Korvani/Services/MCP/MCPMatchViews.h"
#include "Korvani/Services/Matches/MatchListStore.h"
#include "Korvani/Services/Places/CityLookup.h"
#include "Korvani/Services/Runs/RunCoordinator.h"
#include "Korvani/Services/Runs/ScrapeClients.h"
#include "KorvaniKit/MCP/MCPDataSource.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"
#include "KorvaniKit/Foundation/UUID.h"

namespace korvani {

class RunHost;

class MCPAppSource final : public MCPDataSource, public std::enable_shared_from_this<MCPAppSource> {
 public:
  // Made once, on the main thread, before the MCP listener; `model` must outlive it. The
  // match list store is built in the background at once.
  // `places` looks up the place names a client sends that a search does not hold yet (the
  // app's city table when none is given).
  static std::shared_ptr<MCPAppSource> make(RunHost& model, ScrapeClients clients,
                                            std::shared_ptr<AddressSearch> places = nullptr);
  ~MCPAppSource() override;
  MCPAppSource(const MCPAppSource&) = delete;
  MCPAppSource& operator=(const MCPAppSource&) = delete;

  // Runs `done` on the main thread once no counted request is in flight (soon when none
  // is). Callable from any thread; the listener's final clean-up waits for it.
  void drainRequests(std::function<void()> done);
  // The same from a main-thread coroutine.
  QCoro::Task<> drainRequests();

  // Requests being answered now (main thread).
  std::int64_t requestCount() const { return requestCount_; }

  // ---- the data-source contract ----
  void setupFacts(Reply<SetupProgress::Facts> reply) override;
  void listMatches(MatchFilter filter, std::int64_t limit, Reply<std::vector<MCPMatchSummary>> reply) override;
  void match(std::string key, Reply<MCPMatchDetail> reply) override;
  void listSearches(Reply<std::vector<MCPSearch>> reply) override;
  void createSearch(MCPSearchDraft draft, Reply<MCPSearch> reply) override;
  void updateSearch(UUID uuid, MCPSearchDraft draft, Reply<MCPSearch> reply) override;
  void deleteSearch(UUID uuid, Reply<std::monostate> reply) override;
  void runSearch(std::optional<UUID> uuid, Reply<MCPRunStatus> reply) override;
  void run(UUID id, Reply<MCPRunStatus> reply) override;
  void rescoreOutdated(std::int64_t withinDays, std::int64_t limit, Reply<MCPRescoreStatus> reply) override;
  void profile(Reply<ProfileDraft> reply) override;
  void updateProfile(MCPProfilePatch patch, Reply<ProfileDraft> reply) override;

  // Said of a search run by itself that has no term to search for.
  static constexpr const char* noTermsText =
      "The search asked for has no search terms, so nothing was run. Give it a term on the Searches page.";

  // The note of a rescore that found nothing to score again.
  static constexpr const char* nothingToRescoreNote =
      "Nothing to score again: every match in that window was already scored against the current profile.";

 private:
  struct Private {};

 public:
  MCPAppSource(Private, RunHost& model, ScrapeClients clients, std::shared_ptr<AddressSearch> places);

  // "by name, no radius": what a reply says of a place without coordinates.
  static constexpr const char* byNameNote = "by name, no radius";

 private:
  // The reader store, once built (or the error that kept it from being built).
  using Reader = detail::Eventual<std::shared_ptr<MCPMatchViews>>;

  // Moves a counted request to the main thread and answers it with `work`'s result.
  template <typename T, typename Work>
  void serve(Reply<T> reply, Work work);
  template <typename T, typename Work>
  QCoro::Task<> answer(std::shared_ptr<MCPAppSource> self, Reply<T> reply, Work work);

  // Throws MCPFault::shuttingDown() unless the coordinator still admits work.
  void requireRunning() const;
  void beginRequest();
  void endRequest();
  // Throws MCPFault::notSetUp with the first missing step's blocker.
  void requireSetUp();

  QCoro::Task<std::shared_ptr<MCPMatchViews>> readerStore();
  QCoro::Task<std::vector<MCPMatchSummary>> listMatchesWork(MatchFilter filter, std::int64_t limit);
  QCoro::Task<MCPMatchDetail> matchWork(std::string key);
  QCoro::Task<MCPRunStatus> runSearchWork(std::optional<UUID> uuid);
  QCoro::Task<MCPRescoreStatus> rescoreWork(std::int64_t withinDays, std::int64_t limit);
  // Starts `request`, or joins the operation going when it covers it; otherwise busy with a
  // sentence saying what `tool` did not do (`notDone`) and why.
  QCoro::Task<RunCoordinator::StartResult> startMCP(RunCoordinator::Request request, std::string notDone,
                                                    std::string_view tool);
  // Busy, in a sentence naming what runs (and `reason`, why it does not answer the call, when
  // given), what `tool` left undone and when to call it again.
  MCPFault busyWith(const RunCoordinator::Handle& running, const std::string& reason, const std::string& notDone,
                    std::string_view tool);
  // Throws MCPFault::badArgument, saying why and what to do, for a search a run would not
  // search: switched off, without a term, or naming no installed portal.
  void requireSearchable(const SearchQuery& query) const;
  // The folder names of the installed portals.
  std::vector<std::string> installedPortals() const;
  // The portals a client sent as the folder names a search keeps (each once); throws
  // MCPFault::badArgument, listing the installed portals, for a name that is none of theirs.
  std::vector<std::string> portalFolders(const std::vector<std::string>& sent) const;

  RunCoordinator::Request runRequest(RunCoordinator::Kind kind, std::int64_t withinDays, std::int64_t limit) const;
  // The nested read of a run's status: a counted request of its own.
  MCPRunStatus countedRun(const UUID& id);
  MCPRunStatus runStatus(const UUID& id);
  MCPRunStatus status(const ScrapeRun& record, bool wasAlreadyRunning) const;

  std::shared_ptr<SearchQuery> searchQuery(const UUID& uuid);
  static MCPSearch search(const SearchQuery& query);
  // `places`: the draft's places as the search is to hold them (see placesFor).
  static void apply(const MCPSearchDraft& draft, const std::optional<std::vector<SearchPlace>>& places,
                    SearchQuery& query);
  // The draft's places as stored places: one the search already holds by that name keeps
  // its id, coordinates and name and takes the sent radius; any other is looked up in the
  // city table as a name typed into the Where field is.
  QCoro::Task<std::vector<SearchPlace>> placesFor(std::vector<MCPPlace> sent, std::vector<SearchPlace> held);
  QCoro::Task<std::optional<SearchPlace>> cityNamed(std::string name);
  std::vector<MCPSearch> searches();
  void saveAlone(const std::function<void(ModelContext&)>& change);
  QCoro::Task<MCPSearch> created(MCPSearchDraft draft);
  QCoro::Task<MCPSearch> updated(UUID uuid, MCPSearchDraft draft);
  void deleted(const UUID& uuid);
  std::shared_ptr<Profile> requireProfile();
  ProfileDraft patchedProfile(const MCPProfilePatch& patch);

  RunHost& model_;
  const ScrapeClients clients_;
  const std::shared_ptr<AddressSearch> places_;
  std::int64_t requestCount_ = 0;
  std::vector<std::function<void()>> drainWaiters_;
  std::shared_ptr<Reader> reader_ = std::make_shared<Reader>();
  // Builds the reader store: making its executor blocks until its context exists.
  std::unique_ptr<SerialExecutor> builder_;
};

}  // namespace korvani
