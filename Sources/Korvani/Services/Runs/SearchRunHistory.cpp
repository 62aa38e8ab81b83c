#include "Korvani/Services/Runs/SearchRunHistory.h"

namespace korvani {

std::vector<SearchRunEntry> SearchRunHistory::read(ModelContext& context, const UUID& searchID) {
  std::vector<SearchRunEntry> entries;
  // Only the columns a row shows: no record is made, and no health lines or error texts read.
  context.forEachAttributes<ScrapeRun>(
      FetchDescriptor<ScrapeRun>({}, {SortDescriptor("startedAt", SortOrder::reverse)}),
      {"startedAt", "finishedAt", "searchStats"}, [&](FetchedAttributes<ScrapeRun>& row) {
        for (auto& stat : row.values.searchStats) {
          if (stat.searchID != searchID) continue;
          entries.push_back({row.id, row.values.startedAt, row.values.finishedAt, std::move(stat)});
          break;
        }
      });
  return entries;
}

}  // namespace korvani
