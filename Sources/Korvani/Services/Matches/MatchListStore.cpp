#include "Korvani/Services/Matches/MatchListStore.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <memory>
#include <set>
#include <unordered_set>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include "Korvani/Store/Models.h"
#include "KorvaniKit/Foundation/Digest.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Runtime/Threads.h"
#include "KorvaniKit/Runtime/WorkQueue.h"
#include "Platform/Processors.h"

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

// Takes the facts of a read's full blocks of candidates on a thread of its own while the
// scan fills the next ones, so that at the scan's end only the last block's are left. A
// block handed over is never written again, and blocks never move.
class FactsTaker {
 public:
  explicit FactsTaker(PreparedMatches& prepared) : prepared_(prepared) {}
  ~FactsTaker() { queue_.stop(); }
  FactsTaker(const FactsTaker&) = delete;
  FactsTaker& operator=(const FactsTaker&) = delete;

  void add(const MatchListCandidate* first, std::size_t count) {
    queue_.submit([this, first, count] {
      for (std::size_t i = 0; i < count; ++i) prepared_.append(first + i);
    });
  }

  // Returns once every block handed over has its facts taken, and then takes those of the
  // `count` candidates from `first` on (the read's last block, not full) on this thread,
  // which would otherwise only wait: a short read never starts the queue's thread at all.
  void finish(const MatchListCandidate* first, std::size_t count) {
    queue_.stop();
    for (std::size_t i = 0; i < count; ++i) prepared_.append(first + i);
  }

 private:
  PreparedMatches& prepared_;
  WorkQueue queue_{"list-facts"};
};

}  // namespace

namespace {

// A keystroke's load runs briefly after a wait: with short turns it takes a processor from a
// thread that computes for long as soon as it wakes, instead of waiting out that one's turn.
constexpr auto loadTurn = std::chrono::nanoseconds(std::chrono::microseconds(500));
// Merging a save's rows yields to the keystrokes' loads and to the GUI thread: on a busy
// machine the saved rows come a little later, while typing stays quick.
constexpr int mergeNiceness = 10;

void lowerThreadPriority(int by) {
  const auto self = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int niceness = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(19, niceness + by));
}

}  // namespace

MatchListStore::MatchListStore(std::shared_ptr<ModelContainer> container, Options options)
    : executor_(StoreWorker::make(container)),
      modelContainer_(std::move(container)),
      options_(std::move(options)),
      changes_(std::make_unique<SerialExecutor>("korvani.list-changes")) {
  executor_->enqueue([] { platform::preferShortTurns(loadTurn); });
  changes_->submit([] { lowerThreadPriority(mergeNiceness); });
  // Beside other work a keystroke's load gets a share of each processor it may run on: with
  // two, the second one's share halves its wait.
  if (platform::usableProcessors() >= 2) {
    filterHelp_ = std::make_unique<SharedParts>(ThreadName("list-filter"), [] { platform::preferShortTurns(loadTurn); });
  }
}

MatchListStore::~MatchListStore() {
  // The changes' jobs hand what they made to the worker; they end first.
  changes_.reset();
}

MatchChanges MatchChanges::of(const StoreSaved& notice) {
  MatchChanges changes;
  const std::string_view job = Job::entityDescription().name;
  const std::string_view score = Score::entityDescription().name;
  const std::string_view profile = Profile::entityDescription().name;
  // The first profile's fingerprint is in every snapshot.
  if (notice.entities.contains(profile)) {
    changes.everything = true;
    return changes;
  }
  if (!notice.entities.contains(job) && !notice.entities.contains(score)) return changes;
  // A score's own rows say nothing the list reads by; its posting's row comes with it.
  if (const auto rows = notice.rows.find(job); rows != notice.rows.end()) changes.postings = rows->second;
  if (changes.postings.empty()) changes.everything = true;  // written, but no row named
  std::sort(changes.postings.begin(), changes.postings.end());
  changes.postings.erase(std::unique(changes.postings.begin(), changes.postings.end()), changes.postings.end());
  return changes;
}

void MatchChanges::add(const MatchChanges& more) {
  everything = everything || more.everything;
  if (everything) {
    postings.clear();
    return;
  }
  std::vector<std::int64_t> both;
  both.reserve(postings.size() + more.postings.size());
  std::set_union(postings.begin(), postings.end(), more.postings.begin(), more.postings.end(),
                 std::back_inserter(both));
  postings = std::move(both);
}

std::future<MatchListSnapshot> MatchListStore::loadFuture(MatchFilter filter, std::string searchText, Reading reading) {
  return executor_->run([this, filter = std::move(filter), searchText = std::move(searchText), reading] {
    return loadNow(filter, searchText, reading);
  });
}

std::future<std::optional<MatchDetailSnapshot>> MatchListStore::detailFuture(PersistentIdentifier id) {
  return executor_->run([this, id] { return detailNow(id); });
}

