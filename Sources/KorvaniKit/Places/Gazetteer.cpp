#include "KorvaniKit/Places/Gazetteer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <unicode/uchar.h>

#include "KorvaniKit/Foundation/BuildTree.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Places/NameFolding.h"
#include "KorvaniKit/Runtime/Cancellation.h"

namespace korvani {

namespace fs = std::filesystem;
using NameFolding::fold;
using NameFolding::foldInto;

namespace {

std::vector<std::string> words(std::string_view folded) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < folded.size()) {
    std::size_t end = folded.find(' ', start);
    if (end == std::string_view::npos) end = folded.size();
    if (end > start) result.emplace_back(folded.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string result;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) result += ' ';
    result += parts[i];
  }
  return result;
}

std::size_t nonASCIIBytes(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
}

}  // namespace

// ---- Storage ----

struct Gazetteer::Storage {
  // What every city of one region shares.
  struct Place {
    std::string region;
    std::string regionCode;
    std::string countryCode;
    std::string country;
    // Folded words of region, region code, country and country code, and common short
    // names of the country ("usa", "uk").
    std::vector<std::string> qualifiers;
  };
  struct CityRow {
    double latitude = 0;
    double longitude = 0;
    std::int64_t population = 0;
    std::uint32_t firstName = 0;
    std::uint32_t nameCount = 0;
    std::uint32_t place = 0;
    Kind kind = Kind::other;
    // Which of the city's names is its English one, when that is not its own (0).
    std::uint16_t english = 0;
  };
  // Offsets into `texts` (the spellings as written, each ending in a NUL byte, the list
  // ending in an empty one) and `keys` (folded, ending in a NUL byte).
  struct NameRow {
    std::uint32_t text = 0;
    std::uint32_t key = 0;
    std::uint32_t city = 0;
  };
  // One word start of one folded name; the index is sorted by the text from `at` on.
  struct Entry {
    std::uint32_t at = 0;
    std::uint32_t name = 0;
  };
  // An area a bare name may mean instead of a city: offsets into `areaTexts` of its folded
  // name and its country code (each ending in a NUL byte), its people, its level, and the
  // offset of its name as the table writes it. Sorted by name.
  struct Area {
    std::uint32_t key = 0;
    std::uint32_t countryCode = 0;
    std::int64_t people = 0;
    AreaLevel level = AreaLevel::region;
    std::uint32_t written = 0;
  };

  std::vector<Place> places;
  std::vector<CityRow> cities;
  std::vector<NameRow> names;
  std::vector<Entry> index;
  std::string texts;
  std::string keys;
  std::vector<Area> areas;
  std::string areaTexts;
  // The folded names of the countries of the table, sorted.
  std::vector<std::string> countryKeys;

  const char* key(const Entry& entry) const { return keys.data() + entry.at; }
};

namespace {

// The first eight bytes of a text, the first the highest, padded with zeros past its end.
std::uint64_t leadingBytes(const char* text) {
  std::uint64_t value = 0;
  int i = 0;
  for (; i < 8 && text[i] != '\0'; ++i) value = (value << 8) | static_cast<unsigned char>(text[i]);
  // A shift by all 64 bits would be undefined.
  return i == 0 ? 0 : value << (8 * (8 - i));
}

// One word start of the index while it is built, with its first eight bytes at hand.
struct Sortable {
  std::uint64_t leading;
  std::uint32_t at;
  std::uint32_t name;
};

// Sorts index entries by their text, whose bytes before `depth` they share: a radix sort, in
// place, on the eight bytes from `depth` on (`leading`, from its byte `byte`), then on the
// next eight, and so on; a few entries are sorted by comparison. A text that ends at a byte
// equals every other that ends there.
void sortEntries(Sortable* begin, Sortable* end, const char* keys, std::uint32_t depth, int byte) {
  const auto size = static_cast<std::size_t>(end - begin);
  if (size < 2) return;
  if (size <= 64) {
    std::sort(begin, end, [keys, depth](const Sortable& a, const Sortable& b) {
      if (a.leading != b.leading) return a.leading < b.leading;
      if ((a.leading & 0xFF) == 0) return false;  // both end within those bytes: equal texts
      return std::strcmp(keys + a.at + depth + 8, keys + b.at + depth + 8) < 0;
    });
    return;
  }
  if (byte == 8) {
    // Every entry here goes on past the eight bytes: the next eight decide.
    depth += 8;
    for (Sortable* entry = begin; entry != end; ++entry) entry->leading = leadingBytes(keys + entry->at + depth);
    byte = 0;
  }
  const int shift = 56 - 8 * byte;
  const auto digit = [shift](const Sortable& entry) { return static_cast<std::size_t>((entry.leading >> shift) & 0xFF); };
  std::array<std::size_t, 256> counts{};
  std::size_t low = 255;
  std::size_t high = 0;
  for (const Sortable* entry = begin; entry != end; ++entry) {
    const std::size_t d = digit(*entry);
    ++counts[d];
    low = std::min(low, d);
    high = std::max(high, d);
  }
  // Only the bytes that occur: a name's letters use a few dozen of the 256.
  std::array<std::size_t, 256> next;
  std::array<std::size_t, 256> stop;
  std::size_t total = 0;
  for (std::size_t d = low; d <= high; ++d) {
    next[d] = total;
    total += counts[d];
    stop[d] = total;
  }
  for (std::size_t d = low; d <= high; ++d) {
    while (next[d] < stop[d]) {
      Sortable moving = begin[next[d]];
      for (std::size_t to = digit(moving); to != d; to = digit(moving)) std::swap(moving, begin[next[to]++]);
      begin[next[d]++] = moving;
    }
  }
  // Bucket 0 holds the texts that end at this byte: all equal.
  for (std::size_t d = std::max<std::size_t>(low, 1); d <= high; ++d) {
    if (counts[d] > 1) sortEntries(begin + (stop[d] - counts[d]), begin + stop[d], keys, depth, byte + 1);
  }
}

}  // namespace

