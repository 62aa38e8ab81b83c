#include "Korvani/Services/Matches/MatchReader.h"

#include <utility>

#include "Korvani/Concurrency/Async.h"
#include "Korvani/Store/Models.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Runtime/Retirement.h"
#include "KorvaniKit/Runtime/Threads.h"

namespace korvani {

std::shared_ptr<MatchReader> MatchReader::make(std::shared_ptr<ModelContainer> container,
                                               MatchListStore::Options options) {
  return std::shared_ptr<MatchReader>(new MatchReader(std::move(container), std::move(options)));
}

MatchReader::~MatchReader() {
  if (!maker_.joinable()) return;
  // The making thread may still be opening libcrypto: a process ending meanwhile would tear
  // the library down under it.
  if (maker_.get_id() == std::this_thread::get_id()) {
    // Let go by the making thread itself, which cannot join itself.
    retireLater([maker = std::make_shared<std::jthread>(std::move(maker_))] { maker->join(); });
  } else {
    maker_.join();
  }
}

void MatchReader::withStore(Ready ready) {
  if (store_) {
    ready(store_, nullptr);
    return;
  }
  waiters_.push_back(std::move(ready));
  if (!making_) startMaking(nullptr);
}

void MatchReader::withStoreOnAnyThread(Ready ready) {
  if (store_) {
    ready(store_, nullptr);
    return;
  }
  if (!making_) {
    startMaking(std::move(ready));
    return;
  }
  std::unique_lock lock(handover_->mutex);
  if (!handover_->done) {
    handover_->waiting.push_back(std::move(ready));
    return;
  }
  // Made, and finish() not yet run here.
  auto store = handover_->store;
  auto error = handover_->error;
  lock.unlock();
  ready(store, error);
}

void MatchReader::prepareListRead() {
  if (!store_ && !making_) startMaking(nullptr, true);
}

void MatchReader::startMaking(Ready first, bool opensListRead) {
  making_ = true;
  ++made_;
  handover_ = std::make_shared<Handover>();
  if (first) handover_->waiting.push_back(std::move(first));
  // A failed making ended long before a later call tries again.
  if (maker_.joinable()) maker_.join();
  maker_ = startThread("list-reader", [weak = weak_from_this(), container = container_, options = options_,
                                        handover = handover_, opensListRead] {
    std::shared_ptr<MatchListStore> store;
    std::exception_ptr error;
    try {
      store = std::make_shared<MatchListStore>(container, options);
      if (opensListRead) MatchListStore::openFirstReadConnections(store);
    } catch (...) {
      error = std::current_exception();
    }
    std::vector<Ready> waiting;
    {
      std::lock_guard lock(handover->mutex);
      handover->done = true;
      handover->store = store;
      handover->error = error;
      waiting = std::move(handover->waiting);
    }
    for (auto& ready : waiting) ready(store, error);
    postToMain([weak, store, error] {
      if (auto self = weak.lock()) self->finish(store, error);
    });
    // While the window is still being built.
    if (opensListRead) MatchListStore::openFingerprintLibrary();
  });
}

void MatchReader::finish(std::shared_ptr<MatchListStore> store, std::exception_ptr error) {
  making_ = false;
  handover_.reset();
  store_ = std::move(store);
  auto waiters = std::exchange(waiters_, {});
  for (auto& waiter : waiters) waiter(store_, error);
}

namespace {

std::exception_ptr stopped() { return std::make_exception_ptr(CancellationError()); }

}  // namespace

void MatchReader::loadList(MatchFilter filter, std::string searchText, Answer<MatchListSnapshot> done) {
  // Only hands the load to the store's worker, so it may run on the thread that makes the
  // store: the first read then starts without a turn of the busy GUI thread.
  withStoreOnAnyThread([filter = std::move(filter), searchText = std::move(searchText), done = std::move(done),
                        first = firstListLoad_](std::shared_ptr<MatchListStore> store, std::exception_ptr error) {
    if (error || !store) {
      done(std::nullopt, error ? error : stopped());
      return;
    }
    store->requestLoad(filter, searchText,
                       [done, first](std::optional<MatchListSnapshot> snapshot, std::exception_ptr error) {
                         // Dated before the answer, which may be handled on the main thread at
                         // once; waiters are woken after it, when the rows are posted.
                         bool firstRows = false;
                         if (snapshot) {
                           std::lock_guard lock(first->mutex);
                           if (!first->at) {
                             first->at = std::chrono::steady_clock::now();
                             firstRows = true;
                           }
                         }
                         done(std::move(snapshot), error);
                         if (firstRows) {
                           std::lock_guard lock(first->mutex);
                           first->answered = true;
                           first->ended.notify_all();
                         }
                       });
  });
}

std::optional<std::chrono::steady_clock::time_point> MatchReader::firstListLoadEnded() const {
  std::lock_guard lock(firstListLoad_->mutex);
  return firstListLoad_->at;
}

void MatchReader::waitForFirstListLoad() const {
  std::unique_lock lock(firstListLoad_->mutex);
  firstListLoad_->ended.wait(lock, [this] { return firstListLoad_->answered; });
}

bool MatchReader::noteSaved(const StoreSaved& notice) {
  const auto changes = MatchChanges::of(notice);
  if (changes.empty()) return false;
  pending_.add(changes);
  if (!applying_ && !scheduled_.isValid()) scheduleChanges();
  return true;
}

void MatchReader::scheduleChanges() {
  static QtMainExecutor main;
  scheduled_ = main.postAfter(saveDelay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->applyChanges();
  });
}