namespace {

// Notes the place and portal of each candidate in turn. Postings of one search are stored
// together and read together, so most candidates repeat the one before: that costs one
// comparison.
template <typename Set>
class PlacesAndPortalsSeen {
 public:
  PlacesAndPortalsSeen(Set& places, Set& portals) : places_(places), portals_(portals) {}

  void note(const auto& candidate) {
    if (candidate.place != lastPlace_) {
      lastPlace_ = candidate.place;
      if (!lastPlace_.empty()) places_.insert(lastPlace_);
    }
    if (candidate.portal != lastPortal_) {
      lastPortal_ = candidate.portal;
      if (!lastPortal_.empty()) portals_.insert(lastPortal_);
    }
  }

 private:
  Set& places_;
  Set& portals_;
  std::string_view lastPlace_;
  std::string_view lastPortal_;
};

// What a row of the list takes from the heap of the thread that reads it: its facts, its
// row id and a text too long to be kept inline, with room to spare.
constexpr std::size_t heapBytesARow = 112;
// What a first read in one part takes a row from the worker's heap, with the snapshot made
// after it (its orders and indexes).
constexpr std::size_t heapBytesAheadARow = 200;

// The rows of one stretch of the list, read on one connection: its candidates in order,
// the places and portals they name, and (when asked) their facts taken on the way.
struct ListPart {
  MatchCandidates candidates;
  // A few distinct values over every candidate: a hash set finds each repeat with one
  // comparison, where an ordered set compared it with several others.
  std::unordered_set<std::string_view> places;
  std::unordered_set<std::string_view> portals;

  void read(ModelContext& context, std::vector<Condition> predicate, PreparedMatches* prepared,
            platform::ReadyBlocks* ready, std::size_t expectedRows = 0) {
    PlacesAndPortalsSeen seen(places, portals);
    // Room for the rows expected, made at once: grown as they come, the row ids and facts
    // were copied at each step into fresh memory, whose first write costs more than the copy.
    // The heap this thread fills with them and with the rows' texts grows in one step for all.
    if (expectedRows > 0) {
      platform::prepareHeapForFilling(expectedRows * heapBytesARow);
      candidates.reserve(expectedRows);
      if (prepared) prepared->reserve(expectedRows);
    }
    // Each block of candidates is backed with memory on another processor while this one
    // fills it: a read of 100,000 rows would otherwise stop at some 9,000 fresh pages.
    // Gone before the candidates, so no block it works on is freed under it.
    platform::PagePopulator populator;
    std::optional<FactsTaker> facts;
    if (prepared) facts.emplace(*prepared);
    // Row at a time: each candidate is made in place from the statement's row, its texts
    // copied once, so the read never holds the result in a second form. The places and
    // portals are noted on the way, while the candidate is at hand.
    context.forEachAttributeRow<Job>(
        FetchDescriptor<Job>(std::move(predicate), {{"firstSeen", SortOrder::reverse}}),
        MatchListCandidate::storedAttributes(), [&](const AttributeRow& row) {
          const auto& candidate = candidates.emplace_back(row, &populator, ready);
          if (facts && candidates.size() % MatchCandidates::blockSize == 0) {
            facts->add(&candidate - (MatchCandidates::blockSize - 1), MatchCandidates::blockSize);
          }
          seen.note(candidate);
        });
    if (facts) {
      const std::size_t rest = candidates.size() % MatchCandidates::blockSize;
      facts->finish(rest > 0 ? &candidates[candidates.size() - rest] : nullptr, rest);
    }
  }

