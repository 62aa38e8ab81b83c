#pragma once

// The match list store's two reads for MCP clients: the filtered list of matches as
// summaries and one posting with its score details. Both run on the store's own executor
// in a context made for the call, so they see what has been saved and never block the
// main thread; they write nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Services/Matches/MatchListStore.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/MCP/MCPDataSource.h"
#include "KorvaniKit/Rules/MatchFilter.h"

namespace korvani {

// The bodies of the reads; call them only from jobs on `store.executor()`.
//
// At most `limit` summaries (none for a limit of 0 or less) of the postings the filter
// keeps at `now`, in the filter's order. Throws the store's fetch error.
std::vector<MCPMatchSummary> mcpMatchesNow(MatchListStore& store, const MatchFilter& filter, std::int64_t limit,
                                           Instant now = instant::now());
// The posting whose key equals `key` exactly, whatever its status, scored or not. Throws
// MCPFault::noSuchMatch when none has it, or the store's fetch error.
MCPMatchDetail mcpMatchNow(MatchListStore& store, const std::string& key);
// The same reads through a context the caller keeps for them (on one thread, with
// autosave off and no changes of its own): it still reads what is saved at the moment of
// the call, but keeps its connection and the pages it has read between calls.
std::vector<MCPMatchSummary> mcpMatchesIn(ModelContext& context, const MatchFilter& filter, std::int64_t limit,
                                          Instant now = instant::now());
MCPMatchDetail mcpMatchIn(ModelContext& context, const std::string& key);

// From a main-thread coroutine; the read runs on the store's executor and the coroutine
// resumes on the main thread with the result or the error. Bind the awaitable to a local
// before awaiting it (GCC 12, see Async.h):
//   auto pending = mcpMatches(store, filter, limit);
//   auto matches = co_await pending;
inline auto mcpMatches(MatchListStore& store, MatchFilter filter, std::int64_t limit) {
  return onExecutor(store.executor().serialExecutor(), [&store, filter = std::move(filter), limit] {
    return mcpMatchesNow(store, filter, limit);
  });
}
inline auto mcpMatch(MatchListStore& store, std::string key) {
  return onExecutor(store.executor().serialExecutor(),
                    [&store, key = std::move(key)] { return mcpMatchNow(store, key); });
}

// A reader store with one context kept for the views between calls, so a call does not
// open a connection of its own and finds the pages earlier calls read. The context is
// used only in jobs on the store's executor.
class MCPMatchViews {
 public:
  explicit MCPMatchViews(std::shared_ptr<ModelContainer> container)
      : context_(std::make_unique<ModelContext>(*container)), store_(std::move(container)) {}

  MatchListStore& store() { return store_; }
  // Only from jobs on store().executor().
  ModelContext& context() { return *context_; }

 private:
  // Declared first, so it goes after the store, whose executor finishes its jobs first.
  std::unique_ptr<ModelContext> context_;
  MatchListStore store_;
};

inline auto mcpMatches(MCPMatchViews& views, MatchFilter filter, std::int64_t limit) {
  return onExecutor(views.store().executor().serialExecutor(), [&views, filter = std::move(filter), limit] {
    return mcpMatchesIn(views.context(), filter, limit);
  });
}
inline auto mcpMatch(MCPMatchViews& views, std::string key) {
  return onExecutor(views.store().executor().serialExecutor(),
                    [&views, key = std::move(key)] { return mcpMatchIn(views.context(), key); });
}

}  // namespace korvani
