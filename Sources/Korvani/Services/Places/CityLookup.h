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
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "KorvaniKit/Runtime/MainExecutor.h"
#include "KorvaniKit/Runtime/SerialExecutor.h"
#include "KorvaniKit/Foundation/UUID.h"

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
};

// The offline table of the world's cities (every city of 1000 people or more) that the
// place picker searches. Immutable once made, so any thread may search it.
class Gazetteer {
 public:
  struct City {
    std::string name;         // as the city is known locally ("Zürich", "Köln")
    std::string region;       // first-level region ("Texas"); may be empty
    std::string regionCode;   // the region's letter code ("TX"); may be empty
    std::string countryCode;  // ISO 3166-1 alpha-2 ("US")
    std::string country;      // English name ("United States")
    double latitude = 0;
    double longitude = 0;
    std::int64_t population = 0;
  };

  class Failure : public std::runtime_error {
   public:
    enum class Kind { missing, unreadable, malformed };
    Failure(Kind kind, std::filesystem::path file, std::string message)
        : std::runtime_error(std::move(message)), kind_(kind), file_(std::move(file)) {}
    Kind kind() const { return kind_; }
    const std::filesystem::path& file() const { return file_; }

   private:
    Kind kind_;
    std::filesystem::path file_;
  };

  // How many results a search gives at most.
  static constexpr std::size_t resultLimit = 15;
  // The table's name inside the tools folder and inside the installed data folder.
  static constexpr std::string_view fileName = "cities.tsv";

  explicit Gazetteer(std::vector<City> cities);

  // Reads the table written by scripts/build-gazetteer.cjs: one city a line, tab-separated
  // name, region, region code, country code, country, latitude, longitude, population;
  // lines starting with '#' and empty lines are skipped. Throws Failure.
  static Gazetteer load(const std::filesystem::path& file);
  static Gazetteer read(std::istream& input, const std::filesystem::path& origin = {});

  // Where the table is looked for, in order: the project's tools folder (only for a
  // program run from its build tree), then share/korvani/ of the installation (beside
  // the executable's bin/ folder).
  static std::vector<std::filesystem::path> standardLocations();

  // The cities a typed text means, best first, as map items. The text before the first
  // comma names the city; what follows (or trailing words, "Austin TX") narrows by region
  // or country. Names match whole, from their start, or from the start of a later word,
  // in that order of preference; within each, bigger cities come first. Case, accents and
  // punctuation are ignored ("zurich" finds Zürich).
  std::vector<MapItem> search(std::string_view query, std::size_t limit = resultLimit) const;

  // The map item of one city: its address names the region only when the country has
  // another city of the same name, so "Berlin, Germany" but "Springfield, Illinois, United States".
  MapItem item(std::size_t index) const;

  std::size_t size() const { return entries_.size(); }
  const City& city(std::size_t index) const { return entries_[index].city; }

  // The matching form of a text: accents and case folded away, runs of anything but
  // letters and digits turned into one blank, no blanks at the ends.
  static std::string fold(std::string_view text);

 private:
  struct Entry {
    City city;
    std::string foldedName;
    // Index into qualifierSets_.
    std::size_t qualifiers = 0;
    bool nameRepeatsInCountry = false;
  };

  std::vector<Entry> entries_;
  // Folded words of region, region code, country and country code, and common short
  // names of the country ("usa", "uk"); shared by every city of the same region.
  std::vector<std::vector<std::string>> qualifierSets_;
};

// The address search over the offline gazetteer. The table is read on the first search
// (on a worker thread, never the GUI thread) and kept; a table that cannot be read fails
// that search and is tried again on the next one.
class GazetteerSearch final : public AddressSearch {
 public:
  explicit GazetteerSearch(std::vector<std::filesystem::path> locations = Gazetteer::standardLocations());
  ~GazetteerSearch() override;

  void start(std::string query, Completion completion) override;

  // The one search the app's place sheets share, so the table is read once per process.
  static std::shared_ptr<GazetteerSearch> shared();

 private:
  struct State;
  std::shared_ptr<State> state_;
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

    friend bool operator==(const Hit&, const Hit&) = default;
  };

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
