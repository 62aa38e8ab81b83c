/*
 * Builds the production set of functions a run calls: portal discovery, place lookup, search,
 * detail and scoring. Each function forwards to the runner or lookup that does the work and hands
 * on the stop token where it takes one. Errors are not caught here, so they reach the run as they
 * were thrown.
 */
#include "Korvani/Services/Runs/ScrapeClients.h"

#include "Korvani/Services/Agents/Shell.h"
#include "Korvani/Services/Places/CityLookup.h"
#include "KorvaniKit/Portals/PortalLocation.h"

namespace korvani {

PortalEnvironment PortalEnvironment::live() {
  PortalEnvironment environment;
  environment.discover = [] { return PortalRunner::installed(); };
  environment.isRuntimeAvailable = [] { return Shell::resolve("bun").has_value(); };
  return environment;
}

// The effort is set twice, as the plain value and as the override, and both must come from the
// same configuration.
AgentRunner ScrapeClients::runner(const AgentConfiguration& configuration) {
  AgentRunner runner;
  runner.engine = configuration.engine;
  runner.model = configuration.model;
  runner.effort = configuration.effort;
  runner.timeoutSeconds = static_cast<int>(configuration.timeoutSeconds);
  runner.executableOverride = configuration.executable;
  runner.effortOverride = configuration.effort;
  return runner;
}

ScoreReply ScrapeClients::liveScore(const ScoringRequest& request, std::stop_token stop) {
  const auto reply = runner(request.configuration).complete(request.prompt, stop);
  return AgentOutput::decode<ScoreReply>(reply);
}

ScrapeClients::Location ScrapeClients::placeLocation(std::shared_ptr<GazetteerSearch> cities) {
  // The function shares ownership of the city search, so the search lives as long as any copy of
  // the function.
  return [cities = std::move(cities)](const SearchPlace& place, std::stop_token stop) {
    // Asked first because reading the table can be slow; a place that needs no country passes a
    // null table instead.
    if (!PortalLocation::needsCountry(place)) return PortalLocation::argument(place, nullptr);
    const auto table = cities->table(std::move(stop));
    return PortalLocation::argument(place, table.get());
  };
}

ScrapeClients ScrapeClients::live() {
  ScrapeClients clients;
  // The faults and check members are not set here and keep their default functions.
  clients.environment = PortalEnvironment::live();
  clients.location = placeLocation(GazetteerSearch::shared());
  clients.search = [](const Portal& portal, const std::string& query, const std::string& location,
                      std::int64_t maxAgeDays, Instant searchStart, std::int64_t limit, std::int64_t radiusKm,
                      std::stop_token stop) {
    // PortalRunner takes the search start last, after the stop token, while the Search signature
    // has it right after the age.
    return PortalRunner::search(portal, query, location, maxAgeDays, limit, radiusKm, stop, searchStart);
  };
  clients.detail = [](const Portal& portal, const std::string& idOrURL, std::stop_token stop) {
    return PortalRunner::detail(portal, idOrURL, stop);
  };
  clients.score = &ScrapeClients::liveScore;
  return clients;
}

}  // namespace korvani