  // The rows of `later` after these.
  void append(ListPart&& later) {
    candidates.append(std::move(later.candidates));
    places.merge(later.places);
    portals.merge(later.portals);
  }
};

// The page cache of each connection the list is read on: the read passes each page once,
// so more would only cost a fresh connection hundreds of newly backed pages (a tenth of a
// short read's time at start-up).
constexpr std::size_t listPageCacheKiB = 256;

// A part of the list's read covers at least this many row ids: below that a connection and
// a thread of its own would cost more than they save.
constexpr std::int64_t rowsAPart = 2048;

// A read of this many rows or more outlasts the drawing of the first window, which the GUI
// thread does while the read begins (a few milliseconds beside some 40 of reading).
constexpr std::size_t rowsOutlastingTheFirstFrame = 32768;

// How many connections to open ahead for the first read: as many as it could use.
std::size_t connectionsAhead() {
  const std::size_t processors = platform::usableProcessors();
  return MatchListStore::partsForRead(processors, processors, 0);
}

// How many postings the store may hold: row ids are given out in order, so the span of ids
// bounds them.
std::size_t postingsAtMost(ModelContext& context) {
  const auto ends = [&](SortOrder order) {
    return context.fetchAttributes<Job>(FetchDescriptor<Job>({}, {{"persistentModelID", order}}, 1), {});
  };
  const auto first = ends(SortOrder::forward);
  if (first.empty()) return 0;
  const auto last = ends(SortOrder::reverse);
  return static_cast<std::size_t>(last.front().id.rowID - first.front().id.rowID + 1);
}

// Blocks of candidates to make ready for the first read, while the window is built: enough for
// every posting the store may hold and for the part of a block each part of the read leaves
// empty. None for a list that fits in one block, which keeps only the pages its rows use.
std::size_t blocksAhead(std::size_t postings) {
  if (postings <= MatchCandidates::blockSize) return 0;
  return (postings + MatchCandidates::blockSize - 1) / MatchCandidates::blockSize + connectionsAhead() - 1;
}

// Where to split the list's read: the moments at which the postings found at even steps
// through the row ids were first found, newest first, each once. Postings are stored about
// as they are found, so each part gets about as many rows, at a few lookups by row id
// whatever the store's size. None for a store too small to gain from more threads.
std::vector<Instant> splitMoments(ModelContext& context, std::int64_t firstRow, std::size_t parts) {
  std::vector<Instant> moments;
  const auto last = context.fetchAttributes<Job>(
      FetchDescriptor<Job>({}, {{"persistentModelID", SortOrder::reverse}}, 1), {"firstSeen"});
  if (last.empty()) return moments;
  const std::int64_t span = last.front().id.rowID - firstRow;
  parts = std::min<std::size_t>(parts, static_cast<std::size_t>(span / rowsAPart));
  for (std::size_t part = 1; part < parts; ++part) {
    const std::int64_t row = firstRow + span * static_cast<std::int64_t>(part) / static_cast<std::int64_t>(parts);
    const auto found = context.fetchAttributes<Job>(
        FetchDescriptor<Job>({Attribute("persistentModelID") >= row}, {{"persistentModelID", SortOrder::forward}}, 1),
        {"firstSeen"});
    if (!found.empty()) moments.push_back(found.front().values.firstSeen);
  }
  std::sort(moments.begin(), moments.end(), std::greater<>());
  moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
  return moments;
}

}  // namespace

std::size_t MatchListStore::partsForRead(std::size_t idleProcessors, std::size_t usableProcessors,
                                         std::size_t rows) {
  // Others' threads want every processor: each of ours then gets a share of one, whatever
  // the count, so more parts get more of the machine (beside eight spinning threads on
  // eight processors, 100,000 rows took about 180 ms in four parts against 260 in two).
  if (idleProcessors == 0) idleProcessors = usableProcessors;
  // A long read counts one processor more: the GUI thread, drawing the first window as the
  // read begins, looks busy though it is done long before the read; and beside others' work
  // two parts get a larger share of the processors than one.
  if (rows >= rowsOutlastingTheFirstFrame) idleProcessors = std::min(idleProcessors + 1, usableProcessors);
  if (idleProcessors <= 1) return 1;
  return std::clamp<std::size_t>(idleProcessors - 1, std::min<std::size_t>(idleProcessors, 2), 4);
}

