#include "Korvani/Services/Matches/MatchListStore.h"

#include <memory>
#include <set>

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include "Korvani/Store/Models.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"

namespace korvani {

namespace {

// The local day that holds `moment`: from its midnight to the next one, in the given time
// zone (the user's when the name is empty).
std::pair<Instant, Instant> dayInterval(Instant moment, const std::string& timeZoneID) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::TimeZone> zone(timeZoneID.empty()
                                          ? icu::TimeZone::createDefault()
                                          : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID)));
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone.release(), status));
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
  if (U_FAILURE(status)) {
    // Without a calendar, fall back to the UTC day rather than failing the whole list.
    const auto day = std::chrono::floor<std::chrono::days>(moment);
    return {day, day + std::chrono::days(1)};
  }
  calendar->setTime(static_cast<UDate>(millis), status);
  calendar->set(UCAL_HOUR_OF_DAY, 0);
  calendar->set(UCAL_MINUTE, 0);
  calendar->set(UCAL_SECOND, 0);
  calendar->set(UCAL_MILLISECOND, 0);
  const UDate start = calendar->getTime(status);
  calendar->add(UCAL_DATE, 1, status);
  const UDate end = calendar->getTime(status);
  auto toInstant = [](UDate ms) {
    return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::milliseconds(static_cast<std::int64_t>(ms))));
  };
  return {toInstant(start), toInstant(end)};
}

}  // namespace

MatchListStore::MatchListStore(std::shared_ptr<ModelContainer> container, Options options)
    : executor_(IngestionExecutor::make(container)), modelContainer_(std::move(container)), options_(std::move(options)) {}

std::future<MatchListSnapshot> MatchListStore::loadFuture(MatchFilter filter, std::string searchText) {
  return executor_->run([this, filter = std::move(filter), searchText = std::move(searchText)] {
    return loadNow(filter, searchText);
  });
}

std::future<std::optional<MatchDetailSnapshot>> MatchListStore::detailFuture(PersistentIdentifier id) {
  return executor_->run([this, id] { return detailNow(id); });
}

MatchListSnapshot MatchListStore::loadNow(const MatchFilter& filter, const std::string& searchText) {
  // A context for this call only: it sees the store as it is now and is dropped after.
  ModelContext context(*modelContainer_);
  MatchListSnapshot snapshot;

  snapshot.hasJobs = context.fetchCount<Job>(FetchDescriptor<Job>({}, {}, 1)) > 0;

  const auto jobs = context.fetch<Job>(FetchDescriptor<Job>(
      {Attribute("score").isNotNull(), Attribute("status") != "skipped"}, {{"firstSeen", SortOrder::reverse}}));
  std::vector<MatchListCandidate> candidates;
  candidates.reserve(jobs.size());
  for (const auto& job : jobs) candidates.emplace_back(*job);
  snapshot.scoredCount = static_cast<std::int64_t>(candidates.size());

  snapshot.visible = filter.apply(candidates, searchText, options_.now(), options_.environment);
  const auto [dayStart, dayEnd] = dayInterval(options_.now(), options_.environment.timeZoneID);

  const auto profiles = context.fetch<Profile>();
  if (!profiles.empty()) snapshot.profileFingerprint = ScoreProvenance::fingerprint(profiles.front()->promptSummary());

  // std::set orders by plain byte comparison: "Zurich" before "aachen".
  std::set<std::string> places;
  std::set<std::string> portals;
  for (const auto& candidate : candidates) {
    if (!candidate.place.empty()) places.insert(candidate.place);
    if (!candidate.portal.empty()) portals.insert(candidate.portal);
  }
  snapshot.places.assign(places.begin(), places.end());
  snapshot.portals.assign(portals.begin(), portals.end());

  for (const auto& candidate : snapshot.visible) {
    if (candidate.foundAt >= dayStart && candidate.foundAt < dayEnd) ++snapshot.newToday;
  }
  return snapshot;
}

std::optional<MatchDetailSnapshot> MatchListStore::detailNow(const PersistentIdentifier& id) {
  ModelContext context(*modelContainer_);
  if (auto job = context.model<Job>(id)) return MatchDetailSnapshot(*job);
  return std::nullopt;
}

}  // namespace korvani