class Gazetteer::Builder {
 public:
  Builder() : storage_(std::make_unique<Storage>()) {}

  void reserve(std::size_t cities, std::size_t bytes) {
    storage_->cities.reserve(cities);
    storage_->names.reserve(cities * 4);
    storage_->texts.reserve(bytes);
    storage_->keys.reserve(bytes);
    // About one word start for every eight bytes of the table.
    entries_.reserve(bytes / 8);
  }

  // `others` is visited for the other names: others(callback) calls callback(name) for each.
  // `english` is the city's English name when it has one besides its own. False when a name or
  // the city's region or country is not valid UTF-8.
  template <typename OtherNames>
  bool add(std::string_view name, std::string_view region, std::string_view regionCode, std::string_view countryCode,
           std::string_view country, double latitude, double longitude, std::int64_t population, Kind kind,
           std::string_view english, OtherNames&& others) {
    Storage& s = *storage_;
    Storage::CityRow row;
    row.kind = kind;
    row.latitude = latitude;
    row.longitude = longitude;
    row.population = population;
    const auto place = placeIndex(region, regionCode, countryCode, country);
    if (!place) return false;
    row.place = *place;
    row.firstName = static_cast<std::uint32_t>(s.names.size());
    const auto city = static_cast<std::uint32_t>(s.cities.size());

    // The city's own name first, then each other name whose fold is new. Spellings that fold
    // alike ("München", "Muenchen", "Munchen") are one name of several spellings, so the
    // index holds it once and a row can still show the spelling that was typed. The buffers
    // of the names are kept from city to city.
    used_ = 0;
    const auto start = [&](std::string_view spelling) -> Pending& {
      if (used_ == pending_.size()) pending_.emplace_back();
      Pending& p = pending_[used_++];
      p.spellings.assign(spelling).push_back('\0');
      p.key.swap(key_);
      return p;
    };
    if (!foldInto(key_, name)) return false;
    start(name);
    bool valid = true;
    // Gives the index of the name among the city's names, or none for a name that folds to nothing.
    const auto addName = [&](std::string_view other) -> std::optional<std::size_t> {
      if (other.empty()) return std::nullopt;
      if (!foldInto(key_, other)) {
        valid = false;
        return std::nullopt;
      }
      if (key_.empty()) return std::nullopt;
      for (std::size_t i = 0; i < used_; ++i) {
        if (pending_[i].key != key_) continue;
        if (i != 0) pending_[i].spellings.append(other).push_back('\0');
        return i;
      }
      start(other);
      return used_ - 1;
    };
    others([&](std::string_view other) { addName(other); });
    if (const auto index = addName(english); index && *index <= 0xFFFF) row.english = static_cast<std::uint16_t>(*index);
    if (!valid) return false;
    for (std::size_t n = 0; n < used_; ++n) {
      const Pending& p = pending_[n];
      const auto nameIndex = static_cast<std::uint32_t>(s.names.size());
      Storage::NameRow nameRow{static_cast<std::uint32_t>(s.texts.size()), static_cast<std::uint32_t>(s.keys.size()),
                               city};
      // Spellings each end in a NUL byte; an empty one ends the list.
      s.texts.append(p.spellings).push_back('\0');
      s.keys.append(p.key).push_back('\0');
      s.names.push_back(nameRow);
      for (std::size_t i = 0; i < p.key.size(); ++i) {
        if (i == 0 || p.key[i - 1] == ' ') {
          entries_.push_back(
              Sortable{leadingBytes(p.key.c_str() + i), nameRow.key + static_cast<std::uint32_t>(i), nameIndex});
        }
      }
    }
    row.nameCount = static_cast<std::uint32_t>(used_);
    s.cities.push_back(row);
    return true;
  }

  // An area a bare name may mean (see Gazetteer::meant). False when the name or the code is
  // not valid UTF-8.
  bool addArea(std::string_view name, std::string_view countryCode, std::int64_t people, AreaLevel level) {
    Storage& s = *storage_;
    if (!foldInto(key_, name) || !unicode::isValidUTF8(countryCode)) return false;
    if (key_.empty()) return true;
    const auto key = static_cast<std::uint32_t>(s.areaTexts.size());
    s.areaTexts.append(key_).push_back('\0');
    const auto code = static_cast<std::uint32_t>(s.areaTexts.size());
    s.areaTexts.append(countryCode).push_back('\0');
    const auto written = static_cast<std::uint32_t>(s.areaTexts.size());
    s.areaTexts.append(unicode::trimmed(std::string(name))).push_back('\0');
    s.areas.push_back(Storage::Area{key, code, people, level, written});
    return true;
  }

  // Every country of the table is an area its name alone may mean ("Armenia" is the country
  // before the city in Colombia), as many people as all its cities, unless an area line
  // already names it.
  void addCountries() {
    Storage& s = *storage_;
    std::unordered_map<std::string, std::int64_t> people;
    std::unordered_map<std::string, std::string_view> names;
    for (const Storage::CityRow& city : s.cities) {
      const Storage::Place& place = s.places[city.place];
      people[place.countryCode] += std::max<std::int64_t>(city.population, 0);
      names.emplace(place.countryCode, place.country);
    }
    std::set<std::pair<std::string, std::string>> listed;
    for (const Storage::Area& area : s.areas) {
      listed.emplace(s.areaTexts.data() + area.key, s.areaTexts.data() + area.countryCode);
    }
    std::vector<std::pair<std::string, std::string_view>> countries(names.begin(), names.end());
    std::sort(countries.begin(), countries.end());  // the same table, the same order of areas
    for (const auto& [code, name] : countries) {
      if (listed.contains({fold(name), code})) continue;
      addArea(name, code, people[code], AreaLevel::country);
    }
  }