MatchListData MatchListStore::read(ModelContext& context, PreparedMatches* prepared, std::size_t parts,
                                   std::vector<std::unique_ptr<ModelContext>>* connections,
                                   platform::ReadyBlocks* ready) {
  MatchListData data;
  // The connections of the parts after the first; they outlive the reads begun on them.
  std::vector<std::unique_ptr<ModelContext>> contexts;
  context.setPageCacheLimit(listPageCacheKiB);
  // One view of the store for all of the read: the rows, the profile, every part.
  ConsistentReads reads(context);
  const auto first = context.fetchAttributes<Job>(FetchDescriptor<Job>({}, {}, 1), {});
  data.hasJobs = !first.empty();
  // The profile's fingerprint may be the process's first digest, which opens libcrypto
  // (unless the app has opened it by then), so a long list has it made while its parts are
  // read.
  std::optional<std::string> summary;
  if (const auto profiles = context.fetch<Profile>(FetchDescriptor<Profile>({}, {}, 1)); !profiles.empty()) {
    summary = profiles.front()->promptSummary();
  }
  auto takeFingerprint = [&] {
    if (summary) data.profileFingerprint = ScoreProvenance::fingerprint(*summary);
  };

  const std::vector<Condition> listed{Attribute("score").isNotNull(), Attribute("status") != "skipped"};
  ListPart whole;
  const std::size_t postings = data.hasJobs ? postingsAtMost(context) : 0;
  const auto moments =
      data.hasJobs ? splitMoments(context, first.front().id.rowID,
                                  parts > 0 ? parts
                                            : partsForRead(platform::idleProcessors(),
                                                           platform::usableProcessors(), postings))
                   : std::vector<Instant>{};
  if (moments.empty()) {
    reads.seal();
    whole.read(context, listed, prepared, ready, postings);
    takeFingerprint();
  } else {
    // The list in stretches of first-found moments, newest first, each read on a connection
    // and thread of its own at once (the first on `context`): a long list comes in a fraction
    // of the time one scan takes.
    const std::size_t count = moments.size() + 1;
    std::vector<ModelContext*> readers{&context};
    for (std::size_t i = 1; i < count; ++i) {
      std::unique_ptr<ModelContext> reader;
      if (connections && !connections->empty()) {
        reader = std::move(connections->back());
        connections->pop_back();
      } else {
        reader = std::make_unique<ModelContext>(context.core());
      }
      readers.push_back(contexts.emplace_back(std::move(reader)).get());
      readers.back()->setPageCacheLimit(listPageCacheKiB);
      reads.add(*readers.back());
    }
    reads.seal();
    std::vector<ListPart> parts(count);
    std::vector<PreparedMatches> facts(prepared ? count : 0);
    // The last one is the fingerprint's.
    std::vector<std::exception_ptr> failures(count + 1);
    auto readPart = [&](std::size_t i) {
      try {
        auto rows = listed;
        if (i > 0) rows.push_back(Attribute("firstSeen") < moments[i - 1]);
        if (i < moments.size()) rows.push_back(Attribute("firstSeen") >= moments[i]);
        parts[i].read(*readers[i], std::move(rows), prepared ? &facts[i] : nullptr, ready,
                      postings / count + postings / (8 * count));
      } catch (...) {
        failures[i] = std::current_exception();
      }
    };
    std::vector<std::jthread> threads;
    // Every part on a new thread, while this one makes the fingerprint and waits: reading
    // one here kept this processor busy, and the first thread started was often placed on it
    // and waited out the scheduler's time slice before it began.
    std::vector<std::size_t> here;
    for (std::size_t i = 0; i < count; ++i) {
      try {
        threads.push_back(startThread("list-part", [&readPart, i] { readPart(i); }));
      } catch (const std::system_error&) {
        here.push_back(i);  // no thread to be had: read it here
      }
    }
    for (const auto i : here) readPart(i);
    try {
      takeFingerprint();
    } catch (...) {
      failures[count] = std::current_exception();  // thrown once every part has ended
    }
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
    whole = std::move(parts[0]);
    for (std::size_t i = 1; i < count; ++i) whole.append(std::move(parts[i]));
    if (prepared) {
      std::size_t total = prepared->size();
      for (const auto& part : facts) total += part.size();
      prepared->reserve(total);
      for (auto& part : facts) prepared->append(std::move(part));
    }
  }
  data.candidates = std::move(whole.candidates);

  // Plain byte order: "Zurich" before "aachen".
  auto sorted = [](const std::unordered_set<std::string_view>& values) {
    std::vector<std::string> out(values.begin(), values.end());
    std::sort(out.begin(), out.end());
    return out;
  };
  data.places = sorted(whole.places);
  data.portals = sorted(whole.portals);
  data.indexRows();
  // Their reads end with `reads`, just after this; closed later, they stay open until then.
  if (connections) {
    for (auto& reader : contexts) connections->push_back(std::move(reader));
  }
  return data;
}

namespace {

// The list's order: newest first, and postings found at one moment in the order they were
// stored (the order the list's index gives).
bool listedBefore(const MatchListCandidate& a, const MatchListCandidate& b) {
  if (a.foundAt != b.foundAt) return a.foundAt > b.foundAt;
  return a.id.rowID < b.id.rowID;
}

// Row ids a condition names at once: SQLite's limit on bound values is far above it.
constexpr std::size_t rowsAQuery = 500;

// Lists a merged list refers to before the rows of the small ones are gathered into one.
constexpr std::size_t maxOwners = 32;

}  // namespace

