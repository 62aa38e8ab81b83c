/*
 * Answers typed place names from an offline city table and turns the answers into result rows.
 * GazetteerSearch keeps the table in a State shared with its worker jobs: queued jobs may read it,
 * while the "now" calls only look whether it is there. CityLookup waits on the main executor,
 * hands the text to its AddressSearch, and posts the answer back to the main thread before
 * publishing it. A Task per search and a weak pointer to the lookup decide there whether a late
 * answer still counts.
 */
#include "Korvani/Services/Places/CityLookup.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include <QtGlobal>

#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Places/NameFolding.h"
#include "KorvaniKit/Portals/PortalLocation.h"
#include "KorvaniKit/Runtime/Cancellation.h"
#include "Korvani/Concurrency/Async.h"

namespace korvani {

namespace fs = std::filesystem;

// ---- GazetteerSearch ----

std::vector<MapItem> GazetteerSearch::items(const Gazetteer& gazetteer, std::string_view query, std::size_t limit) {
  std::vector<MapItem> items;
  // A name an area outweighs ("England", "Texas") is that area first, the towns after it.
  if (auto area = gazetteer.meantArea(query)) {
    MapItem item{*area, std::nullopt, 0, 0};
    item.exact = true;
    item.area = true;
    items.push_back(std::move(item));
  }
  const std::vector<Gazetteer::Match> matches = gazetteer.search(query, limit);
  const bool anyExact = std::any_of(matches.begin(), matches.end(), [](const auto& match) { return match.exact; });
  const std::optional<std::size_t> meant = anyExact ? gazetteer.meant(query) : std::nullopt;
  for (const Gazetteer::Match& match : matches) {
    const std::string name(gazetteer.name(match.city));
    MapItem item{name, MapAddress{gazetteer.address(match.city), name}, gazetteer.latitude(match.city),
                 gazetteer.longitude(match.city)};
    // Left unset for name 0, so that CityLookup::hit falls back on the full address.
    if (match.name != 0) item.title = gazetteer.title(match, query);
    item.exact = match.exact;
    // When no city is meant the optional is empty and equals no city, so this stays false.
    item.meant = match.exact && meant == match.city;
    items.push_back(std::move(item));
  }
  return items;
}

// Worker jobs hold this by shared pointer instead of pointing at the search, so it outlives the
// search if a job does. The mutex guards reading, table and lastWarning; locations is set before
// the first job and then only read, so the load uses it unlocked.
struct GazetteerSearch::State {
  std::vector<fs::path> locations;
  std::mutex mutex;
  // Wakes the threads that wait for another's read of the table.
  std::condition_variable_any readDone;
  bool reading = false;
  std::shared_ptr<const Gazetteer> table;
  std::string lastWarning;

