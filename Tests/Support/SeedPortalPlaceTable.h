#pragma once

// Runs one of the shipped seed tools for a searched place against a stand-in of its board that
// lists the postings given, and says which of them the search kept: the place tests' board.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Portals/PortalQuery.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/SeedPortalTool.h"
#include "Support/TemporaryFolder.h"

namespace korvani::testing {

class PlaceTable {
 public:
  // `reply` writes the board's reply listing the postings.
  PlaceTable(std::string tool, std::string baseVariable, std::function<std::string(const std::vector<json::Json>&)> reply)
      : tool_(std::move(tool)), baseVariable_(std::move(baseVariable)), reply_(std::move(reply)) {}

  // The ids the tool kept, by --location text and radius, given as the app's runner gives them
  // (a tool that does not list --radius in its help never gets one), with at most `limit`
  // results.
  std::vector<std::string> kept(const std::string& location, std::int64_t radiusKm, const std::vector<json::Json>& postings,
                                int limit = 100) {
    const std::string body = reply_(postings);
    LoopbackHttpServer server(LoopbackHttpServer::response(200, body));
    TemporaryFolder folder;
    SeedPortalTool runner(tool_, baseVariable_, folder / "cache");
    if (!flags_) flags_ = PortalQuery::parseFlags(runner.run(server.base(), {"--help"}).standardOutput);
    std::set<std::string> supported;
    for (const auto flag : PortalQuery::optionalFlags) {
      if (flags_->contains(std::string(flag))) supported.emplace(flag);
    }
    return resultIds(runner.run(server.base(), PortalQuery::searchArguments(supported, "", location, 0, limit, radiusKm)));
  }

 private:
  std::string tool_;
  std::string baseVariable_;
  std::function<std::string(const std::vector<json::Json>&)> reply_;
  std::optional<std::set<std::string>> flags_;
};

// The stand-ins of both boards and their postings: Remotive's with the text as a job's required
// location, Arbeitnow's with it as a posting's location, remote or on site.
inline PlaceTable remotiveTable() {
  return PlaceTable("remotive-search", "KORVANI_REMOTIVE_BASE",
                    [](const std::vector<json::Json>& jobs) { return json::Json{{"jobs", jobs}}.dump(); });
}
inline json::Json remotivePosting(const std::string& id, const std::string& location) {
  return json::Json{{"id", id},
                    {"title", "Data Engineer"},
                    {"company_name", "Acme"},
                    {"url", "https://remotive.com/remote-jobs/" + id},
                    {"candidate_required_location", location}};
}
inline PlaceTable arbeitnowTable() {
  return PlaceTable("arbeitnow-search", "KORVANI_ARBEITNOW_BASE", [](const std::vector<json::Json>& data) {
    return json::Json{{"data", data}, {"links", {{"next", nullptr}}}}.dump();
  });
}
inline json::Json arbeitnowPosting(const std::string& id, const std::string& location, bool remote) {
  return json::Json{{"slug", id},
                    {"title", "Data Engineer"},
                    {"company_name", "Acme"},
                    {"url", "https://www.arbeitnow.com/jobs/" + id},
                    {"remote", remote},
                    {"location", location}};
}

}  // namespace korvani::testing