  std::unique_ptr<Storage> finish() {
    Storage& s = *storage_;
    sortEntries(entries_.data(), entries_.data() + entries_.size(), s.keys.data(), 0, 0);
    s.index.reserve(entries_.size());
    for (const Sortable& entry : entries_) s.index.push_back(Storage::Entry{entry.at, entry.name});
    entries_ = {};
    addCountries();
    std::sort(s.areas.begin(), s.areas.end(), [&s](const Storage::Area& a, const Storage::Area& b) {
      return std::strcmp(s.areaTexts.data() + a.key, s.areaTexts.data() + b.key) < 0;
    });
    for (const Storage::Place& place : s.places) s.countryKeys.push_back(fold(place.country));
    std::sort(s.countryKeys.begin(), s.countryKeys.end());
    s.countryKeys.erase(std::unique(s.countryKeys.begin(), s.countryKeys.end()), s.countryKeys.end());
    s.countryKeys.shrink_to_fit();
    // Room was made for a city a line, areas' lines included.
    s.cities.shrink_to_fit();
    s.names.shrink_to_fit();
    s.texts.shrink_to_fit();
    s.keys.shrink_to_fit();
    s.areas.shrink_to_fit();
    s.areaTexts.shrink_to_fit();
    return std::move(storage_);
  }

  bool tooLarge() const {
    // Offsets are 32 bits wide.
    constexpr std::size_t limit = 0xFFFFFFF0u;
    return storage_->texts.size() > limit || storage_->keys.size() > limit || storage_->areaTexts.size() > limit;
  }

 private:
  struct Pending {
    std::string spellings;
    std::string key;
  };

  // The place of a city; none when its texts are not valid UTF-8.
  std::optional<std::uint32_t> placeIndex(std::string_view region, std::string_view regionCode,
                                          std::string_view countryCode, std::string_view country) {
    lookup_.assign(region).append("\t").append(regionCode).append("\t").append(countryCode).append("\t").append(country);
    if (const auto known = placeIndex_.find(lookup_); known != placeIndex_.end()) return known->second;
    if (!unicode::isValidUTF8(lookup_)) return std::nullopt;
    const auto index = static_cast<std::uint32_t>(storage_->places.size());
    placeIndex_.emplace(lookup_, index);
    Storage::Place place{std::string(region), std::string(regionCode), std::string(countryCode), std::string(country),
                         {}};
    for (std::string_view part : {region, regionCode, country, countryCode}) {
      for (std::string& word : words(fold(part))) place.qualifiers.push_back(std::move(word));
    }
    if (countryCode == "US") place.qualifiers.emplace_back("usa");
    if (countryCode == "GB") place.qualifiers.emplace_back("uk");
    storage_->places.push_back(std::move(place));
    return index;
  }

  std::unique_ptr<Storage> storage_;
  std::unordered_map<std::string, std::uint32_t> placeIndex_;
  std::string lookup_;
  // The names of the city being added; the first used_ are its own.
  std::vector<Pending> pending_;
  std::size_t used_ = 0;
  std::string key_;
  std::vector<Sortable> entries_;
};

Gazetteer::Gazetteer(std::unique_ptr<Storage> storage) : storage_(std::move(storage)) {}

Gazetteer::Gazetteer(Gazetteer&&) noexcept = default;
Gazetteer& Gazetteer::operator=(Gazetteer&&) noexcept = default;
Gazetteer::~Gazetteer() = default;

// ---- Reading ----

