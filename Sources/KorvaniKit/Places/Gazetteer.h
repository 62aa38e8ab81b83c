#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <stop_token>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvani {

// The offline table of the world's cities (every place of 500 people or more) that the
// place picker searches, with every name each city goes by, and the regions and other areas
// a bare name may mean instead. Immutable once made, so any thread may search it.
//
// Every name is folded once (NameFolding::fold) and every word start of every folded name is
// one entry of a sorted index, so a query is a binary search and a walk over the entries that
// start with it.
class Gazetteer {
 public:
  // One found city and the name of it that the query matched.
  struct Match {
    std::size_t city = 0;
    // Index into the city's names: 0 is its own name, then its other names.
    std::size_t name = 0;
    // The whole name equals the query (else the query begins the name or one of its words).
    bool exact = false;
    // The name is the city's own or its English one (else one it goes by too: an older name,
    // a name in another language).
    bool own = false;

    friend bool operator==(const Match&, const Match&) = default;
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

  // What a place is to its country: its capital, the seat of a first-level region, or
  // another place. A search ranks cities of one name by it beside their size.
  enum class Kind : std::uint8_t { capital, seat, other };

  // How many results a search gives at most.
  static constexpr std::size_t resultLimit = 15;
  // The table's name inside the tools folder and inside the installed data folder. It names
  // the table's form (the English names came with the fourth, the areas with the fifth), so a
  // build that reads an older form never meets this one in a shared tools folder.
  static constexpr std::string_view fileName = "cities-5.tsv";
  // How much more the city a name means must weigh than any city of that name in another
  // country, and than an area of that name in another country (see meant): ten times, on the
  // scale of ten-fold sizes that ranks cities.
  static constexpr double dominance = 1.0;
  // The fewest people of a city that a name typed alone decides (see meant); GeoNames' own line
  // between a city and a town. A name alone may as well be a region, a district or a place
  // the table does not hold, and then a village's country would be a wrong one.
  static constexpr std::int64_t bareNamePeople = 15000;

  Gazetteer(Gazetteer&&) noexcept;
  Gazetteer& operator=(Gazetteer&&) noexcept;
  ~Gazetteer();

  // Reads the table written by scripts/build-gazetteer.cjs: one city a line, tab-separated
  // name, region, region code, country code, country, latitude, longitude, population,
  // (optionally) the other names, comma-separated, (optionally) the kind, "capital", "seat" or
  // empty, and (optionally) the English name, where it is not the city's own; one area a line,
  // "@", name, country code, population and level, "country", "region" or "county"; lines
  // starting with '#' and empty lines are skipped. Throws Failure, or CancellationError once `stop` is requested (checked between
  // blocks of lines and around the index's sort).
  static Gazetteer load(const std::filesystem::path& file, std::stop_token stop = {});
  static Gazetteer read(std::istream& input, const std::filesystem::path& origin = {});

  // Where the table is looked for, in order: the project's tools folder (a build tree),
  // then share/korvani/ of the installation (beside the executable's bin/ folder).
  static std::vector<std::filesystem::path> standardLocations();

  // The cities a typed text means, best first. The text before the first comma names the
  // city; what follows (or trailing words, "Austin TX") narrows by region or country. A
  // city matches when the text begins any of its names or a word of one. Cities with a name
  // equal to the text come first, ranked by size weighed by whether the text is the city's
  // own name, local or English (far more: "Porto" is Porto, Portugal before Bordeaux, once
  // called so, and "Geneva" Genève before Geneva, Illinois) and by its kind (a capital, the
  // seat of a region: a little more). The others follow, bigger cities first. Case, accents
  // and punctuation are ignored, in any script ("zurich" finds Zürich, "muenchen" finds
  // München). Rows that would read alike (places of one name in one region) are given once,
  // the best of them.
  std::vector<Match> search(std::string_view query, std::size_t limit = resultLimit) const;

