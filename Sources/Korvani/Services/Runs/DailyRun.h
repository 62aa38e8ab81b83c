#pragma once

// One daily run of a run worker, from the preflight to the finished record: it searches
// every enabled search on every ready portal, each combination with a day window of its
// own, reads and cleans the postings not stored yet, stores them, records how far each
// combination was searched, scores what waits for a score and completes the run.
//
// Made and used once, inside ScrapeWorker::performRunDaily on the worker's executor; it
// works through the worker's own steps (saves, publications, cancellation checks, outside
// calls) and holds the run's working state between its phases.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Korvani/Services/Runs/ScrapeWorker.h"

namespace korvani {

class DailyRun {
 public:
  using Outcome = ScrapeWorker::Outcome;

  DailyRun(ScrapeWorker& worker, AgentEngine engine, std::string model, bool isFirstRun);
  DailyRun(const DailyRun&) = delete;
  DailyRun& operator=(const DailyRun&) = delete;

  // The whole run; returns its outcome or throws, as ScrapeWorker::performRunDaily does.
  Outcome run();

 private:
  // One search term of one search, in one place, on one portal.
  struct SearchTask {
    const SearchInput* search;
    std::string term;
    SearchPlace place;
    const Portal* portal;
  };

  // A task that read its window: its key may take `moment` once every posting in `keys`
  // (the usable ones it found inside the window) is saved.
  struct CoveredTask {
    UUID search;
    std::string windowKey;
    Instant moment;
    std::vector<std::string> keys;
  };

  // ---- the phases, in their order ----

  // The runtime, the enabled searches and the ready portals; the finished outcome when the
  // run ends here.
  std::optional<Outcome> preflight();
  // One task per search, trimmed term, place and named ready portal.
  void planTasks();
  // Runs every task, one after the other, until the last or a stop.
  void search();
  // Closes the search phase and records it; the finished outcome when the run was stopped.
  std::optional<Outcome> closeSearches();
  // A health line for each portal whose results look wrong.
  void reportDegradedPortals();
  // Reads and stores the new postings, reads again those an earlier read failed on, and
  // records the coverage of what is now stored.
  void read();
  // Scores every posting that waits for a score.
  void score();
  // Reports the first error and completes the run.
  Outcome record();

  // ---- the search phase's steps ----

  // One task; false when the run is to stop searching.
  bool searchTask(std::size_t index);
  PortalSearchOutput askPortal(const SearchTask& task, std::int64_t days, std::int64_t limit);
  // Postings of a reply inside the window that neither the store nor an earlier task has.
  std::int64_t unseen(const PortalSearchOutput& reply, const std::optional<Instant>& firstDay);
  // The keys saved before this run, read once when first needed.
  const std::unordered_set<std::string>& savedBefore();

  // ---- the read phase's steps ----

  // Whether the run is to stop reading (a stop asked for); a held save failure is thrown.
  bool stopRequested();
  // How a detail read ended.
  enum class DetailRead {
    // Read into the posting, or failed and noted on it.
    read,
    // Not read, and no attempt charged: the portal asked for fewer requests.
    postponed,
    // The run is to stop (the read was cancelled, or results are no longer taken); the
    // posting is left as it was.
    stop,
  };
  // Reads a posting's detail into `job`, unless its portal asked for fewer requests.
  DetailRead readDetail(const Portal& portal, const std::string& idOrURL, const std::shared_ptr<Job>& job);
  // Whether `error` is the portal asking for fewer requests; if so, the portal is read no
  // more this run, and a health line (noted on `search`) says so.
  bool throttle(const Portal& portal, const std::exception_ptr& error, const std::optional<UUID>& search);
  // Leaves `job` waiting for a read by a later run, its attempts unchanged.
  void postpone(const Portal& portal, const std::shared_ptr<Job>& job);
  // Stores a new posting read this run; false when a stop ended the store.
  bool store(const std::shared_ptr<Job>& job);
  // Counts one posting read and publishes the progress.
  void lap();

  // The coverage rule. A combination's key (portal, place, term) records how far its board
  // was read, never more; the next run's window reaches back from it, a day further.
  // - A task's reply moves the key only to when the board sent it (a tool serving its cache
  //   says when), if that is before the search start.
  // - A reply that stopped early (partial, or filling its limit) moves the key only when the
  //   oldest day it read reaches back to the last search, or the window's start; otherwise
  //   a health line says what was not read, and the key stays for the next run to ask again.
  //   (ScrapeWindow::coveredUntil reads this from the reply.)
  // - The key moves only once every usable posting its tasks found is saved: a stop, a
  //   failed save or a crash before then leaves its earlier moment, so the next run asks
  //   for the longer window again and finds what was not stored.
  // `isSaved` says which keys are saved. Hands the coverage to the history sink.
  void reconcileCoverage(const std::function<bool(const std::string&)>& isSaved);

  ScrapeWorker& worker_;
  const AgentEngine engine_;
  const std::string model_;

  ScrapeProgressState progress_;
  Outcome outcome_;
  ScrapeRun* run_ = nullptr;

  std::vector<SearchInput> enabled_;
  std::vector<Portal> ready_;
  std::vector<SearchTask> tasks_;

  // The search phase.
  Instant searchStart_;
  WorkClock searchClock_;
  std::vector<PortalResult> searchResults_;
  std::unordered_map<std::string, UUID> creditOf_;
  std::unordered_map<std::string, SearchPlace> placeOf_;
  std::unordered_map<std::string, std::vector<PortalResult>> byPortal_;
  std::vector<CoveredTask> covered_;
  std::optional<std::unordered_set<std::string>> savedKeys_;

  // The read phase. Stored postings are only counted: each is released once saved, so the
  // run does not hold them all.
  std::map<std::string, const Portal*> portalsByName_;
  // The portals that asked for fewer requests, with what they said.
  std::map<std::string, std::string> throttled_;
  int storedThisRun_ = 0;
  std::unordered_set<std::string> storedKeysThisRun_;
  int readThisRun_ = 0;
  int toRead_ = 0;
  WorkClock readClock_;
};

}  // namespace korvani