namespace {

bool parseNumber(std::string_view text, double& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool parseNumber(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

Gazetteer Gazetteer::read(std::istream& input, const fs::path& origin) {
  std::ostringstream buffer;
  buffer << input.rdbuf();
  if (input.bad()) {
    throw Failure(Failure::Kind::unreadable, origin, "The city list " + origin.string() + " could not be read.");
  }
  Builder builder;
  parse(builder, std::move(buffer).str(), origin, {});
  return Gazetteer(builder.finish());
}

void Gazetteer::parse(Builder& builder, std::string_view all, const fs::path& origin, const std::stop_token& stop) {
  std::size_t lines = 1;
  for (const char* at = all.data(); (at = static_cast<const char*>(std::memchr(at, '\n', all.data() + all.size() - at)));) {
    ++at;
    ++lines;
  }
  builder.reserve(lines, all.size());
  // The texts are checked as UTF-8 as they are read: the names as they are folded, a region
  // and country once for all its cities.
  const bool hasNul = std::memchr(all.data(), '\0', all.size()) != nullptr;
  std::vector<std::string_view> fields;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    // The whole table takes a while on a busy machine; a quit must not wait for it.
    if (lineNumber % stopCheckLines == 0 && stop.stop_requested()) throw CancellationError();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    fields.clear();
    std::size_t from = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    const auto damaged = [&] {
      return Failure(Failure::Kind::malformed, origin,
                     "The city list " + origin.string() + " is damaged at line " + std::to_string(lineNumber) + ".");
    };
    if (hasNul && line.find('\0') != std::string_view::npos) throw damaged();
    if (fields[0] == "@") {
      std::int64_t people = 0;
      std::optional<AreaLevel> level;
      if (fields.size() == 5) {
        if (fields[4] == "country") {
          level = AreaLevel::country;
        } else if (fields[4] == "region") {
          level = AreaLevel::region;
        } else if (fields[4] == "county") {
          level = AreaLevel::county;
        }
      }
      if (!level || fields[1].empty() || !parseNumber(fields[3], people) ||
          !builder.addArea(fields[1], fields[2], people, *level)) {
        throw damaged();
      }
      continue;
    }
    double latitude = 0;
    double longitude = 0;
    std::int64_t population = 0;
    // A table without the other names, the kinds or the English names is still a valid table.
    Kind kind = Kind::other;
    if (fields.size() >= 10) {
      if (fields[9] == "capital") {
        kind = Kind::capital;
      } else if (fields[9] == "seat") {
        kind = Kind::seat;
      } else if (!fields[9].empty()) {
        fields.clear();  // not a kind: damaged
      }
    }
    const bool wellFormed = fields.size() >= 8 && fields.size() <= 11 && !fields[0].empty() &&
                            parseNumber(fields[5], latitude) && parseNumber(fields[6], longitude) &&
                            parseNumber(fields[7], population) && latitude >= -90 && latitude <= 90 &&
                            longitude >= -180 && longitude <= 180;
    if (!wellFormed) throw damaged();
    const std::string_view others = fields.size() >= 9 ? fields[8] : std::string_view();
    const std::string_view english = fields.size() >= 11 ? fields[10] : std::string_view();
    const bool added = builder.add(fields[0], fields[1], fields[2], fields[3], fields[4], latitude, longitude,
                                   population, kind, english, [others](auto&& visit) {
                                     std::size_t from = 0;
                                     while (from < others.size()) {
                                       std::size_t comma = others.find(',', from);
                                       if (comma == std::string_view::npos) comma = others.size();
                                       visit(others.substr(from, comma - from));
                                       from = comma + 1;
                                     }
                                   });
    if (!added) throw damaged();
    if (builder.tooLarge()) {
      throw Failure(Failure::Kind::malformed, origin,
                    "The city list " + origin.string() + " is too large to read (line " + std::to_string(lineNumber) +
                        ").");
    }
  }
}

Gazetteer Gazetteer::load(const fs::path& file, std::stop_token stop) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) {
    throw Failure(Failure::Kind::missing, file, "The city list " + file.string() + " is not installed.");
  }
  // The whole table in one read: a stream's buffer would copy its ~20 MB a few bytes at a time.
  Builder builder;
  {
    std::ifstream input(file, std::ios::binary);
    const auto size = fs::file_size(file, error);
    std::string text;
    if (input && !error) {
      text.resize(static_cast<std::size_t>(size));
      input.read(text.data(), static_cast<std::streamsize>(text.size()));
    }
    if (!input || error) {
      throw Failure(Failure::Kind::unreadable, file, "The city list " + file.string() + " could not be read.");
    }
    parse(builder, text, file, stop);
  }
  if (stop.stop_requested()) throw CancellationError();
  // The file's text is gone before the index is sorted, which keeps the peak lower.
  auto storage = builder.finish();
  if (stop.stop_requested()) throw CancellationError();
  return Gazetteer(std::move(storage));
}

std::vector<fs::path> Gazetteer::standardLocations() {
  std::vector<fs::path> locations;
  const fs::path executable = BuildTree::runningProgram();
  // The checkout's table serves a program run from its build tree, never an installed one.
  if (const auto tools = BuildTree::toolsFolder(executable)) locations.push_back(*tools / "gazetteer" / fileName);
  if (executable.has_parent_path()) {
    locations.push_back(executable.parent_path().parent_path() / "share" / "korvani" / fileName);
  }
  return locations;
}

// ---- Searching ----

namespace {

// Whether two folded names are one name but for "st"/"ste" written for "saint"/"sainte"
// ("St. Petersburg" is Saint Petersburg's own name, abbreviated).
bool sameWithSaints(std::string_view one, std::string_view other) {
  if (one == other) return true;
  const auto expanded = [](std::string_view text) {
    std::string result;
    for (const std::string& word : words(text)) {
      if (!result.empty()) result += ' ';
      result += word == "st" ? "saint" : word == "ste" ? "sainte" : word;
    }
    return result;
  };
  return expanded(one) == expanded(other);
}

// A text's letters and digits in lower case as written, with their accents or without:
// "Guimarães" and "Guimaras" fold alike (the "ae" of an umlaut spelling) but are spelled
// otherwise, "Bâle" and "Balé" too, though only by their accents.
std::string spelling(std::string_view text, bool accents) {
  std::string out;
  const std::string lowered = unicode::lowercased(text);
  for (const char32_t c : unicode::toUTF32(accents ? unicode::nfc(lowered) : unicode::nfkd(lowered))) {
    if (u_isalnum(static_cast<UChar32>(c))) unicode::appendUTF8(out, c);
  }
  return out;
}

bool hasAccents(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A number of people on the scale of ten-fold sizes that ranks places (a negative one as none).
double sizeScale(std::int64_t people) {
  return std::log10(static_cast<double>(std::max<std::int64_t>(people, 0)) + 1.0);
}

// How strongly a city that goes by the typed name is the one meant, on a scale of ten-fold
// sizes. A city of that very name, local or English, counts as sixty times its size against
// one that merely goes by it too: far enough that Porto is Porto, Portugal, not Bordeaux (once
// called so), and Fredericia the Danish town, not João Pessoa; not so far that "Bombay"
// becomes a hamlet of that name rather than Mumbai. A capital counts as three times
// its size and the seat of a region as one and a half: enough to order cities of one name
// and like size, too little to put a small state capital before a city many times bigger
// ("Frankfurt" is Frankfurt am Main, not Frankfort, Kentucky).
double standing(bool own, Gazetteer::Kind kind, std::int64_t population) {
  double value = sizeScale(population);
  if (own) value += std::log10(60.0);
  if (kind == Gazetteer::Kind::capital) value += std::log10(3.0);
  if (kind == Gazetteer::Kind::seat) value += std::log10(1.5);
  return value;
}

}  // namespace

// A city found for a query, with what ranks it.
struct Gazetteer::Candidate {
  bool exact;
  // For exact hits, how strongly the city is the one meant (see standing); else 0.
  double standing;
  std::int64_t population;
  std::uint32_t city;
  std::uint32_t name;
  bool atStart;  // the query begins the name, not a later word of it
  bool own;      // the name is the city's own or its English one
};

std::vector<Gazetteer::Candidate> Gazetteer::candidates(std::string_view query, std::size_t limit) const {
  std::vector<std::string> nameWords;
  std::vector<std::string> narrowing;
  bool first = true;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t comma = query.find(',', start);
    if (comma == std::string_view::npos) comma = query.size();
    std::vector<std::string> partWords = words(fold(query.substr(start, comma - start)));
    if (first) {
      nameWords = std::move(partWords);
      first = false;
    } else {
      for (std::string& word : partWords) narrowing.push_back(std::move(word));
    }
    start = comma + 1;
  }
  if (nameWords.empty()) std::swap(nameWords, narrowing);
  if (nameWords.empty() || limit == 0) return {};