MatchListStore::Merged MatchListStore::merge(ModelContext& context, const std::shared_ptr<const MatchListData>& base,
                                             std::vector<std::int64_t> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  Merged merged;
  MatchListData& data = merged.data;
  data.profileFingerprint = base->profileFingerprint;
  // The rows read again, as one view of the store; they stay where they are from here on.
  auto fresh = std::make_shared<std::vector<MatchListCandidate>>();
  {
    context.setPageCacheLimit(listPageCacheKiB);
    ConsistentReads reads(context);
    reads.seal();
    data.hasJobs = !context.fetchAttributes<Job>(FetchDescriptor<Job>({}, {}, 1), {}).empty();
    for (std::size_t first = 0; first < rows.size(); first += rowsAQuery) {
      std::vector<StoreValue> ids;
      for (std::size_t i = first; i < std::min(rows.size(), first + rowsAQuery); ++i) ids.emplace_back(rows[i]);
      std::vector<Condition> conditions{Attribute("score").isNotNull(), Attribute("status") != "skipped",
                                        Attribute("persistentModelID").isOneOf(std::move(ids))};
      context.forEachAttributeRow<Job>(FetchDescriptor<Job>(std::move(conditions)),
                                       MatchListCandidate::storedAttributes(), [&](const AttributeRow& row) {
                                         fresh->emplace_back(row, fresh->empty() ? nullptr : &fresh->back());
                                       });
    }
  }
  std::sort(fresh->begin(), fresh->end(), listedBefore);

  // What changed: a row that left, came or reads differently now.
  merged.changed = data.hasJobs != base->hasJobs;
  std::ptrdiff_t stayed = 0;
  for (const auto& candidate : *fresh) {
    const auto at = base->indexOfRow(candidate.id.rowID);
    if (at) ++stayed;
    if (!at || !(base->candidates[*at] == candidate)) merged.changed = true;
  }
  for (const auto row : rows) {
    if (base->indexOfRow(row)) --stayed;
  }
  if (stayed != 0) merged.changed = true;  // a row read before is no longer listed
  if (!merged.changed) return merged;

  // The rows kept are those of `base`, referred to where they are: their owners are kept,
  // never the lists between (each refers to the same few owners).
  MatchCandidates& candidates = data.candidates;
  std::vector<std::shared_ptr<const void>> owners =
      base->candidates.refers() ? base->candidates.owners() : std::vector<std::shared_ptr<const void>>{base};
  std::vector<std::shared_ptr<const std::vector<MatchListCandidate>>> gathered;
  if (owners.size() >= maxOwners) {
    // Many small lists of rows read again: their rows still listed go into one, so a long run
    // of saves keeps a few owners and no row it replaced.
    const auto& read = *std::static_pointer_cast<const MatchListData>(owners.front());
    auto kept = std::make_shared<std::vector<MatchListCandidate>>();
    for (std::size_t i = 0; i < base->candidates.size(); ++i) {
      const auto& candidate = base->candidates[i];
      if (!read.candidates.holds(&candidate) && !std::binary_search(rows.begin(), rows.end(), candidate.id.rowID)) {
        kept->push_back(candidate);
      }
    }
    // Addresses of the copies by row id, for the walk below.
    std::sort(kept->begin(), kept->end(), [](const auto& a, const auto& b) { return a.id.rowID < b.id.rowID; });
    owners = {owners.front(), kept};
    gathered.push_back(kept);
  }
  for (auto& owner : owners) candidates.keep(std::move(owner));
  if (!fresh->empty()) candidates.keep(fresh);
  auto copyOf = [&gathered](const MatchListCandidate& candidate) -> const MatchListCandidate& {
    if (gathered.empty()) return candidate;
    const auto& kept = *gathered.front();
    const auto found = std::lower_bound(kept.begin(), kept.end(), candidate.id.rowID,
                                        [](const auto& c, std::int64_t row) { return c.id.rowID < row; });
    return found != kept.end() && found->id.rowID == candidate.id.rowID ? *found : candidate;
  };
  auto changed = [&rows](std::int64_t row) { return std::binary_search(rows.begin(), rows.end(), row); };
  // The rows kept and the rows read again, each in the list's order, joined in that order.
  merged.from.reserve(base->candidates.size() + fresh->size());
  candidates.reserveReferences(base->candidates.size() + fresh->size());
  auto next = fresh->begin();
  for (std::size_t i = 0; i < base->candidates.size(); ++i) {
    if (changed(base->candidates.rowID(i))) continue;
    const auto& kept = base->candidates[i];
    while (next != fresh->end() && listedBefore(*next, kept)) {
      candidates.refer(*next++);
      merged.from.push_back(PreparedMatches::fresh);
    }
    candidates.refer(copyOf(kept));
    merged.from.push_back(static_cast<std::uint32_t>(i));
  }
  while (next != fresh->end()) {
    candidates.refer(*next++);
    merged.from.push_back(PreparedMatches::fresh);
  }

  // What the toolbar offers: those of `base` and of the rows read again, unless a row that
  // changed or left had a place or portal no row read again has; only then are all walked.
  std::set<std::string_view> places(base->places.begin(), base->places.end());
  std::set<std::string_view> portals(base->portals.begin(), base->portals.end());
  std::set<std::string_view> freshPlaces;
  std::set<std::string_view> freshPortals;
  for (const auto& candidate : *fresh) {
    if (!candidate.place.empty()) freshPlaces.insert(candidate.place);
    if (!candidate.portal.empty()) freshPortals.insert(candidate.portal);
  }
  const bool mayHaveGone = std::any_of(rows.begin(), rows.end(), [&](std::int64_t row) {
    const auto at = base->indexOfRow(row);
    if (!at) return false;
    const auto& before = base->candidates[*at];
    return (!before.place.empty() && !freshPlaces.contains(before.place)) ||
           (!before.portal.empty() && !freshPortals.contains(before.portal));
  });
  if (mayHaveGone) {
    places.clear();
    portals.clear();
    PlacesAndPortalsSeen seen(places, portals);
    for (const auto& candidate : data.candidates) seen.note(candidate);
  } else {
    places.insert(freshPlaces.begin(), freshPlaces.end());
    portals.insert(freshPortals.begin(), freshPortals.end());
  }
  data.places.assign(places.begin(), places.end());
  data.portals.assign(portals.begin(), portals.end());
  data.indexRows();
  return merged;
}

