#include "Korvani/Services/Places/CityLookup.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <QtGlobal>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "KorvaniKit/Foundation/BuildTree.h"
#include "KorvaniKit/Foundation/Unicode.h"
#include "Korvani/Concurrency/Async.h"

namespace korvani {

namespace fs = std::filesystem;

// ---- Folding ----

namespace {

// Letters that carry their accent inside the letter itself, so decomposition leaves them
// as they are; people type them the plain way ("Lodz", "Orebro").
std::string_view plainSpelling(UChar32 c) {
  switch (c) {
    case 0x00F8: return "o";   // ø
    case 0x00E6: return "ae";  // æ
    case 0x0153: return "oe";  // œ
    case 0x0142: return "l";   // ł
    case 0x0111: return "d";   // đ
    case 0x00F0: return "d";   // ð
    case 0x00FE: return "th";  // þ
    case 0x0131: return "i";   // dotless ı
    case 0x0127: return "h";   // ħ
    default: return {};
  }
}

void appendBlank(std::string& out) {
  if (!out.empty() && out.back() != ' ') out.push_back(' ');
}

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

std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to, std::string_view separator) {
  std::string result;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) result += separator;
    result += parts[i];
  }
  return result;
}

}  // namespace

std::string Gazetteer::fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    for (char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        out.push_back(c);
      } else if (c >= 'A' && c <= 'Z') {
        out.push_back(static_cast<char>(c - 'A' + 'a'));
      } else {
        appendBlank(out);
      }
    }
  } else {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposition = icu::Normalizer2::getNFKDInstance(status);
    icu::UnicodeString source = unicode::toICU(unicode::decodeLossy(text));
    icu::UnicodeString decomposed = U_SUCCESS(status) ? decomposition->normalize(source, status) : source;
    if (U_FAILURE(status)) decomposed = source;
    decomposed.foldCase();
    for (int32_t i = 0; i < decomposed.length();) {
      const UChar32 c = decomposed.char32At(i);
      i += U16_LENGTH(c);
      const int8_t category = u_charType(c);
      if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_COMBINING_SPACING_MARK) continue;
      if (std::string_view plain = plainSpelling(c); !plain.empty()) {
        out += plain;
      } else if (u_isalnum(c)) {
        unicode::appendUTF8(out, static_cast<char32_t>(c));
      } else {
        appendBlank(out);
      }
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// ---- Gazetteer ----

Gazetteer::Gazetteer(std::vector<City> cities) {
  entries_.reserve(cities.size());
  std::unordered_map<std::string, int> namesPerCountry;
  std::unordered_map<std::string, std::size_t> qualifierIndex;
  for (City& city : cities) {
    Entry entry;
    entry.foldedName = fold(city.name);
    const std::string regionKey = city.region + '\t' + city.regionCode + '\t' + city.country + '\t' + city.countryCode;
    const auto [known, isNew] = qualifierIndex.try_emplace(regionKey, qualifierSets_.size());
    if (isNew) {
      std::vector<std::string> qualifiers;
      for (const std::string* part : {&city.region, &city.regionCode, &city.country, &city.countryCode}) {
        for (std::string& word : words(fold(*part))) qualifiers.push_back(std::move(word));
      }
      if (city.countryCode == "US") qualifiers.emplace_back("usa");
      if (city.countryCode == "GB") qualifiers.emplace_back("uk");
      qualifierSets_.push_back(std::move(qualifiers));
    }
    entry.qualifiers = known->second;
    ++namesPerCountry[city.countryCode + '\t' + entry.foldedName];
    entry.city = std::move(city);
    entries_.push_back(std::move(entry));
  }
  for (Entry& entry : entries_) {
    entry.nameRepeatsInCountry = namesPerCountry[entry.city.countryCode + '\t' + entry.foldedName] > 1;
  }
}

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
  // The whole table at once: far quicker than line by line for the ~8 MB it has.
  std::ostringstream buffer;
  buffer << input.rdbuf();
  if (input.bad()) {
    throw Failure(Failure::Kind::unreadable, origin, "The city list " + origin.string() + " could not be read.");
  }
  const std::string text = std::move(buffer).str();
  const std::string_view all(text);

  std::vector<City> cities;
  cities.reserve(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) + 1);
  std::vector<std::string_view> fields;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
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
    City city;
    const bool wellFormed = fields.size() == 8 && !fields[0].empty() && parseNumber(fields[5], city.latitude) &&
                            parseNumber(fields[6], city.longitude) && parseNumber(fields[7], city.population) &&
                            city.latitude >= -90 && city.latitude <= 90 && city.longitude >= -180 &&
                            city.longitude <= 180 && unicode::isValidUTF8(line);
    if (!wellFormed) {
      throw Failure(Failure::Kind::malformed, origin,
                    "The city list " + origin.string() + " is damaged at line " + std::to_string(lineNumber) + ".");
    }
    city.name = fields[0];
    city.region = fields[1];
    city.regionCode = fields[2];
    city.countryCode = fields[3];
    city.country = fields[4];
    cities.push_back(std::move(city));
  }
  return Gazetteer(std::move(cities));
}

Gazetteer Gazetteer::load(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) {
    throw Failure(Failure::Kind::missing, file, "The city list " + file.string() + " is not installed.");
  }
  std::ifstream input(file, std::ios::binary);
  if (!input) throw Failure(Failure::Kind::unreadable, file, "The city list " + file.string() + " could not be read.");
  return read(input, file);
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