  const Storage& s = *storage_;
  // Exact names first, by standing; the rest bigger cities first. The city index only makes
  // the order total.
  const auto ahead = [](const Candidate& a, const Candidate& b) {
    if (a.exact != b.exact) return a.exact;
    if (a.standing != b.standing) return a.standing > b.standing;
    if (a.population != b.population) return a.population > b.population;
    return a.city < b.city;
  };

  // The longest run of leading words that names a city wins; the words after it narrow.
  for (std::size_t count = nameWords.size(); count >= 1; --count) {
    const std::string key = joined(nameWords, 0, count);
    std::vector<std::string> qualifiers(nameWords.begin() + static_cast<std::ptrdiff_t>(count), nameWords.end());
    qualifiers.insert(qualifiers.end(), narrowing.begin(), narrowing.end());

    const auto begins = [&](const Storage::Entry& entry) { return std::strncmp(s.key(entry), key.c_str(), key.size()); };
    auto entry = std::lower_bound(s.index.begin(), s.index.end(), key,
                                  [&](const Storage::Entry& e, const std::string&) { return begins(e) < 0; });

    // The best `limit` cities, best first, each with the name it matched best by.
    std::vector<Candidate> best;
    best.reserve(limit + 1);
    for (; entry != s.index.end() && begins(*entry) == 0; ++entry) {
      const Storage::NameRow& nameRow = s.names[entry->name];
      const Storage::CityRow& cityRow = s.cities[nameRow.city];
      const bool atStart = entry->at == nameRow.key;
      const bool exact = atStart && s.key(*entry)[key.size()] == '\0';
      // The English name counts as the city's own: "Geneva" is Genève before Geneva, Illinois.
      const bool own = entry->name == cityRow.firstName ||
                       (cityRow.english != 0 && entry->name == cityRow.firstName + cityRow.english) ||
                       (exact && sameWithSaints(s.keys.data() + s.names[cityRow.firstName].key, key));
      const Candidate candidate{exact,       exact ? standing(own, cityRow.kind, cityRow.population) : 0.0,
                                cityRow.population, nameRow.city, entry->name, atStart, own};
      if (best.size() == limit && !ahead(candidate, best.back()) &&
          !(candidate.city == best.back().city && candidate.exact == best.back().exact)) {
        continue;
      }
      if (!qualifiers.empty()) {
        const std::vector<std::string>& known = s.places[cityRow.place].qualifiers;
        const bool narrowed = std::all_of(qualifiers.begin(), qualifiers.end(), [&](const std::string& wanted) {
          return std::any_of(known.begin(), known.end(), [&](const std::string& word) { return word.starts_with(wanted); });
        });
        if (!narrowed) continue;
      }
      const auto same = std::find_if(best.begin(), best.end(), [&](const Candidate& c) { return c.city == candidate.city; });
      if (same != best.end()) {
        // Of one city's names, an equal one wins, then one the query begins, then one of its
        // own, then the shortest (the closest to what was typed), then the earlier one.
        const auto rank = [&s](const Candidate& c) {
          return std::tuple(!c.exact, !c.atStart, !c.own, std::strlen(s.keys.data() + s.names[c.name].key), c.name);
        };
        if (rank(candidate) < rank(*same)) {
          *same = candidate;
          std::sort(best.begin(), best.end(), ahead);
        }
        continue;
      }
      best.insert(std::upper_bound(best.begin(), best.end(), candidate, ahead), candidate);
      if (best.size() > limit) best.pop_back();
    }
    if (!best.empty()) return best;
  }
  return {};
}

std::vector<Gazetteer::Match> Gazetteer::search(std::string_view query, std::size_t limit) const {
  // Rows that would read alike are one row, the best of them: places of one name in one region
  // ("Valencia, Central Visayas, Philippines" three times) found by the same name.
  const Storage& s = *storage_;
  const auto alike = [&s](const Candidate& a, const Candidate& b) {
    const Storage::CityRow& one = s.cities[a.city];
    const Storage::CityRow& other = s.cities[b.city];
    return one.place == other.place &&
           std::strcmp(s.texts.data() + s.names[one.firstName].text, s.texts.data() + s.names[other.firstName].text) ==
               0 &&
           std::strcmp(s.keys.data() + s.names[a.name].key, s.keys.data() + s.names[b.name].key) == 0;
  };
  std::vector<Match> matches;
  // Rows read alike seldom, so the first look asks for no more than are given.
  for (std::size_t looked = limit;; looked *= 2) {
    const std::vector<Candidate> found = candidates(query, looked);
    std::vector<const Candidate*> kept;
    for (const Candidate& c : found) {
      if (kept.size() == limit) break;
      if (std::none_of(kept.begin(), kept.end(), [&](const Candidate* k) { return alike(*k, c); })) kept.push_back(&c);
    }
    if (kept.size() == limit || found.size() < looked || looked > limit * 8) {
      for (const Candidate* c : kept) matches.push_back(Match{c->city, c->name - s.cities[c->city].firstName, c->exact, c->own});
      return matches;
    }
  }
}