PreparedMatches MatchListStore::prepare(const MatchListData& data) {
  std::vector<const MatchCandidate*> views;
  views.reserve(data.candidates.size());
  for (const auto& candidate : data.candidates) views.push_back(&candidate);
  return PreparedMatches(std::move(views));
}

MatchListSnapshot MatchListStore::snapshot(const std::shared_ptr<const MatchListData>& data, const MatchFilter& filter,
                                           const std::string& searchText, Instant now,
                                           const MatchFilter::Environment& environment) {
  auto prepared = prepare(*data);
  return snapshot(data, prepared, filter, searchText, now, environment);
}

MatchListSnapshot MatchListStore::snapshot(const std::shared_ptr<const MatchListData>& data, PreparedMatches& prepared,
                                           const MatchFilter& filter, const std::string& searchText, Instant now,
                                           const MatchFilter::Environment& environment,
                                           const std::function<bool()>& stopped, const MatchFilter::Share& share) {
  MatchListSnapshot snapshot;
  snapshot.profileFingerprint = data->profileFingerprint;
  snapshot.hasJobs = data->hasJobs;
  snapshot.scoredCount = static_cast<std::int64_t>(data->candidates.size());
  snapshot.places = data->places;
  snapshot.portals = data->portals;

  auto kept =
      filter.kept(prepared, searchText, now, dayInterval(now, environment.timeZoneID), environment, stopped, share);
  snapshot.newToday = static_cast<std::int64_t>(kept.foundBetween);
  snapshot.visible = VisibleMatches(data, std::move(kept.order));
  return snapshot;
}

std::shared_ptr<const MatchListData> MatchListStore::share(MatchListData data) const {
  // Freed on the changes' worker when the store is shared (so the worker that filters never
  // frees a list), else on the store's worker.
  std::weak_ptr<const MatchListStore> store = weak_from_this();
  std::weak_ptr<StoreWorker> worker = executor_;
  return std::shared_ptr<const MatchListData>(
      new MatchListData(std::move(data)), [store, worker](const MatchListData* read) {
        if (auto self = store.lock()) {
          if (!self->changes_->isCurrent()) {
            self->changes_->submit([read] { delete read; });
            return;
          }
        } else if (auto executor = worker.lock(); executor && !executor->isCurrent()) {
          executor->enqueue([read] { delete read; });
          return;
        }
        delete read;
      });
}

void MatchListStore::openFirstReadConnections(const std::shared_ptr<MatchListStore>& store) {
  store->executor_->enqueue([store] {
    if (store->loaded_ || !store->opened_.empty()) return;
    try {
      // As many as a read may use; setting the page cache is what opens a connection.
      for (std::size_t i = 0; i < connectionsAhead(); ++i) {
        store->opened_.push_back(std::make_unique<ModelContext>(*store->modelContainer_));
        store->opened_.back()->setPageCacheLimit(listPageCacheKiB);
      }
      // Fresh memory costs a read of a long list more than its rows do: as much as the list
      // may need is made ready now, while the window is built.
      const std::size_t postings = postingsAtMost(*store->opened_.front());
      if (const std::size_t blocks = blocksAhead(postings); blocks > 0) {
        store->readyBlocks_ = std::make_shared<platform::ReadyBlocks>(blocks);
      }
      // So is this worker's heap: a read in one part (on a busy or small machine) puts the
      // rows' texts there, and the snapshot its orders; otherwise they fault in 4 KiB pages
      // at their first write, a tenth of a short read's time. Unused by a read in parts
      // (each fills a heap of its own), it stays for this worker's later work.
      platform::readyHeapForFilling(postings * heapBytesAheadARow);
    } catch (const std::exception&) {
      store->opened_.clear();  // the read opens its own and reports what fails
    }
  });
}

void MatchListStore::waitForReadyMemory() {
  executor_->run([this] {
    if (readyBlocks_) readyBlocks_->waitUntilMade();
  }).get();
}

void MatchListStore::openFingerprintLibrary() {
  // The fingerprint is most often the process's first digest: opening libcrypto then took a
  // processor and the library loader beside the read's parts.
  try {
    digest::openLibrary();
  } catch (const std::exception&) {
  }
}