  // The one city a name alone clearly means, if any: the first city a search gives whose name
  // equals it, when the name is that city's own (local or English) and the city weighs
  // `dominance` more than every city of that own name in another country ("Paris", "Geneva";
  // not "Valencia", a city in Spain and a bigger one in Venezuela, nor "Bienne", which Vienna
  // merely went by). A name typed alone must also name a city of `bareNamePeople` or more that
  // no area of that name outweighs: one in another country that it does not outweigh
  // ("England", "Texas" and "Kent" name none; every country of the table is such an area, so
  // "Armenia" is no city in Colombia), nor a region of its own country with more people that
  // it does not lie in ("Wyoming" names no city in Michigan, "Delaware" no town in Ohio;
  // "Geneva" is the city, the seat of the canton of that name). An area counts by its English
  // name and by its own ("Sachsen", "Andalucía"). A region or country after a comma narrows
  // the cities first, as in search.
  std::optional<std::size_t> meant(std::string_view name) const;

  // The area a name typed alone means rather than any city of that name, as the table writes
  // it: one that outweighs the first city of that very name as meant weighs them ("England",
  // not England, Arkansas; "Texas", not a village in Mexico; "California", not the town in
  // Maryland), or one no city shares a name with; a name the table holds only in parts is
  // named so ("Yorkshire", held as North Yorkshire; "Cheshire", held as Cheshire East and
  // Cheshire West and Chester). None for a name meant would give a city,
  // for a name after which a region or a country follows, and for a name no area has.
  // Whenever it gives an area, meant gives none.
  std::optional<std::string> meantArea(std::string_view name) const;

  // Whether the name is that of a country of the table, case, accents and punctuation aside.
  bool namesCountry(std::string_view name) const;

  // "Munich, Bavaria, Germany": the city's own name, its region unless the region merely
  // repeats a name of the city ("Berlin, Germany"), and its country.
  std::string address(std::size_t city) const;
  // How a result row shows a match: the address, with the matched name beside the city's
  // own name when they differ ("Munich (München), Bavaria, Germany"). Of the spellings of
  // that name, the one the query (the text searched for) typed is shown.
  std::string title(const Match& match, std::string_view query = {}) const;

  std::size_t size() const;
  std::string_view name(std::size_t city) const;
  // A name of a city as written in the table: 0 its own name, then its other names that
  // fold differently from every name before them.
  std::string_view name(std::size_t city, std::size_t index) const;
  // Every spelling of that name that folds alike, first the one name() gives.
  std::vector<std::string_view> spellings(std::size_t city, std::size_t index) const;
  std::size_t nameCount(std::size_t city) const;
  double latitude(std::size_t city) const;
  double longitude(std::size_t city) const;
  std::int64_t population(std::size_t city) const;
  Kind kind(std::size_t city) const;
  std::string_view region(std::size_t city) const;
  std::string_view countryCode(std::size_t city) const;
  std::string_view country(std::size_t city) const;
  // Bytes held by the table and its index (what the process keeps once it is loaded).
  std::size_t memoryBytes() const;

 private:
  struct Storage;
  class Builder;
  struct Candidate;
  explicit Gazetteer(std::unique_ptr<Storage> storage);
  static constexpr std::size_t stopCheckLines = 4096;
  static void parse(Builder& builder, std::string_view text, const std::filesystem::path& origin,
                    const std::stop_token& stop);
  std::string describe(std::size_t city, std::string_view alias) const;
  // The best `limit` cities for a query, best first.
  std::vector<Candidate> candidates(std::string_view query, std::size_t limit) const;
  // What an area line is: a country, a first-level region (a state, a province, a nation) or
  // a second-level one (a county, a district).
  enum class AreaLevel : std::uint8_t { country, region, county };
  // An area a bare name may mean (see areaReadings).
  struct AreaReading;
  // The areas the folded name `key` may mean: those of that name, or, where the table holds
  // none, those named for a part of it ("North Yorkshire", read as Yorkshire).
  std::vector<AreaReading> areaReadings(const std::string& key) const;
  // Whether the folded name `key` is one half of the city's own name in two languages
  // ("Bienne" of Biel/Bienne).
  bool halfOfOwnName(std::size_t city, const std::string& key) const;
  // Of `readings`, the one with the most people among those that are another meaning than
  // `town`, the first city of the `typed` name, and outweigh it (see meant). `exact` holds every
  // city of that very name; `townsOwnName` says whether the name is the town's own.
  const AreaReading* outweighingArea(const std::vector<AreaReading>& readings, std::string_view typed,
                                     const Candidate& town, bool townsOwnName,
                                     const std::vector<Candidate>& exact) const;

  std::unique_ptr<Storage> storage_;
};

}  // namespace korvani