std::vector<MapItem> Gazetteer::search(std::string_view query, std::size_t limit) const {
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

  struct Match {
    int tier;
    std::int64_t population;
    std::size_t index;
  };
  // The longest run of leading words that names a city wins; the words after it narrow.
  for (std::size_t count = nameWords.size(); count >= 1; --count) {
    const std::string key = joined(nameWords, 0, count, " ");
    const std::string keyAfterBlank = " " + key;
    std::vector<std::string> qualifiers(nameWords.begin() + static_cast<std::ptrdiff_t>(count), nameWords.end());
    qualifiers.insert(qualifiers.end(), narrowing.begin(), narrowing.end());

    std::vector<Match> matches;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      int tier;
      if (entry.foldedName == key) {
        tier = 0;
      } else if (entry.foldedName.starts_with(key)) {
        tier = 1;
      } else if (entry.foldedName.find(keyAfterBlank) != std::string::npos) {
        tier = 2;
      } else {
        continue;
      }
      const std::vector<std::string>& words = qualifierSets_[entry.qualifiers];
      const bool narrowed = std::all_of(qualifiers.begin(), qualifiers.end(), [&](const std::string& wanted) {
        return std::any_of(words.begin(), words.end(),
                           [&](const std::string& word) { return word.starts_with(wanted); });
      });
      if (narrowed) matches.push_back(Match{tier, entry.city.population, i});
    }
    if (matches.empty()) continue;
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
      if (a.tier != b.tier) return a.tier < b.tier;
      return a.population > b.population;
    });
    std::vector<MapItem> items;
    for (std::size_t i = 0; i < matches.size() && i < limit; ++i) items.push_back(item(matches[i].index));
    return items;
  }
  return {};
}

MapItem Gazetteer::item(std::size_t index) const {
  const Entry& entry = entries_.at(index);
  const City& city = entry.city;
  std::string full = city.name;
  if (entry.nameRepeatsInCountry && !city.region.empty() && fold(city.region) != entry.foldedName) {
    full += ", " + city.region;
  }
  if (!city.country.empty()) full += ", " + city.country;
  return MapItem{city.name, MapAddress{full, city.name}, city.latitude, city.longitude};
}

// ---- GazetteerSearch ----

struct GazetteerSearch::State {
  std::vector<fs::path> locations;
  std::mutex mutex;
  std::shared_ptr<const Gazetteer> table;
  std::string lastWarning;

  std::shared_ptr<const Gazetteer> gazetteer() {
    std::lock_guard lock(mutex);
    if (table) return table;
    try {
      const auto found = std::find_if(locations.begin(), locations.end(), [](const fs::path& location) {
        std::error_code error;
        return fs::is_regular_file(location, error);
      });
      if (found == locations.end()) {
        throw Gazetteer::Failure(Gazetteer::Failure::Kind::missing, locations.empty() ? fs::path() : locations.front(),
                                 "The city list is not installed; run scripts/setup.sh to install it.");
      }
      table = std::make_shared<const Gazetteer>(Gazetteer::load(*found));
      return table;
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

GazetteerSearch::~GazetteerSearch() = default;

void GazetteerSearch::start(std::string query, Completion completion) {
  worker_.submit([state = state_, query = std::move(query), completion = std::move(completion)] {
    std::vector<MapItem> items;
    std::exception_ptr error;
    try {
      items = state->gazetteer()->search(query);
    } catch (...) {
      error = std::current_exception();
      items.clear();
    }
    completion(std::move(items), error);
  });
}

std::shared_ptr<GazetteerSearch> GazetteerSearch::shared() {
  static const std::shared_ptr<GazetteerSearch> instance = std::make_shared<GazetteerSearch>();
  return instance;
}

// ---- CityLookup ----

struct CityLookup::Task {
  bool cancelled = false;  // main thread only
  DelayedJob wait;
};

CityLookup::CityLookup(QObject* parent)
    : CityLookup(GazetteerSearch::shared(), std::make_shared<QtMainExecutor>(), parent) {}

CityLookup::CityLookup(std::shared_ptr<AddressSearch> search, std::shared_ptr<MainExecutor> main, QObject* parent)
    : QObject(parent), search_(std::move(search)), main_(std::move(main)), self_(std::make_shared<CityLookup*>(this)) {}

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
  if (unicode::graphemeCount(trimmed) < minimumCharacters) {
    publish({}, false, false);
    return;
  }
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
  hits_ = std::move(hits);
  isSearching_ = searching;
  foundNothing_ = nothing;
  emit changed();
}

std::optional<CityLookup::Hit> CityLookup::hit(const MapItem& item) {
  std::string detail;
  if (item.name) {
    detail = *item.name;
  } else if (item.address && item.address->shortAddress) {
    detail = *item.address->shortAddress;
  }
  std::string name = item.address ? item.address->fullAddress : detail;
  if (name.empty()) return std::nullopt;
  // A row never repeats its first line.
  if (name.find(detail) != std::string::npos) detail.clear();
  return Hit{UUID(), std::move(name), std::move(detail), item.latitude, item.longitude};
}

}  // namespace korvani

std::size_t std::hash<korvani::CityLookup::Hit>::operator()(const korvani::CityLookup::Hit& hit) const noexcept {
  std::size_t seed = std::hash<korvani::UUID>()(hit.id);
  auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  mix(std::hash<std::string>()(hit.name));
  mix(std::hash<std::string>()(hit.detail));
  mix(std::hash<double>()(hit.latitude));
  mix(std::hash<double>()(hit.longitude));
  return seed;
}