bool Gazetteer::halfOfOwnName(std::size_t city, const std::string& key) const {
  const std::string_view own = name(city);
  if (own.find('/') == std::string_view::npos) return false;
  for (std::size_t from = 0; from <= own.size();) {
    std::size_t slash = own.find('/', from);
    if (slash == std::string_view::npos) slash = own.size();
    if (fold(own.substr(from, slash - from)) == key) return true;
    from = slash + 1;
  }
  return false;
}

// An area a bare name may mean: its folded name (a part's own, "north yorkshire"), the name
// it is searched by, its country, its people, its level and whether it is only a part of it.
struct Gazetteer::AreaReading {
  std::string key;
  std::string written;
  std::string_view countryCode;
  std::int64_t people;
  AreaLevel level;
  bool part;
};

std::optional<std::size_t> Gazetteer::meant(std::string_view name) const {
  // Enough to hold every city of a common name ("Springfield").
  constexpr std::size_t looked = 512;
  std::vector<Candidate> exact;
  for (const Candidate& c : candidates(name, looked)) {
    if (c.exact) exact.push_back(c);
  }
  if (exact.empty()) return std::nullopt;
  const Candidate& best = exact.front();
  const std::string key = fold(name);
  // A name that is one half of a city's own name in two languages ("Biel/Bienne") is that
  // city's own too: no city elsewhere that merely went by it decides it ("Bienne" is not
  // Vienna's).
  if (!best.own && std::any_of(exact.begin(), exact.end(), [&](const Candidate& c) {
        return countryCode(c.city) != countryCode(best.city) && halfOfOwnName(c.city, key);
      })) {
    return std::nullopt;
  }
  const Storage& s = *storage_;
  const std::string_view country = countryCode(best.city);
  // Typed alone (no region, code or country after it), the name may mean a region or a
  // country as well: a small place of that name decides nothing ("England" is not England,
  // Arkansas), nor does one that does not outweigh an area of that name it does not lie in
  // (see outweighingArea: "Texas", "Ontario", "Kent", "California" for the town in Maryland).
  const bool alone = name.find(',') == std::string_view::npos && key == s.keys.data() + s.names[best.name].key;
  if (alone) {
    if (population(best.city) < bareNamePeople) return std::nullopt;
    if (outweighingArea(areaReadings(key), name, best, best.own || halfOfOwnName(best.city, key), exact)) {
      return std::nullopt;
    }
  }
  // A city that merely went by the name never takes it from the city whose own name it is
  // ("Fredericia" is the Danish town whatever João Pessoa was once called), but counts against
  // a city that only went by it too ("Biel" is not clearly Biel/Bienne: a village in Spain has
  // that very name).
  if (best.own) std::erase_if(exact, [&](const Candidate& c) { return !c.own && !halfOfOwnName(c.city, key); });
  for (const Candidate& other : exact) {
    if (countryCode(other.city) != country && best.standing - other.standing < dominance) return std::nullopt;
  }
  return best.city;
}

std::vector<Gazetteer::AreaReading> Gazetteer::areaReadings(const std::string& key) const {
  const Storage& s = *storage_;
  std::vector<AreaReading> readings;
  const auto named = [&](const std::string& wanted, auto&& add) {
    auto area = std::lower_bound(s.areas.begin(), s.areas.end(), wanted,
                                 [&s](const Storage::Area& a, const std::string& k) {
                                   return std::strcmp(s.areaTexts.data() + a.key, k.c_str()) < 0;
                                 });
    for (; area != s.areas.end() && wanted == s.areaTexts.data() + area->key; ++area) {
      add(*area, std::string_view(s.areaTexts.data() + area->written));
    }
  };
  named(key, [&](const Storage::Area& area, std::string_view written) {
    readings.push_back(AreaReading{key, std::string(written), s.areaTexts.data() + area.countryCode, area.people,
                                   area.level, false});
  });
  if (!readings.empty()) return readings;
  // A name the table holds only in parts named by a point of the compass before or after it,
  // as a historic county or a divided region is held ("Yorkshire", "Sussex", "Dakota";
  // "Cheshire" as Cheshire East and Cheshire West and Chester), is still that area, searched
  // by its name.
  static constexpr std::array<std::string_view, 8> compass{"north",    "south",    "east",    "west",
                                                           "northern", "southern", "eastern", "western"};
  for (const std::string_view point : compass) {
    const std::string part = std::string(point) + " " + key;
    named(part, [&](const Storage::Area& area, std::string_view written) {
      const std::size_t gap = written.find_first_of(" -");
      if (gap == std::string_view::npos) return;
      readings.push_back(AreaReading{part, std::string(unicode::trimmed(std::string(written.substr(gap + 1)))),
                                     s.areaTexts.data() + area.countryCode, area.people, area.level, true});
    });
  }
  const std::string before = key + " ";
  const std::size_t keyWords = words(key).size();
  for (auto area = std::lower_bound(s.areas.begin(), s.areas.end(), before,
                                    [&s](const Storage::Area& a, const std::string& k) {
                                      return std::strcmp(s.areaTexts.data() + a.key, k.c_str()) < 0;
                                    });
       area != s.areas.end() && std::string_view(s.areaTexts.data() + area->key).starts_with(before); ++area) {
    const std::string_view areaKey = s.areaTexts.data() + area->key;
    const std::string_view next = areaKey.substr(before.size(), areaKey.find(' ', before.size()) - before.size());
    if (std::find(compass.begin(), compass.end(), next) == compass.end()) continue;
    // The written name up to the point of the compass: as many words as the name has.
    const std::string_view written = s.areaTexts.data() + area->written;
    std::size_t end = 0;
    for (std::size_t word = 0; word < keyWords && end != std::string_view::npos; ++word) {
      end = written.find_first_of(" -", written.find_first_not_of(" -", end));
    }
    if (end == std::string_view::npos) continue;
    readings.push_back(AreaReading{std::string(areaKey), std::string(unicode::trimmed(std::string(written.substr(0, end)))),
                                   s.areaTexts.data() + area->countryCode, area->people, area->level, true});
  }
  return readings;
}

