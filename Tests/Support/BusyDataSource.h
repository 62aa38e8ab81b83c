/*
 * Answers each request on the spot, inside the call itself: setup facts succeed, and the other
 * overrides ignore their arguments and hand their reply to one shared helper that fails it with
 * the busy fault.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "KorvaniKit/MCP/MCPDataSource.h"

namespace korvani::testing {

// A data source that knows only its setup facts (all done); every other request is busy.
class BusyDataSource final : public MCPDataSource {
 public:
  void setupFacts(Reply<SetupProgress::Facts> reply) override { reply(SetupProgress::Facts{true, true, true}); }
  void listMatches(MatchFilter, std::int64_t, Reply<std::vector<MCPMatchSummary>> reply) override { busy(reply); }
  void match(std::string, Reply<MCPMatchDetail> reply) override { busy(reply); }
  void listSearches(Reply<std::vector<MCPSearch>> reply) override { busy(reply); }
  void createSearch(MCPSearchDraft, Reply<MCPSearch> reply) override { busy(reply); }
  void updateSearch(UUID, MCPSearchDraft, Reply<MCPSearch> reply) override { busy(reply); }
  void deleteSearch(UUID, Reply<std::monostate> reply) override { busy(reply); }
  // With or without an id the outcome is the same fault, and no run is started.
  void runSearch(std::optional<UUID>, Reply<MCPRunStatus> reply) override { busy(reply); }
  void run(UUID, Reply<MCPRunStatus> reply) override { busy(reply); }
  void rescoreOutdated(std::int64_t, std::int64_t, Reply<MCPRescoreStatus> reply) override { busy(reply); }
  void profile(Reply<ProfileDraft> reply) override { busy(reply); }
  void updateProfile(MCPProfilePatch, Reply<ProfileDraft> reply) override { busy(reply); }

 private:
  // T is deduced from the reply, so one helper fits every result type, std::monostate included.
  template <typename T>
  static void busy(const Reply<T>& reply) {
    // The reply runs before the request returns, so a caller must not hold a non-recursive lock
    // that its reply also takes.
    reply(MCPOutcome<T>::failure(MCPFault::busy()));
  }
};

}  // namespace korvani::testing
