#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Rules/Prompts.h"
#include "KorvaniKit/Foundation/UUID.h"

namespace korvani {

// One place of a saved search: a named spot with optional coordinates and a radius.
// Stored inside the search as JSON with the field names as keys.
struct SearchPlace {
  // The range and step the place editor offers; not enforced on stored values.
  static constexpr std::int64_t radiusRangeMin = 5;
  static constexpr std::int64_t radiusRangeMax = 200;
  static constexpr std::int64_t radiusStep = 5;

  UUID id{};
  // As the user chose it (a city or an area).
  std::string name{};
  // Degrees north / east.
  std::optional<double> latitude{};
  std::optional<double> longitude{};
  // Kilometres; 0 or less means no radius.
  std::int64_t radiusKm = 0;

  // A radius only counts with both coordinates: without them a portal could not centre it.
  bool hasRadius() const;
  std::int64_t effectiveRadiusKm() const;
  // "Zurich · 25 km" with a radius, else the bare name.
  std::string label() const;
  // The scoring prompt's commute limit; absent without a radius.
  std::optional<Prompts::CommuteRule> commuteRule() const;
  // Coordinates within 0.005 degrees when both places have them, else names equal ignoring case.
  bool isSameSpot(const SearchPlace& other) const;

  // The names of a list of places, in list order.
  static std::vector<std::string> names(const std::vector<SearchPlace>& places);
  // The first place whose name equals `name` exactly (case-sensitive).
  static std::optional<SearchPlace> place(const std::vector<SearchPlace>& places, std::string_view named);

  // Fails with json::DecodingError on a missing or null id, name or radiusKm, on an id that is
  // not a UUID, and on a value of the wrong JSON type.
  static SearchPlace decode(const json::Json& value);
  json::Json toJson() const;

  friend bool operator==(const SearchPlace&, const SearchPlace&) = default;
};

}  // namespace korvani

template <>
struct std::hash<korvani::SearchPlace> {
  std::size_t operator()(const korvani::SearchPlace& place) const noexcept;
};