const Gazetteer::AreaReading* Gazetteer::outweighingArea(const std::vector<AreaReading>& readings,
                                                         std::string_view typed, const Candidate& town,
                                                         bool townsOwnName,
                                                         const std::vector<Candidate>& exact) const {
  // Whether a city lies in an area, as far as the table tells: in its country, in a region
  // that bears the name of the city's region, and, the table not saying a city's county, in
  // every county of its country.
  const auto inside = [this](const AreaReading& area, std::size_t city) {
    return countryCode(city) == area.countryCode &&
           (area.level != AreaLevel::region || fold(region(city)) == area.key);
  };
  // The town weighed as the picker ranks names: a name it merely went by counts as sixty
  // times fewer people against an area whose own name it is ("Missouri" is the state, not
  // Bozeman), as against a city whose own name it is (see standing).
  const double weight = sizeScale(town.population) - (townsOwnName ? 0.0 : std::log10(60.0));
  // A town spelled just as typed is no namesake of an area whose name only folds alike: its
  // letters differ ("Guimarães" or "Guimaraes" is the city in Portugal, not the province
  // Guimaras), or the accents typed are the town's ("Bâle" is Basel, not the province Balé;
  // but "Andalucia" is Andalucía).
  const Storage& s = *storage_;
  const auto townSpellings = spellings(town.city, town.name - s.cities[town.city].firstName);
  const auto namesakeOnly = [&](const AreaReading& area, bool accents) {
    const std::string wanted = spelling(typed, accents);
    return spelling(area.written, accents) != wanted &&
           std::any_of(townSpellings.begin(), townSpellings.end(),
                       [&](std::string_view one) { return spelling(one, accents) == wanted; });
  };
  const AreaReading* heaviest = nullptr;
  for (const AreaReading& area : readings) {
    if (namesakeOnly(area, false) || (hasAccents(typed) && namesakeOnly(area, true))) continue;
    // The town's own country or county is no other meaning of its name ("Luxembourg"), nor
    // is a region a city whose own name it is lies in: it is that city's ("Quebec", "Geneva",
    // "Valencia": the city, not the province, the canton or the community). A city that
    // merely went by the name is no such city ("Oklahoma" is the state, not Oklahoma City).
    if (area.level != AreaLevel::region) {
      if (inside(area, town.city)) continue;
    } else if (std::any_of(exact.begin(), exact.end(), [&](const Candidate& c) {
                 return c.own && inside(area, c.city);
               })) {
      continue;
    }
    if (area.countryCode == countryCode(town.city)) {
      // A region of the town's own country that the town does not lie in is what the name
      // means when it has more people: the town took the region's name ("Wyoming", not the
      // city in Michigan; "California", not the town in Maryland; but "Minsk" and "Sofia" are
      // the capitals, not the smaller provinces around them). A country's capital gave its
      // name rather than took it: only a region ten times its size outweighs it ("Buenos
      // Aires" and "Washington" are the capitals).
      const double bigger = sizeScale(area.people) - weight;
      if (kind(town.city) == Kind::capital ? bigger < dominance : bigger <= 0) continue;
    } else {
      // An area elsewhere is what the name means unless the town outweighs it: ten times
      // over as a country or a region (a state, a province, a nation: "Texas" is no village in
      // Mexico), merely in people as a county, named for a place less often ("Kent"; but
      // "Liverpool" is the English city, not the district of Sydney), or as a part of one
      // ("New Britain" is the city in Connecticut, not the island East New Britain lies on).
      const bool lesser = area.level == AreaLevel::county || area.part;
      if (weight - sizeScale(area.people) >= (lesser ? 0.0 : dominance)) continue;
    }
    if (!heaviest || area.people > heaviest->people) heaviest = &area;
  }
  return heaviest;
}

std::optional<std::string> Gazetteer::meantArea(std::string_view name) const {
  if (name.find(',') != std::string_view::npos) return std::nullopt;
  const std::string key = fold(name);
  if (key.empty()) return std::nullopt;
  const std::vector<AreaReading> readings = areaReadings(key);
  if (readings.empty()) return std::nullopt;
  // A name that clearly means a city never means an area too.
  if (meant(name)) return std::nullopt;
  // The first city of that very name, weighed as meant weighs it: unless an area outweighs
  // it, the name may mean that city or a namesake inside the area.
  constexpr std::size_t looked = 512;
  const Storage& s = *storage_;
  std::vector<Candidate> exact;
  for (const Candidate& c : candidates(name, looked)) {
    if (c.exact && key == s.keys.data() + s.names[c.name].key) exact.push_back(c);
  }
  if (!exact.empty()) {
    const Candidate& town = exact.front();
    const AreaReading* area = outweighingArea(readings, name, town, town.own || halfOfOwnName(town.city, key), exact);
    if (!area) return std::nullopt;
    return area->written;
  }
  // No city has that name: the area has it alone, the one with the most people first.
  const auto heaviest = std::max_element(readings.begin(), readings.end(),
                                         [](const AreaReading& a, const AreaReading& b) { return a.people < b.people; });
  return heaviest->written;
}

