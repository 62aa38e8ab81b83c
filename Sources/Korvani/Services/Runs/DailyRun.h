#pragma once

// One daily run of a run worker, from the preflight to the finished record: it searches
// every enabled search on every ready portal, each combination with a day window of its
// own, reads and cleans the postings not stored yet, stores them, records how far each
// combination was searched, scores what waits for a score and completes the run.
//
// Made and used once, inside ScrapeWorker::performRunDaily on the worker's executor; it
// works through the steps the worker lends it (DailyRun::Worker) and holds the run's
// working state between its phases.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Korvani/Services/Runs/PortalRunner.h"
#include "Korvani/Services/Runs/RunBatchCommitter.h"
#include "Korvani/Services/Runs/RunInput.h"
#include "Korvani/Services/Runs/ScrapeClients.h"
#include "Korvani/Services/Runs/ScrapeProgress.h"
#include "Korvani/Services/Runs/ScrapeProgressSink.h"
#include "Korvani/Services/Runs/ScrapeWorkerRecords.h"
#include "KorvaniKit/Portals/ScrapeWindow.h"
#include "KorvaniKit/Runtime/RunCancellation.h"

namespace korvani {

class DailyRun {
 public:
  using Outcome = scrapeworker::Outcome;
  using JobList = std::vector<std::shared_ptr<Job>>;

  // What a daily run takes of the run worker that makes it. Every call is made on the
  // worker's executor.
  class Worker {
   public:
    virtual ~Worker() = default;

    // The searches and setup the run was given, and the record it fills.
    virtual const RunInput& input() const = 0;
    virtual ScrapeRun& record() = 0;
    virtual Instant now() const = 0;

    // Outside calls: `call` runs off the executor, which serves the worker's own jobs
    // meanwhile, and gets the operation's stop; its error is thrown here.
    virtual const ScrapeClients& clients() const = 0;
    virtual void suspend(const std::function<void(std::stop_token)>& call) = 0;

    // The user's stop. `isCancelled` throws a held save failure and marks `progress`
    // cancelled once a stop was asked for.
    virtual RunCancellation& cancellation() = 0;
    virtual bool isCancelled(ScrapeProgressState& progress) = 0;

    // Saving, telling and ending, as ScrapeWorker's steps of the same names.
    virtual void save(bool force) = 0;
    virtual RunBatchCommitter& committer() = 0;
    virtual void publish(const ScrapeProgressState& state, bool force) = 0;
    virtual void send(const ScrapeProgressSink::Event& event) = 0;
    virtual Outcome complete(ScrapeRun& run, ScrapeProgressState& progress, Outcome& outcome) = 0;

    // The store: one new posting, the keys saved, the postings to read again.
    virtual void insert(const std::shared_ptr<Job>& job) = 0;
    virtual std::unordered_set<std::string> storedKeys() = 0;
    virtual JobList unreadJobs() = 0;
    // Hands the searches' coverage to the search history; throws what it throws.
    virtual void reconcileHistory(const std::vector<SearchInput>& searches,
                                  const SearchHistory::Coverage& coverage) = 0;
    // The scoring loop of every run kind.
    virtual void scorePending(AgentEngine engine, const std::string& model, ScrapeProgressState& progress,
                              ScrapeRun& run, Outcome& outcome) = 0;
  };

  DailyRun(Worker& worker, AgentEngine engine, std::string model, bool isFirstRun);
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
    // The start the combination still owes once its key moves: a day the tool could not yet
    // show it read whole (two pages of two moments met there).
    std::optional<Instant> owes{};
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

  // How far back a task asks: its combination's key, when that was last searched, and its
  // window from the search start.
  struct TaskWindow {
    std::string key;
    std::optional<Instant> lastScraped;
    ScrapeWindow::Window window;
  };
  // What a task's calls brought: the last reply and the limit it was asked with, the step
  // each deeper call added, and the failure that ended the calls.
  struct TaskReply {
    std::optional<PortalSearchOutput> reply;
    std::int64_t asked = 0;
    std::int64_t step = 0;
    std::exception_ptr failure;
  };

