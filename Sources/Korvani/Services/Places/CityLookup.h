#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "KorvaniKit/Runtime/MainExecutor.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"
#include "KorvaniKit/Foundation/UUID.h"
#include "KorvaniKit/Places/Gazetteer.h"
#include "KorvaniKit/Portals/SearchPlace.h"

namespace korvani {

// The postal side of a found place.
struct MapAddress {
  // Every part on one line: "Austin, Texas, United States".
  std::string fullAddress;
  // A short form, when the source has one.
  std::optional<std::string> shortAddress;
};

// One result of an address search: the place's own name (when it has one), its address
// (when it has one) and where it lies.
struct MapItem {
  std::optional<std::string> name;
  std::optional<MapAddress> address;
  double latitude = 0;   // degrees north
  double longitude = 0;  // degrees east
  // How a result row shows the item when that is not its full address: the offline
  // gazetteer names the spelling the query matched, "Munich (München), Bavaria, Germany".
  std::optional<std::string> title{};
  // The whole of one of the place's names equals the searched name (else the search text
  // only begins a name or a word of one).
  bool exact = false;
  // The place is the one the searched name alone clearly means (Gazetteer::meant): a run
  // sends the name with this place's country.
  bool meant = false;
  // Not a city but the area the searched name alone means (Gazetteer::meantArea), by `name`
  // alone: it has no coordinates, and a run sends the name as it is.
  bool area = false;
};

// Finds addresses for a free-text query, anywhere in the world. Searches may take a while,
// so they report back through a completion instead of returning.
class AddressSearch {
 public:
  // Either the items (in the source's order) or an error; never both.
  using Completion = std::function<void(std::vector<MapItem> items, std::exception_ptr error)>;

  virtual ~AddressSearch() = default;
  // Starts a search and returns at once. `completion` runs exactly once, on any thread.
  virtual void start(std::string query, Completion completion) = 0;
  // Gets ready for a first search that is likely to come soon; returns at once.
  virtual void prepare() {}
  // The items at once, when the source can answer without waiting (a table already read);
  // none when it would have to wait.
  virtual std::optional<std::vector<MapItem>> searchNow(const std::string& query) {
    (void)query;
    return std::nullopt;
  }
  // What a portal run gets as the location of `place` (PortalLocation::argument), when the
  // source can tell at once; none when it would have to wait.
  virtual std::optional<std::string> portalLocationNow(const SearchPlace& place) {
    (void)place;
    return std::nullopt;
  }
};

// The address search over the offline gazetteer. The table is read on the first search
// (on a worker thread, never the GUI thread) and kept; a table that cannot be read fails
// that search and is tried again on the next one.
class GazetteerSearch final : public AddressSearch {
 public:
  explicit GazetteerSearch(std::vector<std::filesystem::path> locations = Gazetteer::standardLocations());
  ~GazetteerSearch() override;

  void start(std::string query, Completion completion) override;
  // Reads the table on the worker, so the first search does not wait for it.
  void prepare() override;
  // The table, read on the calling thread when it is not read yet; none when it cannot be
  // read. Blocks; never call it on the GUI thread. A stop ends the read (or the wait for
  // another thread's) with CancellationError.
  std::shared_ptr<const Gazetteer> table(std::stop_token stop = {});

  // Searches on the calling thread once the table is read (a search of its index takes
  // microseconds); none before.
  std::optional<std::vector<MapItem>> searchNow(const std::string& query) override;
  // The place's portal location once the table is read; none before.
  std::optional<std::string> portalLocationNow(const SearchPlace& place) override;

  // The one search the app's place sheets share, so the table is read once per process.
  static std::shared_ptr<GazetteerSearch> shared();

  // Ends the reads of the table asked for until now (under way on the worker or waiting for
  // it): the app is quitting. Reads asked for later run as ever. Also called when the search
  // goes, so the process never waits out a read.
  void stop();

  // The map items of a search of the table, best first.
  static std::vector<MapItem> items(const Gazetteer& gazetteer, std::string_view query,
                                    std::size_t limit = Gazetteer::resultLimit);

 private:
  struct State;
  // What a stop ends: the reads asked for since the last stop.
  std::stop_token readsUntilNow();

  std::shared_ptr<State> state_;
  std::mutex stopMutex_;
  std::stop_source stop_;
  SerialExecutor worker_{"korvani.gazetteer"};
};

// Turns the text of the place sheet's city field into a short list of candidate places.
// It waits until typing pauses, needs at least two characters, drops an answer that comes
// back after newer text, and publishes three values that the sheet draws. Main thread only;
// `changed()` is emitted whenever any of them may have changed.
class CityLookup : public QObject {
  Q_OBJECT

 public:
  struct Hit {
    UUID id;             // new for every hit, so two searches never share ids
    std::string name;    // first line of a result row; never empty
    std::string detail;  // second line; may be empty
    double latitude = 0;
    double longitude = 0;
    // What the row shows as its first line: `name`, or the item's own title when it has one.
    // The picked place is saved under `name`, which portals get as the location.
    std::string title{};
    // An area searched by its name: the picked place has no coordinates and no radius.
    bool byName = false;

    friend bool operator==(const Hit&, const Hit&) = default;
  };

  // What an area's row says after its name.
  static constexpr const char* byNameSuffix = " \u2014 searched by name";

  static constexpr std::chrono::milliseconds debounce{300};
  static constexpr std::size_t minimumCharacters = 2;

  // Searches the shared gazetteer and hops back on the Qt event loop.
  explicit CityLookup(QObject* parent = nullptr);
  CityLookup(std::shared_ptr<AddressSearch> search, std::shared_ptr<MainExecutor> main, QObject* parent = nullptr);
  ~CityLookup() override;

  // Call with the field's text after every change.
  void search(const std::string& text);
  // Forgets the results and any search under way.
  void clear();

  const std::vector<Hit>& hits() const { return hits_; }
  bool isSearching() const { return isSearching_; }
  bool foundNothing() const { return foundNothing_; }

  // The result row of a map item, or none when it has nothing to show as a name.
  static std::optional<Hit> hit(const MapItem& item);
  // The city a name typed and left unpicked stands for, as a run would take it: the one
  // city found under that exact name, when the name is that city's own (the text before a
  // comma) and the name alone clearly means it. "England" is no name of England, Arkansas,
  // and a name several cities share means none.
  static std::optional<SearchPlace> meantCity(const std::vector<MapItem>& items, const std::string& typed);

 signals:
  void changed();

 private:
  struct Task;

  void cancelTask();
  void run(const std::string& query, const std::shared_ptr<Task>& task);
  void publish(std::vector<Hit> hits, bool searching, bool nothing);

  std::shared_ptr<AddressSearch> search_;
  std::shared_ptr<MainExecutor> main_;
  // Handed out weakly to pending work, which finds it empty once the lookup is gone.
  std::shared_ptr<CityLookup*> self_;
  std::shared_ptr<Task> task_;

  std::vector<Hit> hits_;
  bool isSearching_ = false;
  bool foundNothing_ = false;
};

}  // namespace korvani

template <>
struct std::hash<korvani::CityLookup::Hit> {
  std::size_t operator()(const korvani::CityLookup::Hit& hit) const noexcept;
};