  // The table, read on this thread unless another thread is reading it, which this one then
  // waits for. A stop ends the read or the wait with CancellationError; a stopped read
  // leaves the table to the next caller.
  std::shared_ptr<const Gazetteer> gazetteer(std::stop_token stop = {}) {
    std::unique_lock lock(mutex);
    for (;;) {
      // The wait returns the condition's value even after a stop, so a table already read is still
      // handed out. If the other thread's read failed, one waiter gets through and reads in its
      // turn; the rest see reading set again and keep waiting.
      if (!readDone.wait(lock, stop, [this] { return table || !reading; })) throw CancellationError();
      if (table) return table;
      if (!reading) break;
    }
    reading = true;
    // Loading without the lock lets searchNow and portalLocationNow look at the table without
    // waiting for the file.
    lock.unlock();
    std::shared_ptr<const Gazetteer> read;
    std::exception_ptr error;
    try {
      const auto found = std::find_if(locations.begin(), locations.end(), [](const fs::path& location) {
        std::error_code error;
        return fs::is_regular_file(location, error);
      });
      if (found == locations.end()) {
        throw Gazetteer::Failure(Gazetteer::Failure::Kind::missing, locations.empty() ? fs::path() : locations.front(),
                                 "The city list is not installed; run scripts/setup.sh to install it.");
      }
      read = std::make_shared<const Gazetteer>(Gazetteer::load(*found, stop));
    } catch (...) {
      // Every exception is held until reading is reset; one that escaped here would leave the
      // waiters blocked until their stop.
      error = std::current_exception();
    }
    lock.lock();
    reading = false;
    table = read;
    readDone.notify_all();
    if (!error) return table;
    // Rethrown under the lock, which lastWarning needs. Failures other than Gazetteer::Failure, a
    // cancellation among them, pass to the caller unlogged.
    try {
      std::rethrow_exception(error);
    } catch (const Gazetteer::Failure& failure) {
      // A search shows nothing either way; say why once, for whoever reads the log.
      if (lastWarning != failure.what()) {
        lastWarning = failure.what();
        qWarning("%s", failure.what());
      }
      throw;
    }
  }
};

GazetteerSearch::GazetteerSearch(std::vector<fs::path> locations) : state_(std::make_shared<State>()) {
  state_->locations = std::move(locations);
}

GazetteerSearch::~GazetteerSearch() { stop(); }

void GazetteerSearch::stop() {
  std::lock_guard lock(stopMutex_);
  stop_.request_stop();
  // A stop source cannot be reset, so later reads get a new one; tokens handed out before keep the
  // stopped state.
  stop_ = std::stop_source();
}

std::stop_token GazetteerSearch::readsUntilNow() {
  std::lock_guard lock(stopMutex_);
  return stop_.get_token();
}

void GazetteerSearch::start(std::string query, Completion completion) {
  // The token is taken when the job is queued, not when it runs, so a stop also reaches jobs still
  // waiting their turn.
  worker_.submit([state = state_, stop = readsUntilNow(), query = std::move(query),
                  completion = std::move(completion)] {
    std::vector<MapItem> items;
    std::exception_ptr error;
    try {
      items = GazetteerSearch::items(*state->gazetteer(stop), query);
    } catch (...) {
      error = std::current_exception();
      items.clear();
    }
    completion(std::move(items), error);
  });
}

void GazetteerSearch::prepare() {
  worker_.submit([state = state_, stop = readsUntilNow()] {
    try {
      state->gazetteer(stop);
    } catch (const Gazetteer::Failure&) {
      // Already logged; the next search tries again and fails visibly as found nothing.
    } catch (const CancellationError&) {
      // Stopped: the app is quitting.
    }
  });
}

std::shared_ptr<const Gazetteer> GazetteerSearch::table(std::stop_token stop) {
  try {
    return state_->gazetteer(std::move(stop));
  } catch (const Gazetteer::Failure&) {
    return nullptr;
  }
}

std::optional<std::vector<MapItem>> GazetteerSearch::searchNow(const std::string& query) {
  std::shared_ptr<const Gazetteer> table;
  {
    // The lock covers just the pointer copy. The table is const and the copy keeps it alive, so
    // the search itself runs unlocked.
    std::lock_guard lock(state_->mutex);
    table = state_->table;
  }
  if (!table) return std::nullopt;
  return items(*table, query);
}

std::optional<std::string> GazetteerSearch::portalLocationNow(const SearchPlace& place) {
  // A place that needs no country is answered even before the table is read.
  if (!PortalLocation::needsCountry(place)) return PortalLocation::argument(place, nullptr);
  std::shared_ptr<const Gazetteer> table;
  {
    std::lock_guard lock(state_->mutex);
    table = state_->table;
  }
  if (!table) return std::nullopt;
  return PortalLocation::argument(place, table.get());
}

std::shared_ptr<GazetteerSearch> GazetteerSearch::shared() {
  static const std::shared_ptr<GazetteerSearch> instance = std::make_shared<GazetteerSearch>();
  return instance;
}

// ---- CityLookup ----

struct CityLookup::Task {
  // Covers what cancelling the wait cannot: a search already started, or an answer already posted.
  bool cancelled = false;  // main thread only
  DelayedJob wait;
};

CityLookup::CityLookup(QObject* parent)
    : CityLookup(GazetteerSearch::shared(), std::make_shared<QtMainExecutor>(), parent) {}

CityLookup::CityLookup(std::shared_ptr<AddressSearch> search, std::shared_ptr<MainExecutor> main, QObject* parent)
    : QObject(parent), search_(std::move(search)), main_(std::move(main)), self_(std::make_shared<CityLookup*>(this)) {
  // The sheet opens with the field focused: reading the table now takes it off the wait
  // for the first answer.
  if (search_) search_->prepare();
}

// A pending task is left alone: when it wakes it finds the lookup gone and does nothing.
CityLookup::~CityLookup() = default;

void CityLookup::cancelTask() {
  if (!task_) return;
  task_->cancelled = true;
  task_->wait.cancel();
}

void CityLookup::search(const std::string& text) {
  cancelTask();
  std::string trimmed = unicode::trimmed(text);
  // Counts what a reader sees as characters: " a " trims to one, which is below two, so the rows
  // are emptied and no search starts. The earlier task is cancelled before this check, or its
  // answer could refill them.
  if (unicode::graphemeCount(trimmed) < minimumCharacters) {
    publish({}, false, false);
    return;
  }
  // The old hits stay in place until the answer replaces them.
  isSearching_ = true;
  foundNothing_ = false;
  emit changed();

  auto task = std::make_shared<Task>();
  task_ = task;
  std::weak_ptr<CityLookup*> weak = self_;
  task->wait = main_->postAfter(debounce, [weak, task, query = std::move(trimmed)] {
    if (task->cancelled) return;
    const auto self = weak.lock();
    if (!self) return;
    (*self)->run(query, task);
  });
}

void CityLookup::run(const std::string& query, const std::shared_ptr<Task>& task) {
  std::weak_ptr<CityLookup*> weak = self_;
  std::shared_ptr<MainExecutor> main = main_;
  // The search itself is never stopped; an answer for text that is no longer current is
  // dropped when it arrives.
  search_->start(query, [weak, task, main](std::vector<MapItem> items, std::exception_ptr error) {
    // The completion may run on any thread, so it touches neither the task's flag nor the lookup;
    // both are checked once back on the main thread.
    main->post([weak, task, items = std::move(items), error] {
      if (task->cancelled) return;
      const auto self = weak.lock();
      if (!self) return;
      std::vector<Hit> hits;
      if (!error) {
        for (const MapItem& item : items) {
          if (auto found = hit(item)) hits.push_back(std::move(*found));
        }
      }
      // A failed search ends here too, with no hits, and so reads as nothing found.
      const bool nothing = hits.empty();
      (*self)->publish(std::move(hits), false, nothing);
    });
  });
}

void CityLookup::clear() {
  cancelTask();
  publish({}, false, false);
}

void CityLookup::publish(std::vector<Hit> hits, bool searching, bool nothing) {
  // All three values are set before the signal, so a slot never sees new hits beside old flags.
  hits_ = std::move(hits);
  isSearching_ = searching;
  foundNothing_ = nothing;
  emit changed();
}

std::optional<CityLookup::Hit> CityLookup::hit(const MapItem& item) {
  if (item.area) {
    if (!item.name || item.name->empty()) return std::nullopt;
    // "England" is saved as "England", while its row shows the name followed by the suffix.
    return Hit{UUID(), *item.name, "", 0, 0, *item.name + byNameSuffix, true};
  }
  std::string detail;
  if (item.name) {
    detail = *item.name;
  } else if (item.address && item.address->shortAddress) {
    detail = *item.address->shortAddress;
  }
  // With name "Austin" and address "Austin, Texas, United States", the address becomes the first
  // line and "Austin", already part of it, is dropped from the second. Without an address the name
  // moves up and the second line is emptied the same way.
  std::string name = item.address ? item.address->fullAddress : detail;
  if (name.empty()) return std::nullopt;
  // A row never repeats its first line.
  if (name.find(detail) != std::string::npos) detail.clear();
  std::string title = item.title && !item.title->empty() ? *item.title : name;
  return Hit{UUID(), std::move(name), std::move(detail), item.latitude, item.longitude, std::move(title)};
}

std::optional<SearchPlace> CityLookup::meantCity(const std::vector<MapItem>& items, const std::string& typed) {
  if (items.empty() || !items.front().exact || !items.front().meant) return std::nullopt;
  // An area item counts as exact but is never marked meant, so a list led by one has already
  // returned none above.
  const auto exact = std::count_if(items.begin(), items.end(), [](const MapItem& item) { return item.exact; });
  // "Munich, Germany" is cut to "Munich"; without a comma the whole text is kept.
  const std::string cityPart = NameFolding::fold(typed.substr(0, typed.find(',')));
  const bool ownName = items.front().name && NameFolding::fold(*items.front().name) == cityPart;
  if (exact != 1 || !ownName) return std::nullopt;
  const auto found = hit(items.front());
  if (!found) return std::nullopt;
  return SearchPlace{UUID(), found->name, found->latitude, found->longitude, 0};
}

}  // namespace korvani

// Hashes the fields that equality compares, so equal hits get equal hashes. A field taken out of
// the comparison must leave here too.
std::size_t std::hash<korvani::CityLookup::Hit>::operator()(const korvani::CityLookup::Hit& hit) const noexcept {
  std::size_t seed = std::hash<korvani::UUID>()(hit.id);
  // Mixing in the running seed makes order count; with a plain xor, a title equal to the name
  // would cancel it out.
  auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  mix(std::hash<std::string>()(hit.name));
  mix(std::hash<std::string>()(hit.detail));
  mix(std::hash<double>()(hit.latitude));
  mix(std::hash<double>()(hit.longitude));
  mix(std::hash<std::string>()(hit.title));
  mix(std::hash<bool>()(hit.byName));
  return seed;
}