  // One task; false when the run is to stop searching.
  bool searchTask(std::size_t index);
  TaskWindow windowOf(const SearchTask& task) const;
  // Asks the task's portal, then deeper while a full reply holds only postings already known.
  TaskReply askDeeper(const SearchTask& task, const TaskWindow& window);
  // Takes the reply's postings inside the window, keeps how far it read for the key, and
  // says what it did not read; a failure while taking it becomes the task's failure.
  void takeReply(const SearchTask& task, const TaskWindow& window, TaskReply& answer);
  // Says why the task's calls failed; false when a stop ended them.
  bool sayFailure(const SearchTask& task, const std::exception_ptr& failure);
  PortalSearchOutput askPortal(const SearchTask& task, std::int64_t days, std::int64_t limit);
  // A health line, noted on its search.
  void sayHealth(const std::string& line, const UUID& search);
  // Postings of a reply inside the window that neither the store nor an earlier task has.
  std::int64_t unseen(const PortalSearchOutput& reply, const std::optional<Instant>& firstDay);
  // The keys saved before this run, read once when first needed.
  const std::unordered_set<std::string>& savedBefore();

  // ---- the read phase's steps ----

  // How a detail read ended.
  enum class DetailRead {
    // Read into the posting, or failed and noted on it.
    read,
    // Not read, and no attempt charged: the portal asked for fewer requests or rests, or its
    // reads end before the posting (a later read reaches it).
    postponed,
    // The run is to stop (the read was cancelled, or results are no longer taken); the
    // posting is left as it was.
    stop,
  };
  // Reads a posting's detail into `job`, unless its portal rests. A read that runs out of
  // time is a failed read, and its portal then rests.
  DetailRead readDetail(const Portal& portal, const std::string& idOrURL, const std::shared_ptr<Job>& job);
  // Whether `error` is the portal asking for fewer requests; if so, the portal rests, and a
  // health line (noted on `search`) says so.
  bool throttle(const Portal& portal, const std::exception_ptr& error, const std::optional<UUID>& search);
  // The portal is read no more this run; its postings keep `why` until a later run reads them,
  // and every search whose postings it leaves unread notes `line`, the run's word for it.
  void rest(const Portal& portal, const std::string& why, const std::string& line);
  // Notes on the posting's search why its portal left it unread this run.
  void noteRest(const Portal& portal, const Job& job);
  // Leaves `job` waiting for a read by a later run with `why`, its attempts unchanged.
  void postpone(const std::shared_ptr<Job>& job, const std::string& why);
  // Stores a new posting read this run; false when a stop ended the store.
  bool store(const std::shared_ptr<Job>& job);
  // Counts one posting read and publishes the progress.
  void lap();

  // The coverage rule. A combination's key (portal, place, term) records how far its board
  // was read, never more; the next run's window reaches back from it, a day further.
  // - A task's reply moves the key only to when the board sent it (a tool serving its cache
  //   says when), if that is before the search start.
  // - A reply that stopped early (partial, or filling its limit) moves the key only when the
  //   oldest day it read (the tool's word, which counts a board's display delay, else its
  //   oldest posting's day) reaches back to the last search, or the window's start; otherwise
  //   a health line says what was not read, and the key stays for the next run to ask again.
  //   (ScrapeWindow::coveredUntil reads this from the reply.)
  // - The key moves only once every usable posting its tasks found is saved: a stop, a
  //   failed save or a crash before then leaves its earlier moment, so the next run asks
  //   for the longer window again and finds what was not stored.
  // - A combination whose key does not move, its task run or not, keeps the start its window
  //   reached back to, and later runs read back to it (ScrapeWindow::window): a new search's
  //   first window is read to its start however many runs that takes, within the longest
  //   window; a key that moves owes nothing any more.
  // `isSaved` says which keys are saved. Hands the coverage to the history sink.
  void reconcileCoverage(const std::function<bool(const std::string&)>& isSaved);

  Worker& worker_;
  const AgentEngine engine_;
  const std::string model_;

  ScrapeProgressState progress_;
  Outcome outcome_;
  ScrapeRun* run_ = nullptr;

  std::vector<SearchInput> enabled_;
  std::vector<Portal> ready_;
  std::vector<SearchTask> tasks_;
  // Whether each task's window was worked out and said (a stop or a portal out of time
  // leaves the rest).
  std::vector<bool> asked_;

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
  // The portals read no more this run (they asked for fewer requests, or a call of theirs
  // ran out of time), with what their postings waiting for a read keep.
  std::map<std::string, std::string> resting_;
  // The line that said why each of them rests.
  std::map<std::string, std::string> restLines_;
  // The portals a search or read of which ran out of time: not searched again this run;
  // each search a skipped task of theirs belonged to notes the line that said so.
  std::map<std::string, std::string> timedOut_;
  int storedThisRun_ = 0;
  std::unordered_set<std::string> storedKeysThisRun_;
  int readThisRun_ = 0;
  int toRead_ = 0;
  WorkClock readClock_;
};

}  // namespace korvani
