#include "Korvani/Services/Matches/FirstRead.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "Korvani/Store/Models.h"
#include "KorvaniKit/Foundation/Digest.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "KorvaniKit/Runtime/Threads.h"
#include "KorvaniKit/Runtime/WorkQueue.h"
#include "Platform/Processors.h"

namespace korvani {

namespace {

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

// The rows of one stretch of the list, read on one connection: its candidates in order,
// the places and portals they name, and (when asked) their facts taken on the way.
struct ListPart {
  MatchCandidates candidates;
  // A few distinct values over every candidate: a hash set finds each repeat with one
  // comparison, where an ordered set compared it with several others.
  std::unordered_set<std::string_view> places;
  std::unordered_set<std::string_view> portals;

  void read(ModelContext& context, std::vector<Condition> predicate, PreparedMatches* prepared,
            platform::ReadyBlocks* ready, std::size_t heapBytes, std::size_t expectedRows) {
    PlacesAndPortalsSeen seen(places, portals);
    // Room for the rows expected, made at once: grown as they come, the row ids and facts
    // were copied at each step into fresh memory, whose first write costs more than the copy.
    // The heap this thread fills with them and with the rows' texts grows in one step for all.
    if (expectedRows > 0) {
      platform::prepareHeapForFilling(expectedRows * heapBytes);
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

// Where to split the list's read: the moments at which the postings found at even steps
// through the row ids were first found, newest first, each once. Postings are stored about
// as they are found, so each part gets about as many rows, at a few lookups by row id
// whatever the store's size.
std::vector<Instant> splitMoments(ModelContext& context, std::int64_t firstRow, std::size_t parts) {
  std::vector<Instant> moments;
  const auto last = context.fetchAttributes<Job>(
      FetchDescriptor<Job>({}, {{"persistentModelID", SortOrder::reverse}}, 1), {"firstSeen"});
  if (last.empty()) return moments;
  const std::int64_t span = last.front().id.rowID - firstRow;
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

// Plain byte order: "Zurich" before "aachen".
std::vector<std::string> sorted(const std::unordered_set<std::string_view>& values) {
  std::vector<std::string> out(values.begin(), values.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::size_t FirstRead::partsFor(std::size_t rows, std::size_t processors, const Tuning& tuning) {
  if (rows < tuning.rowsForParts || processors < 2) return 1;
  return std::min<std::size_t>(processors, std::max<std::size_t>(tuning.maxParts, 1));
}

MatchListData FirstRead::read(ModelContext& context, PreparedMatches* prepared, std::size_t parts, Ahead* ahead,
                              const Tuning& tuning) {
  MatchListData data;
  // The connections of the parts after the first; they outlive the reads begun on them.
  std::vector<std::unique_ptr<ModelContext>> contexts;
  context.setPageCacheLimit(tuning.pageCacheKiB);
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
  platform::ReadyBlocks* ready = ahead ? ahead->blocks.get() : nullptr;
  const std::size_t postings = data.hasJobs ? postingsAtMost(context) : 0;
  if (parts == 0) parts = partsFor(postings, platform::usableProcessors(), tuning);
  const auto moments =
      data.hasJobs && parts > 1 ? splitMoments(context, first.front().id.rowID, parts) : std::vector<Instant>{};
  if (moments.empty()) {
    reads.seal();
    whole.read(context, listed, prepared, ready, tuning.heapBytesARow, postings);
    takeFingerprint();
  } else {
    // The list in stretches of first-found moments, newest first, each read on a connection
    // and thread of its own at once (the first on `context`).
    const std::size_t count = moments.size() + 1;
    std::vector<ModelContext*> readers{&context};
    for (std::size_t i = 1; i < count; ++i) {
      readers.push_back(contexts.emplace_back(std::make_unique<ModelContext>(context.core())).get());
      readers.back()->setPageCacheLimit(tuning.pageCacheKiB);
      reads.add(*readers.back());
    }
    reads.seal();
    std::vector<ListPart> pieces(count);
    std::vector<PreparedMatches> facts(prepared ? count : 0);
    // The last one is the fingerprint's.
    std::vector<std::exception_ptr> failures(count + 1);
    auto readPart = [&](std::size_t i) {
      try {
        auto rows = listed;
        if (i > 0) rows.push_back(Attribute("firstSeen") < moments[i - 1]);
        if (i < moments.size()) rows.push_back(Attribute("firstSeen") >= moments[i]);
        pieces[i].read(*readers[i], std::move(rows), prepared ? &facts[i] : nullptr, ready, tuning.heapBytesARow,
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
    whole = std::move(pieces[0]);
    for (std::size_t i = 1; i < count; ++i) whole.append(std::move(pieces[i]));
    if (prepared) {
      std::size_t total = prepared->size();
      for (const auto& part : facts) total += part.size();
      prepared->reserve(total);
      for (auto& part : facts) prepared->append(std::move(part));
    }
  }
  data.candidates = std::move(whole.candidates);
  data.places = sorted(whole.places);
  data.portals = sorted(whole.portals);
  data.indexRows();
  // Their reads end with `reads`, just after this; closed later, they stay open until then.
  if (ahead) {
    for (auto& reader : contexts) ahead->connections.push_back(std::move(reader));
  }
  return data;
}

FirstRead::Ahead FirstRead::prepare(const ModelContainer& container, const Tuning& tuning) {
  Ahead ahead;
  try {
    std::size_t postings = 0;
    {
      ModelContext context(container);
      postings = postingsAtMost(context);
    }
    // Fresh memory costs a read of a long list more than its rows do: as much as the list
    // may need is made ready now. None for a list that fits in one block, which keeps only
    // the pages its rows use; for a longer one, enough for every posting the store may hold
    // and for the part of a block each part of the read leaves empty.
    if (tuning.readiesBlocks && postings > MatchCandidates::blockSize) {
      const std::size_t parts = partsFor(postings, platform::usableProcessors(), tuning);
      ahead.blocks = std::make_shared<platform::ReadyBlocks>(
          (postings + MatchCandidates::blockSize - 1) / MatchCandidates::blockSize + parts - 1);
    }
    // So is this worker's heap: a read in one part puts the rows' texts there, and the
    // snapshot its orders; otherwise they fault in 4 KiB pages at their first write. Unused
    // by a read in parts (each fills a heap of its own), it stays for the worker's later work.
    if (tuning.readiesHeap) platform::readyHeapForFilling(postings * tuning.heapBytesAheadARow);
  } catch (const std::exception&) {
    ahead = Ahead();
  }
  return ahead;
}

void FirstRead::openFingerprintLibrary() {
  try {
    digest::openLibrary();
  } catch (const std::exception&) {
  }
}

}  // namespace korvani
