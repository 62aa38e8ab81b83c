/*
 * Exercises a search location as a plain value with an id, a name, optional coordinates and a
 * radius in kilometres. The radius counts only with both coordinates and a value above 0, and the
 * label and the commute rule follow that same decision. Places are compared in two ways: equality
 * and hashing take in the id and the other fields, while isSameSpot asks only whether two entries
 * mean the same location. The JSON tests fix which keys may be missing and which types are
 * refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "KorvaniKit/Portals/SearchPlace.h"

namespace korvani {
namespace {

using json::Json;

// Each call makes a new id, so two results differ even with the same radius. The equality and set
// tests depend on that.
SearchPlace zurich(std::int64_t radius = 25) {
  return SearchPlace{UUID(), "Zurich", 47.3769, 8.5417, radius};
}

TEST(SearchPlaceTests, RadiusLabelAndCommuteRule) {
  struct Case {
    const char* name;
    SearchPlace place;
    bool hasRadius;
    std::string label;
  };
  const Case cases[] = {
      {"radius with coordinates", zurich(25), true, "Zurich \u00b7 25 km"},
      {"radius 1 counts", zurich(1), true, "Zurich \u00b7 1 km"},
      {"radius 0", zurich(0), false, "Zurich"},
      {"negative radius", zurich(-5), false, "Zurich"},
      {"no longitude", SearchPlace{UUID(), "Zurich", 47.3769, std::nullopt, 25}, false, "Zurich"},
      {"no latitude", SearchPlace{UUID(), "Zurich", std::nullopt, 8.5417, 25}, false, "Zurich"},
      {"no coordinates", SearchPlace{UUID(), "Remote", std::nullopt, std::nullopt, 50}, false, "Remote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.place.hasRadius(), c.hasRadius);
    // The stored radius is left alone when it cannot be used: a place without a longitude still
    // holds 25 in radiusKm, but its effective radius is 0.
    EXPECT_EQ(c.place.effectiveRadiusKm(), c.hasRadius ? c.place.radiusKm : 0);
    EXPECT_EQ(c.place.label(), c.label);
    if (c.hasRadius) {
      EXPECT_EQ(c.place.commuteRule(), (Prompts::CommuteRule{c.place.name, c.place.radiusKm}));
    } else {
      EXPECT_EQ(c.place.commuteRule(), std::nullopt);
    }
  }
}

TEST(SearchPlaceTests, IsSameSpot) {
  struct Case {
    const char* name;
    SearchPlace a;
    SearchPlace b;
    bool same;
  };
  // With coordinates on both sides the names are ignored and each axis is compared by itself:
  // 0.004 degrees apart is the same spot, 0.006 on either axis is not. If one side lacks even a
  // single coordinate, the names decide, ignoring case but not accents. An umlaut written as one
  // code point equals the same letter written with a combining mark.
  const Case cases[] = {
      {"0.004 apart, different names", {UUID(), "Zurich", 47.000, 8.000, 25}, {UUID(), "Oerlikon", 47.004, 8.004, 5},
       true},
      {"0.006 apart in latitude, equal names", {UUID(), "Zurich", 47.000, 8.000, 25},
       {UUID(), "Zurich", 47.006, 8.000, 25}, false},
      {"0.006 apart in longitude", {UUID(), "Zurich", 47.000, 8.000, 25}, {UUID(), "Zurich", 47.000, 7.994, 25},
       false},
      {"one without coordinates: names ignoring case", {UUID(), "Zurich", 47.0, 8.0, 25},
       {UUID(), "zurich", std::nullopt, std::nullopt, 0}, true},
      {"accented name differs", {UUID(), "Zurich", 47.0, 8.0, 25}, {UUID(), "Z\u00fcrich", std::nullopt, 8.0, 0},
       false},
      {"accents ignoring case", {UUID(), "Z\u00dcRICH", std::nullopt, std::nullopt, 0},
       {UUID(), "zu\u0308rich", std::nullopt, std::nullopt, 0}, true},
      {"different names without coordinates", {UUID(), "Bern", std::nullopt, std::nullopt, 0},
       {UUID(), "Basel", std::nullopt, std::nullopt, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.isSameSpot(c.b), c.same) << c.name;
    // The relation has to be symmetric, also when only one of the two places has coordinates.
    EXPECT_EQ(c.b.isSameSpot(c.a), c.same) << c.name << " (reversed)";
  }
}

TEST(SearchPlaceTests, ListsOfPlaces) {
  const std::vector<SearchPlace> places{zurich(), {UUID(), "Bern", std::nullopt, std::nullopt, 0}, zurich(10)};
  EXPECT_EQ(SearchPlace::names(places), (std::vector<std::string>{"Zurich", "Bern", "Zurich"}));
  EXPECT_EQ(SearchPlace::place(places, "Zurich"), places[0]);  // the first of two
  // Lookup by name is exact, so "zurich" finds nothing here although isSameSpot would accept it.
  EXPECT_EQ(SearchPlace::place(places, "zurich"), std::nullopt);
  EXPECT_EQ(SearchPlace::place({}, "Zurich"), std::nullopt);
}

TEST(SearchPlaceTests, EqualityAndHashingCoverAllFields) {
  const SearchPlace base = zurich();
  SearchPlace other = base;
  EXPECT_EQ(base, other);
  EXPECT_EQ(std::hash<SearchPlace>{}(base), std::hash<SearchPlace>{}(other));
  other.radiusKm = 30;
  EXPECT_NE(base, other);
  other = base;
  other.latitude.reset();
  EXPECT_NE(base, other);
  other = base;
  other.id = UUID();
  EXPECT_NE(base, other);
  // The two copies of base collapse into one entry; the fresh zurich() has another id and stays,
  // which makes 2.
  const std::unordered_set<SearchPlace> set{base, base, zurich()};
  EXPECT_EQ(set.size(), 2u);
}

TEST(SearchPlaceTests, JsonRoundTripAndDecodingRules) {
  const SearchPlace place = zurich();
  const Json encoded = place.toJson();
  EXPECT_EQ(encoded["id"], place.id.string());
  EXPECT_EQ(encoded["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(SearchPlace::decode(encoded), place);

  const SearchPlace bare{UUID(), "Bern", std::nullopt, std::nullopt, 0};
  // Missing coordinates are left out of the JSON, not written as null. Decoding accepts both
  // forms.
  EXPECT_EQ(bare.toJson(), Json({{"id", bare.id.string()}, {"name", "Bern"}, {"radiusKm", 0}}));

  const std::string id = "\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\"";
  struct Case {
    std::string json;
    bool decodes;
  };
  // The id, the name and the radius are required, and the radius must be a whole number: null, "5"
  // and 5.5 are refused. Coordinates may be absent, null or an integer such as 46, but not a
  // string. Unknown keys such as "x" are ignored.
  const Case cases[] = {
      {R"({"id": )" + id + R"(, "name": "Bern", "radiusKm": 5})", true},
      {R"({"id": )" + id + R"(, "name": "Bern", "radiusKm": 5, "latitude": null, "longitude": null, "x": 1})", true},
      {R"({"id": )" + id + R"(, "name": "Bern", "radiusKm": 5, "latitude": 46, "longitude": 7.4})", true},
      {R"({"id": )" + id + R"(, "name": "Bern"})", false},
      {R"({"id": )" + id + R"(, "name": "Bern", "radiusKm": null})", false},
      {R"({"id": )" + id + R"(, "name": "Bern", "radiusKm": "5"})", false},
      {R"({"id": )" + id + R"(, "name": "Bern", "radiusKm": 5.5})", false},
      {R"({"id": )" + id + R"(, "radiusKm": 5})", false},
      {R"({"id": )" + id + R"(, "name": "Bern", "radiusKm": 5, "latitude": "46"})", false},
      {R"({"name": "Bern", "radiusKm": 5})", false},
      {R"({"id": "not-a-uuid", "name": "Bern", "radiusKm": 5})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    if (c.decodes) {
      EXPECT_NO_THROW(SearchPlace::decode(json::parse(c.json)));
    } else {
      // A missing key, a wrong type and a malformed id all raise the same exception type, so a
      // caller needs one handler.
      EXPECT_THROW(SearchPlace::decode(json::parse(c.json)), json::DecodingError);
    }
  }
  const auto decoded = SearchPlace::decode(json::parse(cases[0].json));
  // The id was given in lower case and comes back in upper case. Comparing it as text with the
  // original input would fail.
  EXPECT_EQ(decoded.id.string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_FALSE(decoded.latitude.has_value());
  EXPECT_FALSE(decoded.longitude.has_value());
}

}  // namespace
}  // namespace korvani
