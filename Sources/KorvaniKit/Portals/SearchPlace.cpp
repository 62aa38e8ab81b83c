/*
 * Derives what callers ask of one search place: its radius, a label, a commute rule, a hash and
 * its JSON form. hasRadius() is the gate: the label, the commute rule and the effective radius all
 * go through it, so a radius without coordinates is ignored the same way in each. Two notions of
 * sameness live side by side: isSameSpot is tolerant and disregards the id, while the hash follows
 * exact equality.
 */
#include "KorvaniKit/Portals/SearchPlace.h"

#include <cmath>
#include <limits>

#include <unicode/normlzr.h>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani {

namespace {

// About 0.56 km north to south, as a degree of latitude is some 111 km; east to west it shrinks
// towards the poles.
constexpr double sameSpotDegrees = 0.005;

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // Canonically equivalent spellings (composed or decomposed accents) count as equal too.
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order = icu::Normalizer::compare(unicode::toICU(a), unicode::toICU(b), U_COMPARE_IGNORE_CASE, status);
  if (U_FAILURE(status)) return unicode::lowercased(a) == unicode::lowercased(b);
  return order == 0;
}

}  // namespace

bool SearchPlace::hasRadius() const { return radiusKm >= 1 && latitude.has_value() && longitude.has_value(); }

// ScrapeWindow::key builds on this value, so for one name a stored radius of 25 without
// coordinates gives the same key as a radius of 0.
std::int64_t SearchPlace::effectiveRadiusKm() const { return hasRadius() ? radiusKm : 0; }

std::string SearchPlace::label() const {
  if (!hasRadius()) return name;
  return name + " \u00b7 " + std::to_string(radiusKm) + " km";
}

std::optional<Prompts::CommuteRule> SearchPlace::commuteRule() const {
  if (!hasRadius()) return std::nullopt;
  return Prompts::CommuteRule{name, radiusKm};
}

// Not transitive, so unfit for hashing or as a key: latitudes 47.000, 47.004 and 47.008 match as
// neighbours, but the first and last are 0.008 apart.
bool SearchPlace::isSameSpot(const SearchPlace& other) const {
  if (latitude && longitude && other.latitude && other.longitude) {
    return std::fabs(*latitude - *other.latitude) < sameSpotDegrees &&
           std::fabs(*longitude - *other.longitude) < sameSpotDegrees;
  }
  return equalIgnoringCase(name, other.name);
}

std::vector<std::string> SearchPlace::names(const std::vector<SearchPlace>& places) {
  std::vector<std::string> out;
  out.reserve(places.size());
  for (const auto& place : places) out.push_back(place.name);
  return out;
}

std::optional<SearchPlace> SearchPlace::place(const std::vector<SearchPlace>& places, std::string_view named) {
  for (const auto& place : places) {
    if (place.name == named) return place;
  }
  return std::nullopt;
}

SearchPlace SearchPlace::decode(const json::Json& value) {
  json::requireObject(value, "a search place");
  const auto idText = json::required<std::string>(value, "id");
  const auto id = UUID::parse(idText);
  if (!id) throw json::DecodingError("Attempted to decode UUID from invalid UUID string.");
  SearchPlace place;
  place.id = *id;
  place.name = json::required<std::string>(value, "name");
  place.latitude = json::optional<double>(value, "latitude");
  place.longitude = json::optional<double>(value, "longitude");
  place.radiusKm = json::required<std::int64_t>(value, "radiusKm");
  return place;
}

json::Json SearchPlace::toJson() const {
  json::Json out = json::Json::object();
  out["id"] = id.string();
  out["name"] = name;
  json::putOptional(out, "latitude", latitude);
  json::putOptional(out, "longitude", longitude);
  // The stored radius is written, not the effective one, so a radius set without coordinates
  // survives a round trip.
  out["radiusKm"] = radiusKm;
  return out;
}

}  // namespace korvani

std::size_t std::hash<korvani::SearchPlace>::operator()(const korvani::SearchPlace& place) const noexcept {
  std::size_t seed = std::hash<korvani::UUID>{}(place.id);
  // The five fields hashed are those the defaulted equality compares; hashing something equality
  // ignores would give equal places different hashes.
  const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(std::hash<std::string>{}(place.name));
  mix(std::hash<std::optional<double>>{}(place.latitude));
  mix(std::hash<std::optional<double>>{}(place.longitude));
  mix(std::hash<std::int64_t>{}(place.radiusKm));
  return seed;
}
