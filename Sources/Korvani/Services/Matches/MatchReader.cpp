#include "Korvani/Services/Matches/MatchReader.h"

#include <algorithm>
#include <utility>

#include "Korvani/Store/Models.h"
#include "KorvaniKit/Rules/ScoreProvenance.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "KorvaniKit/Runtime/Retirement.h"
#include "KorvaniKit/Runtime/Threads.h"

namespace korvani {

std::shared_ptr<MatchReader> MatchReader::make(std::shared_ptr<ModelContainer> container, MainExecutor& main,
                                               Options options) {
  std::shared_ptr<MatchReader> reader(new MatchReader(std::move(container), main, std::move(options)));
  reader->saves_ = reader->container_->observeSaves([weak = std::weak_ptr<MatchReader>(reader)](const StoreSaved& notice) {
    if (auto self = weak.lock()) self->noteSaved(notice);
  });
  return reader;
}

MatchReader::~MatchReader() {
  scheduled_.cancel();
  listRetry_.job.cancel();
  detailRetry_.job.cancel();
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

void MatchReader::withListStore(Ready ready) {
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

void MatchReader::startMaking(Ready first, bool preparesListRead) {
  making_ = true;
  handover_ = std::make_shared<Handover>();
  if (first) handover_->waiting.push_back(std::move(first));
  // A failed making ended long before a later call tries again.
  if (maker_.joinable()) maker_.join();
  maker_ = startThread("list-reader", [weak = weak_from_this(), container = container_, options = options_.list,
                                        observer = options_.observer, handover = handover_, preparesListRead,
                                        &main = main_] {
    Made made;
    std::exception_ptr error;
    try {
      made.list = std::make_shared<MatchListStore>(container, options);
      if (preparesListRead) made.list->prepareFirstRead();
    } catch (...) {
      made.list.reset();
      error = std::current_exception();
    }
    std::vector<Ready> waiting;
    {
      std::lock_guard lock(handover->mutex);
      handover->done = true;
      handover->store = made.list;
      handover->error = error;
      waiting = std::move(handover->waiting);
    }
    for (auto& ready : waiting) ready(made.list, error);
    // After the list's first load is on its way: the detail and the counts come later.
    if (!error) {
      try {
        made.plain = IngestionExecutor::make(container, "detail-store");
      } catch (...) {
        made.plainError = std::current_exception();
      }
    }
    if (observer) observer->made(made.list);
    main.post([weak, made, error] {
      if (auto self = weak.lock()) self->finish(made, error);
    });
    // While the window is still being built.
    if (preparesListRead) FirstRead::openFingerprintLibrary();
  });
}

void MatchReader::finish(Made made, std::exception_ptr error) {
  making_ = false;
  handover_.reset();
  store_ = std::move(made.list);
  plain_ = std::move(made.plain);
  plainError_ = made.plainError;
  auto waiters = std::exchange(waiters_, {});
  for (auto& waiter : waiters) waiter(store_, error);
}

namespace {

std::exception_ptr stopped() { return std::make_exception_ptr(CancellationError()); }

}  // namespace

void MatchReader::loadList(MatchFilter filter, std::string searchText, Answer<MatchListSnapshot> answer) {
  // A load fails only while no read of the store got through (later ones filter the rows
  // read): those observing the rows are told to load again once the store may answer.
  auto done = retrying(&MatchReader::listRetry_, std::move(answer));
  // Only hands the load to the store's worker, so it may run on the thread that makes the
  // store: the first read then starts without a turn of the busy GUI thread.
  withListStore([filter = std::move(filter), searchText = std::move(searchText), done = std::move(done),
                 observer = options_.observer, &main = main_](std::shared_ptr<MatchListStore> store,
                                                              std::exception_ptr error) {
    if (error || !store) {
      main.post([done, error] { done(std::nullopt, error ? error : stopped()); });
      return;
    }
    store->requestLoad(filter, searchText,
                       [done, observer, &main](std::optional<MatchListSnapshot> snapshot, std::exception_ptr error) {
                         // Dated before the answer is posted, which the main thread may take at once.
                         const bool rows = snapshot.has_value();
                         const auto at = std::chrono::steady_clock::now();
                         auto value = std::make_shared<std::optional<MatchListSnapshot>>(std::move(snapshot));
                         main.post([done, value, error] { done(std::move(*value), error); });
                         if (rows && observer) observer->rowsHandedOver(at);
                       });
  });
}

template <typename T>
MatchReader::Answer<T> MatchReader::retrying(Retry MatchReader::*which, Answer<T> answer) {
  return [weak = weak_from_this(), which, answer = std::move(answer)](std::optional<T> value,
                                                                       std::exception_ptr error) {
    if (auto self = weak.lock()) {
      if (value) {
        (self.get()->*which).delay = firstRetry;
      } else if (!isCancellation(error)) {
        self->retryLater(which);
      }
    }
    answer(std::move(value), error);
  };
}

void MatchReader::retryLater(Retry MatchReader::*which) {
  Retry& retry = this->*which;
  if (retry.job.isValid()) return;
  retry.job = main_.postAfter(retry.delay, [weak = weak_from_this(), which] {
    auto self = weak.lock();
    if (!self) return;
    (self.get()->*which).job = DelayedJob();
    self->tellRowsObservers();
  });
  retry.delay = std::min(retry.delay * 2, longestRetry);
}

void MatchReader::tellRowsObservers() {
  // An observer may stop observing while it is called.
  auto observers = rowsObservers_;
  for (auto& [id, observer] : observers) observer();
}

MatchReader::RowsObservation& MatchReader::RowsObservation::operator=(RowsObservation&& other) noexcept {
  if (this != &other) {
    cancel();
    reader_ = std::move(other.reader_);
    id_ = std::exchange(other.id_, -1);
  }
  return *this;
}

void MatchReader::RowsObservation::cancel() {
  if (auto reader = reader_.lock()) reader->rowsObservers_.erase(id_);
  reader_.reset();
  id_ = -1;
}

MatchReader::RowsObservation MatchReader::observeRows(std::function<void()> changed) {
  const int id = nextObserver_++;
  rowsObservers_.emplace(id, std::move(changed));
  return RowsObservation(weak_from_this(), id);
}

bool MatchReader::noteSaved(const StoreSaved& notice) {
  const auto changes = MatchChanges::of(notice);
  if (changes.empty()) return false;
  pending_.add(changes);
  if (!applying_ && !scheduled_.isValid()) scheduleChanges(saveDelay);
  reportSaves();
  return true;
}

void MatchReader::scheduleChanges(std::chrono::milliseconds delay) {
  scheduled_ = main_.postAfter(delay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->applyChanges();
  });
}

void MatchReader::applyChanges() {
  scheduled_ = DelayedJob();
  // No list read yet: its first read sees the store as it is then.
  if (pending_.empty() || !store_) {
    pending_ = {};
    reportSaves();
    return;
  }
  applying_ = true;
  reportSaves();
  std::weak_ptr<MatchReader> weak = weak_from_this();
  store_->applyChanges(std::exchange(pending_, {}), [weak, &main = main_](MatchListStore::Applied applied) {
    main.post([weak, applied] {
      auto self = weak.lock();
      if (!self) return;
      self->applying_ = false;
      if (applied == MatchListStore::Applied::unread) {
        // The rows loaded stay until a read of everything gets through: the store said why on
        // standard error, and waits longer each time it fails again.
        MatchChanges everything;
        everything.everything = true;
        self->pending_.add(everything);
        if (!self->scheduled_.isValid()) self->scheduleChanges(self->retry_);
        self->retry_ = std::min(self->retry_ * 2, longestRetry);
        self->reportSaves();
        return;
      }
      self->retry_ = firstRetry;
      if (applied == MatchListStore::Applied::changed) self->tellRowsObservers();
      // Saves noted while this merge ran follow it.
      if (!self->pending_.empty() && !self->scheduled_.isValid()) self->scheduleChanges(saveDelay);
      self->reportSaves();
    });
  });
}

void MatchReader::reportSaves() {
  using Saves = MatchReaderObserver::Saves;
  const auto now = applying_                                      ? Saves::merging
                   : scheduled_.isValid() || !pending_.empty() ? Saves::waiting
                                                                  : Saves::applied;
  if (now == std::exchange(reported_, now) || !options_.observer) return;
  options_.observer->saves(now);
}

template <typename R>
void MatchReader::onPlain(std::function<R(const ModelContainer&)> job, Answer<R> done) {
  withStore([weak = weak_from_this(), job = std::move(job), done = std::move(done)](std::shared_ptr<MatchListStore>,
                                                                                    std::exception_ptr error) {
    auto self = weak.lock();
    if (!self || error || !self->plain_) {
      done(std::nullopt, error ? error : self && self->plainError_ ? self->plainError_ : stopped());
      return;
    }
    onExecutorThen(self->plain_->serialExecutor(), self->main_,
                   [job, container = self->container_] { return job(*container); }, done);
  });
}

namespace {

// The reads of the match views that need no list, each in a fresh context on `container`.
std::optional<MatchDetailSnapshot> readDetail(const ModelContainer& container, const PersistentIdentifier& id) {
  ModelContext context(container);
  if (auto job = context.model<Job>(id)) return MatchDetailSnapshot(*job);
  return std::nullopt;  // gone, or no posting
}

std::int64_t readCount(const ModelContainer& container, const FetchDescriptor<Job>& descriptor) {
  ModelContext context(container);
  return context.fetchCount(descriptor);
}

}  // namespace

void MatchReader::detail(PersistentIdentifier id, Answer<std::optional<MatchDetailSnapshot>> done) {
  // A detail is read apart from the list, whose rows may well stay loaded: a failed read asks
  // those observing the rows to read again on a clock of its own.
  onPlain<std::optional<MatchDetailSnapshot>>([id](const ModelContainer& container) { return readDetail(container, id); },
                                              retrying(&MatchReader::detailRetry_, std::move(done)));
}

void MatchReader::outdatedCount(std::optional<std::string> promptSummary, std::int64_t withinDays,
                                std::int64_t limit, Instant now, std::function<void(std::int64_t)> done) {
  onPlain<std::int64_t>(
      [promptSummary = std::move(promptSummary), withinDays, limit, now](const ModelContainer& container) {
        // The fingerprint is a digest: the process's first one opens the crypto library.
        std::optional<std::string> fingerprint;
        if (promptSummary) fingerprint = ScoreProvenance::fingerprint(*promptSummary);
        // One limited query.
        return readCount(container, Job::outdatedScoreDescriptor(fingerprint, withinDays, limit, now));
      },
      // A store that cannot be read offers nothing to rescore.
      [done = std::move(done)](std::optional<std::int64_t> count, std::exception_ptr) { done(count.value_or(0)); });
}

void MatchReader::count(FetchDescriptor<Job> descriptor, std::function<void(std::int64_t)> done) {
  onPlain<std::int64_t>(
      [descriptor = std::move(descriptor)](const ModelContainer& container) { return readCount(container, descriptor); },
      // A store that cannot be read shows nothing.
      [done = std::move(done)](std::optional<std::int64_t> count, std::exception_ptr) { done(count.value_or(0)); });
}

}  // namespace korvani
