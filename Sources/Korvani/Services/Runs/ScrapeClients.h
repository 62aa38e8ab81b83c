#pragma once

// Everything outside the app that a run reaches goes through one value: portal discovery,
// the runtime check, one portal search, one posting's detail and one agent scoring, plus
// the guard's check of a posting and three fault-injection hooks the run machinery calls
// just before it reads or writes the store. Each member is a function, so tests put in
// their own without touching the code that uses them; the shipped program only builds
// `ScrapeClients::live()`, whose hooks do nothing.
//
// The value is immutable and every function in it may be called from any thread (except
// beforeUICommit, which the coordinator calls on the main thread). The calls that run a
// tool block their caller and end with CancellationError when `stop` is requested.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Korvani/Services/Runs/PortalRunner.h"
#include "Korvani/Services/Runs/RunInput.h"
#include "KorvaniKit/Rules/AgentOutput.h"
#include "KorvaniKit/Portals/PortalContract.h"
#include "KorvaniKit/Portals/SearchPlace.h"
#include "KorvaniKit/Rules/PostingGuard.h"

namespace korvani {

class GazetteerSearch;

// Called just before the run machinery touches the store; a hook that throws makes the
// fetch or save it precedes fail with that error. The defaults do nothing.
struct ScrapeFaultHooks {
  // Before a save of a context that has changes.
  std::function<void()> beforeSave = [] {};
  // Before a fetch, with the record type's name ("Job", "Profile", "SearchQuery").
  std::function<void(const std::string& entityName)> beforeFetch = [](const std::string&) {};
  // On the main thread, before the coordinator saves edits the views left unsaved.
  std::function<void()> beforeUICommit = [] {};
};

struct PortalEnvironment {
  // The installed portal tools, with their enabled flag, host and install state.
  std::function<std::vector<Portal>()> discover = [] { return std::vector<Portal>{}; };
  // Whether the bun runtime can be found.
  std::function<bool()> isRuntimeAvailable = [] { return false; };

  // PortalRunner::installed() and a login-shell lookup of "bun". Never fail.
  static PortalEnvironment live();
};

struct ScrapeClients {
  // A search's reply: its results and the tool's meta (partial, the limit it used). The
  // window is `maxAgeDays` days back from `searchStart`, when the run's searches began.
  using Search = std::function<PortalSearchOutput(
      const Portal& portal, const std::string& query, const std::string& location, std::int64_t maxAgeDays,
      Instant searchStart, std::int64_t limit, std::int64_t radiusKm, std::stop_token stop)>;
  using Detail = std::function<PortalResult(const Portal& portal, const std::string& idOrURL, std::stop_token stop)>;
  using Score = std::function<ScoreReply(const ScoringRequest& request, std::stop_token stop)>;
  // The --location text of a search place (PortalLocation::argument). It may read the city
  // table; a stop ends that read with CancellationError, else it never fails.
  using Location = std::function<std::string(const SearchPlace& place, std::stop_token stop)>;
  // The guard's reading of a posting's description (PostingGuard::scan). A long posting
  // takes it a while, so it gives way to a stop as the tool calls do: tests hold it here to
  // see that no Stop or quit waits for it.
  using Check = std::function<PostingGuard::Result(std::string_view text, bool isHTML, std::stop_token stop)>;

  ScrapeFaultHooks faults;
  PortalEnvironment environment;
  Location location = [](const SearchPlace& place, std::stop_token) { return place.name; };
  Search search;
  Detail detail;
  Score score;
  Check check = [](std::string_view text, bool isHTML, std::stop_token stop) {
    return PostingGuard::scan(text, isHTML, stop);
  };

  // The production clients: no faults, the real portals and the configured agent; a bare
  // place name gets its country from the city table (read once, when first needed).
  static ScrapeClients live();

  // The live scoring call: runs the request's agent with its configuration (the
  // executable and the effort always given as overrides, also when empty) and decodes
  // the reply as a ScoreReply. Adds no retry, pause or time-out of its own; throws what
  // the agent runner and the decoder throw.
  static ScoreReply liveScore(const ScoringRequest& request, std::stop_token stop);
  // The agent runner that liveScore uses for a configuration.
  static AgentRunner runner(const AgentConfiguration& configuration);
  // The live --location: a bare place name gets its country from `cities`, whose table is
  // read at the first such name; other names go as they are, and the table is not read.
  static Location placeLocation(std::shared_ptr<GazetteerSearch> cities);
};

}  // namespace korvani
