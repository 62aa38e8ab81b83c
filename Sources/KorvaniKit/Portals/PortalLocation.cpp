#include "KorvaniKit/Portals/PortalLocation.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "KorvaniKit/Foundation/Unicode.h"
#include "KorvaniKit/Places/NameFolding.h"

namespace korvani::PortalLocation {

namespace {

// The table's coordinates of a city and those the place picker saved from it are the same;
// a little slack covers rounding.
constexpr double kSameSpotDegrees = 0.01;

std::string trimmed(const std::string& text) { return unicode::trimmed(text); }

// The English names of the countries, folded, as ICU gives them (the city table's country
// names come from the same data).
const std::set<std::string>& countryNames() {
  static const std::set<std::string> names = [] {
    std::set<std::string> result;
    for (const char* const* code = icu::Locale::getISOCountries(); *code; ++code) {
      icu::UnicodeString display;
      icu::Locale("", *code).getDisplayCountry(icu::Locale::getEnglish(), display);
      std::string text;
      display.toUTF8String(text);
      result.insert(NameFolding::fold(text));
    }
    return result;
  }();
  return names;
}

// Country codes as people write them for a country, in capitals: ISO 3166 alpha-2 and
// alpha-3, and "UK".
bool isCountryCode(const std::string& name) {
  if (name.size() < 2 || name.size() > 3 ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return false;
  }
  if (name == "UK") return true;
  for (const char* const* code = icu::Locale::getISOCountries(); *code; ++code) {
    if (name == *code || name == icu::Locale("", *code).getISO3Country()) return true;
  }
  return false;
}

std::string lastPart(const std::string& name) {
  const std::size_t comma = name.rfind(',');
  return comma == std::string::npos ? std::string() : trimmed(name.substr(comma + 1));
}

}  // namespace

bool needsCountry(const SearchPlace& place) {
  const std::string name = trimmed(place.name);
  if (name.empty() || NameFolding::fold(name.substr(0, name.find(','))) == "remote") return false;
  return name.find(',') == std::string::npos || !countryNames().contains(NameFolding::fold(lastPart(name)));
}

std::string argument(const SearchPlace& place, const Gazetteer* cities) {
  const std::string name = trimmed(place.name);
  if (!cities || !needsCountry(place)) return name;
  const std::string folded = NameFolding::fold(name);
  // "USA" and "UK" are countries, not the towns in Japan and Russia of those names.
  if (name.find(',') == std::string::npos && (isCountryCode(name) || countryNames().contains(folded))) return name;

  std::optional<std::size_t> city;
  if (place.latitude && place.longitude) {
    for (const Gazetteer::Match& match : cities->search(name)) {
      if (std::abs(cities->latitude(match.city) - *place.latitude) < kSameSpotDegrees &&
          std::abs(cities->longitude(match.city) - *place.longitude) < kSameSpotDegrees) {
        city = match.city;
        break;
      }
    }
  } else {
    // A name alone says its country only when one city clearly is the one meant; else the
    // tool gets the name as it is and keeps the postings of every country.
    city = cities->meant(name);
  }
  if (!city) return name;

  const std::string country(cities->country(*city));
  if (name.find(',') != std::string::npos) {
    // "Istanbul, Türkiye" where ICU spells the country otherwise.
    if (NameFolding::fold(lastPart(name)) == NameFolding::fold(country)) return name;
  } else if (cities->namesCountry(name)) {
    // "Mexico" is the country, not the town in Missouri of that name.
    return name;
  }
  return name + ", " + country;
}

}  // namespace korvani::PortalLocation