MatchListSnapshot MatchListStore::loadNow(const MatchFilter& filter, const std::string& searchText, Reading reading,
                                          const std::function<bool()>& stopped) {
  bool freshRead = false;
  // The read's connections, closed in a job of their own once the rows are out, which then
  // wait for no close.
  std::shared_ptr<std::vector<std::unique_ptr<ModelContext>>> connections;
  if (reading == Reading::store || !loaded_) {
    // A context for this read only: it sees the store as it is now and is dropped after.
    connections = std::make_shared<std::vector<std::unique_ptr<ModelContext>>>();
    // Those opened ahead see the store as it is now all the same: a read begins on each.
    std::vector<std::unique_ptr<ModelContext>> parts = std::exchange(opened_, {});
    connections->push_back(parts.empty() ? std::make_unique<ModelContext>(*modelContainer_) : std::move(parts.front()));
    if (!parts.empty()) parts.erase(parts.begin());
    auto& context = *connections->front();
    // Prepared as the rows come: the candidates stay where they are when the read moves.
    auto facts = std::make_shared<PreparedMatches>();
    auto ready = std::exchange(readyBlocks_, nullptr);
    auto fresh = read(context, facts.get(), 0, &parts, ready.get());
    ++fullReads_;
    if (ready) readyBlocksUsed_ += static_cast<int>(ready->taken());
    // The blocks not taken are given back with the connections.
    if (ready) executor_->enqueue([ready = std::move(ready)]() mutable { ready.reset(); });
    for (auto& part : parts) connections->push_back(std::move(part));
    // A save that changed nothing the list reads (a posting not scored yet, a profile
    // edit) keeps what was read and prepared before.
    if (!loaded_ || !(fresh == *loaded_)) {
      install(share(std::move(fresh)), std::move(facts));
      freshRead = true;
      std::lock_guard lock(changesMutex_);
      mergeBase_ = loaded_;
      mergeBasePrepared_.reset();
    }
  }
  {
    std::lock_guard lock(changesMutex_);
    lastRequest_ = Request{filter, searchText};
  }
  // A newer request stops this one at its next step; the rows read above stay loaded.
  auto stopping = [this, &stopped] {
    if (options_.atFilterStep) options_.atFilterStep();
    return stopped && stopped();
  };
  MatchFilter::Share share;
  if (filterHelp_) {
    share = [this](std::size_t parts, const std::function<void(std::size_t)>& part) { filterHelp_->run(parts, part); };
  }
  auto next = snapshot(loaded_, *prepared_, filter, searchText, options_.now(), options_.environment, stopping, share);
  // Equal rows go out as the list handed out before, so the view sees at once that it
  // has nothing to redraw.
  if (next.visible.hasEqualRows(lastVisible_)) next.visible = lastVisible_;
  lastVisible_ = next.visible;
  if (connections) executor_->enqueue([connections] { connections->clear(); });
  if (freshRead) {
    // The rest of the read: every search text folded and every sort key made, in the next
    // job on this worker, so the rows go out first and no later keystroke (queued behind
    // it) pays for either. A read follows every save of a run.
    executor_->enqueue([weak = weak_from_this(), data = loaded_, prepared = prepared_,
                        locale = MatchFilter::textOrderLocale(options_.environment)] {
      prepared->prepareAll(locale);
      // From now on a merge into these rows takes what is unchanged from these facts.
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->changesMutex_);
        if (self->mergeBase_ == data) self->mergeBasePrepared_ = prepared;
      }
    });
  }
  return next;
}

void MatchListStore::install(std::shared_ptr<const MatchListData> data, std::shared_ptr<PreparedMatches> prepared) {
  prepared_.reset();
  loaded_ = std::move(data);
  prepared_ = std::move(prepared);
}

void MatchListStore::requestLoad(MatchFilter filter, std::string searchText, LoadDone done) {
  std::optional<QueuedLoad> replaced;
  {
    std::lock_guard lock(loadsMutex_);
    replaced = std::exchange(queuedLoad_, QueuedLoad{std::move(filter), std::move(searchText), std::move(done)});
    ++loadRequests_;
  }
  if (replaced) {
    ++loadsReplaced_;
    replaced->done(std::nullopt, std::make_exception_ptr(CancellationError()));
  }
  executor_->enqueue([self = shared_from_this()] { self->runLatestLoad(); });
}

void MatchListStore::runLatestLoad() {
  std::optional<QueuedLoad> load;
  std::uint64_t request = 0;
  {
    std::lock_guard lock(loadsMutex_);
    load = std::exchange(queuedLoad_, std::nullopt);
    request = loadRequests_;
  }
  if (!load) return;  // a newer request's job took it
  try {
    auto next = loadNow(load->filter, load->text, Reading::loaded, [this, request] { return loadRequests_ != request; });
    load->done(std::move(next), nullptr);
  } catch (const CancellationError&) {
    ++loadsStopped_;
    load->done(std::nullopt, std::current_exception());
  } catch (...) {
    load->done(std::nullopt, std::current_exception());
  }
}

