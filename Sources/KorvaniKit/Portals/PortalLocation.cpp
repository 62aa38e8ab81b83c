#include "KorvaniKit/Portals/PortalLocation.h"

#include <cmath>
#include <optional>
#include <set>
#include <string_view>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::PortalLocation {

namespace {

// The table's coordinates of a city and those the place picker saved from it are the same;
// a little slack covers rounding.
constexpr double kSameSpotDegrees = 0.01;

std::string trimmed(const std::string& text) { return unicode::trimmed(text); }

bool isCountryName(const Gazetteer& cities, const std::string& folded) {
  // The table lists cities country by country, so this is a few hundred insertions.
  std::set<std::string_view> countries;
  std::string_view last;
  for (std::size_t index = 0; index < cities.size(); ++index) {
    if (cities.country(index) != last) countries.insert(last = cities.country(index));
  }
  for (const std::string_view country : countries) {
    if (Gazetteer::fold(country) == folded) return true;
  }
  return false;
}

}  // namespace

bool needsCountry(const SearchPlace& place) {
  const std::string name = trimmed(place.name);
  return !name.empty() && name.find(',') == std::string::npos && Gazetteer::fold(name) != "remote";
}

std::string argument(const SearchPlace& place, const Gazetteer* cities) {
  const std::string name = trimmed(place.name);
  if (!cities || !needsCountry(place)) return name;
  const std::string folded = Gazetteer::fold(name);

  std::optional<std::size_t> city;
  for (const Gazetteer::Match& match : cities->search(name)) {
    if (place.latitude && place.longitude) {
      if (std::abs(cities->latitude(match.city) - *place.latitude) < kSameSpotDegrees &&
          std::abs(cities->longitude(match.city) - *place.longitude) < kSameSpotDegrees) {
        city = match.city;
        break;
      }
    } else if (match.exact) {
      // Equal names come first, biggest city first.
      city = match.city;
      break;
    }
  }
  if (!city) return name;

  // "Mexico" is the country, not the town in Missouri of that name.
  if (isCountryName(*cities, folded)) return name;
  return name + ", " + std::string(cities->country(*city));
}

}  // namespace korvani::PortalLocation