bool Gazetteer::namesCountry(std::string_view name) const {
  const std::vector<std::string>& countries = storage_->countryKeys;
  return std::binary_search(countries.begin(), countries.end(), fold(name));
}

// ---- Reading a city ----

std::size_t Gazetteer::size() const { return storage_->cities.size(); }

std::size_t Gazetteer::nameCount(std::size_t city) const { return storage_->cities.at(city).nameCount; }

std::string_view Gazetteer::name(std::size_t city) const { return name(city, 0); }

std::string_view Gazetteer::name(std::size_t city, std::size_t index) const {
  const Storage::CityRow& row = storage_->cities.at(city);
  if (index >= row.nameCount) throw std::out_of_range("A city has no name at that index.");
  return storage_->texts.data() + storage_->names[row.firstName + index].text;  // the first spelling
}

double Gazetteer::latitude(std::size_t city) const { return storage_->cities.at(city).latitude; }
double Gazetteer::longitude(std::size_t city) const { return storage_->cities.at(city).longitude; }
std::int64_t Gazetteer::population(std::size_t city) const { return storage_->cities.at(city).population; }
Gazetteer::Kind Gazetteer::kind(std::size_t city) const { return storage_->cities.at(city).kind; }

std::string_view Gazetteer::region(std::size_t city) const {
  return storage_->places[storage_->cities.at(city).place].region;
}
std::string_view Gazetteer::countryCode(std::size_t city) const {
  return storage_->places[storage_->cities.at(city).place].countryCode;
}
std::string_view Gazetteer::country(std::size_t city) const {
  return storage_->places[storage_->cities.at(city).place].country;
}

std::vector<std::string_view> Gazetteer::spellings(std::size_t city, std::size_t index) const {
  const Storage::CityRow& row = storage_->cities.at(city);
  if (index >= row.nameCount) throw std::out_of_range("A city has no name at that index.");
  std::vector<std::string_view> result;
  for (const char* text = storage_->texts.data() + storage_->names[row.firstName + index].text; *text != '\0';) {
    result.emplace_back(text);
    text += result.back().size() + 1;
  }
  return result;
}

// "Berlin, State of Berlin", "Vienna, Vienna" or "Saint Petersburg, St.-Petersburg" say no
// more than the city's name, so the region is left out there.
std::string Gazetteer::describe(std::size_t city, std::string_view alias) const {
  const std::string_view ownName = name(city);
  std::string result(ownName);
  if (!alias.empty()) result.append(" (").append(alias).append(")");
  const std::string_view regionName = region(city);
  if (!regionName.empty()) {
    const std::string regionKey = fold(regionName);
    bool repeats = (" " + regionKey + " ").find(" " + fold(ownName) + " ") != std::string::npos;
    const Storage::CityRow& row = storage_->cities.at(city);
    for (std::size_t i = 1; i < row.nameCount && !repeats; ++i) {
      repeats = regionKey == storage_->keys.data() + storage_->names[row.firstName + i].key;
    }
    if (!repeats) result.append(", ").append(regionName);
  }
  if (const std::string_view countryName = country(city); !countryName.empty()) result.append(", ").append(countryName);
  return result;
}

std::string Gazetteer::address(std::size_t city) const { return describe(city, {}); }

std::string Gazetteer::title(const Match& match, std::string_view query) const {
  if (match.name == 0) return describe(match.city, {});
  // Of the spellings of the matched name: the one typed (ignoring case), else one the typed
  // text begins, else the one with most accents or other letters beyond ASCII.
  const std::string typed = unicode::lowercased(unicode::trimmed(query.substr(0, query.find(','))));
  std::string_view chosen;
  std::pair<int, std::size_t> best{-1, 0};
  for (std::string_view spelling : spellings(match.city, match.name)) {
    int likeness = 0;
    if (!typed.empty()) {
      const std::string lowered = unicode::lowercased(spelling);
      likeness = lowered == typed ? 2 : lowered.starts_with(typed) ? 1 : 0;
    }
    const std::pair<int, std::size_t> rank{likeness, nonASCIIBytes(spelling)};
    if (rank > best) {
      best = rank;
      chosen = spelling;
    }
  }
  return describe(match.city, chosen);
}

std::size_t Gazetteer::memoryBytes() const {
  const Storage& s = *storage_;
  std::size_t bytes = sizeof(Storage) + s.cities.capacity() * sizeof(Storage::CityRow) +
                      s.names.capacity() * sizeof(Storage::NameRow) + s.index.capacity() * sizeof(Storage::Entry) +
                      s.texts.capacity() + s.keys.capacity() + s.places.capacity() * sizeof(Storage::Place) +
                      s.areas.capacity() * sizeof(Storage::Area) + s.areaTexts.capacity() +
                      s.countryKeys.capacity() * sizeof(std::string);
  for (const std::string& key : s.countryKeys) bytes += key.capacity();
  for (const Storage::Place& place : s.places) {
    bytes += place.region.capacity() + place.regionCode.capacity() + place.country.capacity() +
             place.countryCode.capacity() + place.qualifiers.capacity() * sizeof(std::string);
    for (const std::string& word : place.qualifiers) bytes += word.capacity();
  }
  return bytes;
}

}  // namespace korvani