void MatchListStore::applyChanges(MatchChanges changes, std::function<void(bool changed)> done) {
  if (changes.empty()) {
    if (done) done(false);
    return;
  }
  {
    std::lock_guard lock(changesMutex_);
    pendingChanges_.add(changes);
    if (done) changesDone_.push_back(std::move(done));
  }
  // Through the worker first, so a read queued or under way there (the first one) is the
  // base the changes are merged into.
  executor_->enqueue([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->changes_->submit([weak] {
      if (auto store = weak.lock()) store->mergeChanges();
    });
  });
}

std::future<bool> MatchListStore::applyChangesFuture(MatchChanges changes) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto future = promise->get_future();
  applyChanges(std::move(changes), [promise](bool changed) { promise->set_value(changed); });
  return future;
}

void MatchListStore::mergeChanges() {
  MatchChanges changes;
  std::vector<std::function<void(bool)>> done;
  std::shared_ptr<const MatchListData> base;
  std::shared_ptr<const PreparedMatches> basePrepared;
  std::optional<Request> request;
  {
    std::lock_guard lock(changesMutex_);
    changes = std::exchange(pendingChanges_, {});
    done = std::exchange(changesDone_, {});
    base = mergeBase_;
    basePrepared = mergeBasePrepared_;
    request = lastRequest_;
  }
  auto finish = [&done](bool changed) {
    for (auto& call : done) call(changed);
  };
  if (changes.empty()) {
    finish(false);
    return;
  }
  // Nothing read yet: the first load reads the store as it is then.
  if (!base) {
    finish(false);
    return;
  }
  try {
    ModelContext context(*modelContainer_);
    // Merging copies every row kept, so past a fair share of the list one scan is cheaper.
    const bool whole = changes.everything || changes.postings.size() > std::max<std::size_t>(base->candidates.size() / 4, 4096);
    auto prepared = std::make_shared<PreparedMatches>();
    MatchListData next;
    if (whole) {
      next = read(context, prepared.get());
      ++fullReads_;
      if (next == *base) {
        finish(false);
        return;
      }
    } else {
      auto merged = merge(context, base, changes.postings);
      ++mergedReads_;
      if (!merged.changed) {
        finish(false);
        return;
      }
      next = std::move(merged.data);
      if (basePrepared) {
        // Only the rows read again have their facts taken; the rest come from the rows before.
        std::vector<const MatchCandidate*> views;
        views.reserve(next.candidates.size());
        for (const auto& candidate : next.candidates) views.push_back(&candidate);
        *prepared = PreparedMatches(*basePrepared, std::move(views), merged.from);
      } else {
        *prepared = prepare(next);
      }
    }
    // Ready for every filter before it is handed over, so no load waits for it.
    prepared->prepareAll(MatchFilter::textOrderLocale(options_.environment));
    if (request) request->filter.keptOrder(*prepared, request->text, options_.now(), options_.environment);
    auto shared = share(std::move(next));
    {
      std::lock_guard lock(changesMutex_);
      mergeBase_ = shared;
      mergeBasePrepared_ = prepared;
    }
    executor_->enqueue([weak = weak_from_this(), shared, prepared, done = std::move(done)]() mutable {
      if (auto self = weak.lock()) self->install(shared, prepared);
      for (auto& call : done) call(true);
    });
  } catch (...) {
    // The rows loaded stay; the next change tries again with everything.
    {
      std::lock_guard lock(changesMutex_);
      pendingChanges_.everything = true;
      pendingChanges_.postings.clear();
    }
    finish(false);
  }
}

std::future<std::int64_t> MatchListStore::outdatedCountFuture(std::optional<std::string> fingerprint,
                                                              std::int64_t withinDays, std::int64_t limit,
                                                              Instant now) {
  return executor_->run([this, fingerprint = std::move(fingerprint), withinDays, limit, now] {
    return outdatedCountNow(fingerprint, withinDays, limit, now);
  });
}

std::int64_t MatchListStore::outdatedCountNow(const std::optional<std::string>& fingerprint, std::int64_t withinDays,
                                              std::int64_t limit, Instant now) {
  ModelContext context(*modelContainer_);
  return context.fetchCount(Job::outdatedScoreDescriptor(fingerprint, withinDays, limit, now));
}

std::optional<MatchDetailSnapshot> MatchListStore::detailNow(const PersistentIdentifier& id) {
  ModelContext context(*modelContainer_);
  if (auto job = context.model<Job>(id)) return MatchDetailSnapshot(*job);
  return std::nullopt;
}

}  // namespace korvani