void MatchReader::applyChanges() {
  scheduled_ = DelayedJob();
  // No reader yet: its first read sees the store as it is then.
  if (pending_.empty() || !store_) {
    pending_ = {};
    return;
  }
  applying_ = true;
  std::weak_ptr<MatchReader> weak = weak_from_this();
  store_->applyChanges(std::exchange(pending_, {}), [weak](bool changed) {
    postToMain([weak, changed] {
      auto self = weak.lock();
      if (!self) return;
      self->applying_ = false;
      if (changed && self->rowsChanged_) self->rowsChanged_();
      // Saves noted while this merge ran follow it.
      if (!self->pending_.empty() && !self->scheduled_.isValid()) self->scheduleChanges();
    });
  });
}

void MatchReader::detail(PersistentIdentifier id, Answer<std::optional<MatchDetailSnapshot>> done) {
  withStore([id, done = std::move(done)](std::shared_ptr<MatchListStore> store, std::exception_ptr error) {
    if (error || !store) {
      done(std::nullopt, error ? error : stopped());
      return;
    }
    store->executor().enqueue([store, id, done] {
      std::optional<std::optional<MatchDetailSnapshot>> value;
      std::exception_ptr failure;
      try {
        value = store->detailNow(id);
      } catch (...) {
        failure = std::current_exception();
      }
      postToMain([done, value = std::move(value), failure] { done(value, failure); });
    });
  });
}

void MatchReader::outdatedCount(std::optional<std::string> promptSummary, std::int64_t withinDays,
                                std::int64_t limit, Instant now, std::function<void(std::int64_t)> done) {
  withStore([promptSummary = std::move(promptSummary), withinDays, limit, now, done = std::move(done)](
                std::shared_ptr<MatchListStore> store, std::exception_ptr error) {
    if (error || !store) {
      done(0);
      return;
    }
    store->executor().enqueue([store, promptSummary, withinDays, limit, now, done] {
      std::int64_t count = 0;
      try {
        // The fingerprint is a digest: the process's first one opens the crypto library.
        std::optional<std::string> fingerprint;
        if (promptSummary) fingerprint = ScoreProvenance::fingerprint(*promptSummary);
        count = store->outdatedCountNow(fingerprint, withinDays, limit, now);
      } catch (...) {
        count = 0;  // a store that cannot be read offers nothing to rescore
      }
      postToMain([done, count] { done(count); });
    });
  });
}

void MatchReader::count(FetchDescriptor<Job> descriptor, std::function<void(std::int64_t)> done) {
  withStore([descriptor = std::move(descriptor), done = std::move(done)](std::shared_ptr<MatchListStore> store,
                                                                         std::exception_ptr error) {
    if (error || !store) {
      done(0);
      return;
    }
    store->executor().enqueue([store, descriptor, done] {
      std::int64_t count = 0;
      try {
        ModelContext context(*store->modelContainer());
        count = context.fetchCount(descriptor);
      } catch (...) {
        count = 0;  // a store that cannot be read shows nothing
      }
      postToMain([done, count] { done(count); });
    });
  });
}

}  // namespace korvani
