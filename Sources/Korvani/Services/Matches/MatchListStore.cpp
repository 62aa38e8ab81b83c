#include "Korvani/Services/Matches/MatchListStore.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "Korvani/Store/Models.h"
#include "KorvaniKit/Foundation/LocalClock.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Runtime/SnapshotRefresh.h"
#include "KorvaniKit/Runtime/Threads.h"
#include "Platform/Processors.h"

namespace korvani {

namespace {

// Merging a save's rows yields to the keystrokes' loads and to the GUI thread: on a busy
// machine the saved rows come a little later, while typing stays quick.
constexpr int mergeNiceness = 10;

}  // namespace

MatchListStore::MatchListStore(std::shared_ptr<ModelContainer> container, Options options)
    : executor_(IngestionExecutor::make(container, "list-store")),
      modelContainer_(std::move(container)),
      options_(std::move(options)),
      changes_(std::make_unique<SerialExecutor>("korvani.list-changes")) {
  changes_->submit([] { platform::lowerThreadPriority(mergeNiceness); });
  // Beside other work a keystroke's load gets a share of each processor it may run on: with
  // two, the second one's share halves its wait.
  if (platform::usableProcessors() >= 2) filterHelp_ = std::make_unique<SharedParts>(ThreadName("list-filter"));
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

namespace {

// The list's order: newest first, and postings found at one moment in the order they were
// stored (the order the list's index gives).
bool listedBefore(const MatchListCandidate& a, const MatchListCandidate& b) {
  if (a.foundAt != b.foundAt) return a.foundAt > b.foundAt;
  return a.id.rowID < b.id.rowID;
}

// Row ids a condition names at once: SQLite's limit on bound values is far above it.
constexpr std::size_t rowsAQuery = 500;

}  // namespace

MatchListStore::Merged MatchListStore::merge(ModelContext& context, const std::shared_ptr<const MatchListData>& base,
                                             std::vector<std::int64_t> rows, const FirstRead::Tuning& tuning) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  Merged merged;
  MatchListData& data = merged.data;
  data.profileFingerprint = base->profileFingerprint;
  // The rows read again, as one view of the store; they stay where they are from here on.
  auto fresh = std::make_shared<std::vector<MatchListCandidate>>();
  {
    context.setPageCacheLimit(tuning.pageCacheKiB);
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

  const auto today = localclock::dayOf(now, environment.timeZoneID);
  auto kept = filter.kept(prepared, searchText, now, {today.start, today.end}, environment, stopped, share);
  snapshot.newToday = static_cast<std::int64_t>(kept.foundBetween);
  snapshot.visible = VisibleMatches(data, std::move(kept.order));
  return snapshot;
}

std::shared_ptr<const MatchListData> MatchListStore::share(MatchListData data) const {
  // Freed on the changes' worker when the store is shared (so the worker that filters never
  // frees a list), else on the store's worker.
  std::weak_ptr<const MatchListStore> store = weak_from_this();
  std::weak_ptr<IngestionExecutor> worker = executor_;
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

void MatchListStore::prepareFirstRead() {
  executor_->enqueue([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->readBegun_ || self->ahead_) return;
    self->ahead_ = FirstRead::prepare(*self->modelContainer_, self->options_.reading);
  });
}

void MatchListStore::waitForReadyMemory() {
  executor_->run([this] {
    if (ahead_ && ahead_->blocks) ahead_->blocks->waitUntilMade();
  }).get();
}

MatchListSnapshot MatchListStore::loadNow(const MatchFilter& filter, const std::string& searchText, Reading reading,
                                          const std::function<bool()>& stopped) {
  bool freshRead = false;
  // What the read leaves (its connections, the blocks made ready it did not take), given
  // back in a job of its own once the rows are out, which then wait for no close.
  std::shared_ptr<FirstRead::Ahead> done;
  if (reading == Reading::store || !loaded_) {
    readBegun_ = true;
    done = std::make_shared<FirstRead::Ahead>(ahead_ ? std::move(*ahead_) : FirstRead::Ahead());
    ahead_.reset();
    auto own = std::make_unique<ModelContext>(*modelContainer_);
    // Prepared as the rows come: the candidates stay where they are when the read moves.
    auto facts = std::make_shared<PreparedMatches>();
    auto fresh = FirstRead::read(*own, facts.get(), 0, done.get(), options_.reading);
    ++fullReads_;
    if (done->blocks) readyBlocksUsed_ += static_cast<int>(done->blocks->taken());
    done->connections.push_back(std::move(own));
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
  if (done) executor_->enqueue([done] { *done = FirstRead::Ahead(); });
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

void MatchListStore::applyChanges(MatchChanges changes, std::function<void(Applied)> done) {
  if (changes.empty()) {
    if (done) done(Applied::unchanged);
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

std::future<MatchListStore::Applied> MatchListStore::applyChangesFuture(MatchChanges changes) {
  auto promise = std::make_shared<std::promise<Applied>>();
  auto future = promise->get_future();
  applyChanges(std::move(changes), [promise](Applied applied) { promise->set_value(applied); });
  return future;
}

void MatchListStore::mergeChanges() {
  MatchChanges changes;
  std::vector<std::function<void(Applied)>> done;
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
  auto finish = [&done](Applied applied) {
    for (auto& call : done) call(applied);
  };
  // Nothing to apply, or nothing read yet: the first load reads the store as it is then.
  if (changes.empty() || !base) {
    finish(Applied::unchanged);
    return;
  }
  // Merging copies every row kept, so past a fair share of the list one scan is cheaper.
  bool whole = changes.everything || changes.postings.size() > std::max<std::size_t>(base->candidates.size() / 4, 4096);
  try {
    ModelContext context(*modelContainer_);
    auto prepared = std::make_shared<PreparedMatches>();
    MatchListData next;
    bool changed = false;
    if (!whole) {
      try {
        if (options_.beforeChangesRead) options_.beforeChangesRead(false);
        auto merged = merge(context, base, changes.postings, options_.reading);
        ++mergedReads_;
        changed = merged.changed;
        if (changed) {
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
      } catch (...) {
        // The rows loaded must not miss what was saved until some later save: a read of
        // everything gives them now.
        ++mergesFailed_;
        std::fprintf(stderr, "Korvani could not merge saved changes into the match list (%s); it reads the list again.\n",
                     detail::snapshotErrorDescription(std::current_exception()).c_str());
        whole = true;
      }
    }
    if (whole) {
      if (options_.beforeChangesRead) options_.beforeChangesRead(true);
      next = FirstRead::read(context, prepared.get(), 0, nullptr, options_.reading);
      ++fullReads_;
      changed = !(next == *base);
    }
    if (!changed) {
      finish(Applied::unchanged);
      return;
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
      for (auto& call : done) call(Applied::changed);
    });
  } catch (...) {
    // Not even a whole read: the rows loaded stay, and the next changes read everything.
    std::fprintf(stderr, "Korvani could not read the match list again (%s); it shows the rows read before and tries again later.\n",
                 detail::snapshotErrorDescription(std::current_exception()).c_str());
    {
      std::lock_guard lock(changesMutex_);
      pendingChanges_.everything = true;
      pendingChanges_.postings.clear();
    }
    finish(Applied::unread);
  }
}

}  // namespace korvani
