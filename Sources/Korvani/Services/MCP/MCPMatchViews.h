#pragma once

// The two reads of the match views for MCP clients: the filtered list of matches as
// summaries and one posting with its score details. Both run on a store executor of their
// own, through its context (kept between calls, so a call opens no connection and finds the
// pages earlier calls read), and see what has been saved at the moment of the call; they
// never block the main thread and write nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Store/IngestionExecutor.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/MCP/MCPDataSource.h"
#include "KorvaniKit/Rules/MatchFilter.h"

namespace korvani {

// The bodies of the reads, in `context` (on one thread, with autosave off and no changes of
// its own).
//
// At most `limit` summaries (none for a limit of 0 or less) of the postings the filter
// keeps at `now`, in the filter's order. Throws the store's fetch error.
std::vector<MCPMatchSummary> mcpMatchesIn(ModelContext& context, const MatchFilter& filter, std::int64_t limit,
                                          Instant now = instant::now());
// The posting whose key equals `key` exactly, whatever its status, scored or not. Throws
// MCPFault::noSuchMatch when none has it, or the store's fetch error.
MCPMatchDetail mcpMatchIn(ModelContext& context, const std::string& key);

// The executor the views run on ("mcp-store"). Building it blocks until its context exists:
// build it off the main thread.
class MCPMatchViews {
 public:
  explicit MCPMatchViews(const std::shared_ptr<ModelContainer>& container)
      : executor_(IngestionExecutor::make(container, "mcp-store")) {}

  IngestionExecutor& executor() { return *executor_; }
  // Only from jobs on executor().
  ModelContext& context() { return executor_->modelContext(); }

 private:
  std::shared_ptr<IngestionExecutor> executor_;
};

// From a main-thread coroutine; the read runs on the views' executor and the coroutine
// resumes on the main thread with the result or the error. Bind the awaitable to a local
// before awaiting it (GCC 12, see Async.h):
//   auto pending = mcpMatches(views, filter, limit);
//   auto matches = co_await pending;
inline auto mcpMatches(MCPMatchViews& views, MatchFilter filter, std::int64_t limit) {
  return onExecutor(views.executor().serialExecutor(), [&views, filter = std::move(filter), limit] {
    return mcpMatchesIn(views.context(), filter, limit);
  });
}
inline auto mcpMatch(MCPMatchViews& views, std::string key) {
  return onExecutor(views.executor().serialExecutor(),
                    [&views, key = std::move(key)] { return mcpMatchIn(views.context(), key); });
}

}  // namespace korvani
