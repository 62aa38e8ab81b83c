// Where a posting is open, written in the forms boards use and generated at random (a fixed
// seed), each text with the places it is open to by construction: lists of countries, regions,
// states and codes; exceptions; time zones with offsets, spreads and ranges written every way
// boards write them; on-site towns near borders with postcodes, states and countries. The
// shipped tools on the shipped bun must keep every posting for every place it is open to; of the
// postings plainly closed to a place, the share they drop is said (and must stay high for the
// requirements, which the tools can read whole).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "Support/SeedPortalPlaceTable.h"
#include "Support/SeedPortalTool.h"

namespace korvani {
namespace {

// A searched place as the place picker saves it, with what the wordings need to know of it.
struct Spot {
  std::string name;     // as the app sends it
  std::string country;  // ISO 3166 alpha-2
  std::string state;    // "US-TX", or empty
  double offset;        // its own standard UTC offset
  double latitude;
  double longitude;
  std::int64_t radiusKm = 0;
};

// Places in nine countries, for the requirements of remote postings.
const std::vector<Spot> kRemoteSpots = {
    {"Austin, Texas, United States", "US", "US-TX", -6, 30.26715, -97.74306},
    {"Denver, Colorado, United States", "US", "US-CO", -7, 39.73915, -104.9847},
    {"New York, New York, United States", "US", "US-NY", -5, 40.71427, -74.00597},
    {"Los Angeles, California, United States", "US", "US-CA", -8, 34.05223, -118.24368},
    {"Toronto, Ontario, Canada", "CA", "CA-ON", -5, 43.70011, -79.4163},
    {"Montreal, Quebec, Canada", "CA", "CA-QC", -5, 45.50884, -73.58781},
    {"Berlin, Germany", "DE", "", 1, 52.52437, 13.41053},
    {"London, England, United Kingdom", "GB", "", 0, 51.50853, -0.12574},
    {"Madrid, Spain", "ES", "", 1, 40.4165, -3.70256},
    {"Melbourne, Victoria, Australia", "AU", "AU-VIC", 10, -37.814, 144.96332},
    {"Perth, Western Australia, Australia", "AU", "AU-WA", 8, -31.95224, 115.8614},
    {"Bengaluru, Karnataka, India", "IN", "", 5.5, 12.97194, 77.59369},
    {"Cape Town, Western Cape, South Africa", "ZA", "", 2, -33.92584, 18.42322},
    {"São Paulo, São Paulo, Brazil", "BR", "", -3, -23.5475, -46.63611},
};

// The standard offsets each country's places lie in, least first.
std::pair<double, double> offsetsOf(const std::string& country) {
  if (country == "US") return {-10, -5};
  if (country == "CA") return {-8, -3.5};
  if (country == "AU") return {8, 10.5};
  if (country == "BR") return {-5, -2};
  if (country == "ES") return {0, 1};
  if (country == "GB") return {0, 0};
  if (country == "IN") return {5.5, 5.5};
  if (country == "ZA") return {2, 2};
  return {1, 1};  // DE
}

// How a wording may write a place, and what else boards mean by that form ("CA" is also
// California): a place in one of those is neither open by construction nor plainly closed.
struct Form {
  std::string text;
  std::set<std::string> otherCountries = {};
  std::set<std::string> otherStates = {};
};

// A country, region or state a wording names: the countries it holds, or a state alone.
struct Area {
  std::vector<Form> forms;
  std::set<std::string> countries;
  std::string state = {};
  // A state whose name is also a city's ("New York") is named in lists by its code only.
  bool nameAlsoACity = false;
};

bool holds(const Area& area, const Spot& spot) {
  return area.state.empty() ? area.countries.contains(spot.country) : spot.state == area.state;
}
bool mayMean(const Form& form, const Spot& spot) {
  return form.otherCountries.contains(spot.country) || form.otherStates.contains(spot.state);
}

const std::vector<Area> kCountries = {
    {{{"US"}, {"USA"}, {"United States"}, {"U.S."}, {"United States of America"}}, {"US"}},
    {{{"Canada"}, {"CA", {}, {"US-CA"}}}, {"CA"}},
    {{{"Germany"}, {"Deutschland"}, {"DE", {}, {"US-DE"}}, {"DEU"}}, {"DE"}},
    {{{"UK"}, {"United Kingdom"}, {"Great Britain"}, {"GB"}, {"GBR"}, {"England"}}, {"GB"}},
    {{{"Spain"}, {"España"}, {"ES"}, {"ESP"}}, {"ES"}},
    {{{"Australia"}, {"AU"}, {"AUS"}}, {"AU"}},
    {{{"India"}, {"IN", {}, {"US-IN"}}, {"IND"}}, {"IN"}},
    {{{"South Africa"}, {"ZA"}, {"ZAF"}}, {"ZA"}},
    {{{"Brazil"}, {"Brasil"}, {"BR"}, {"BRA"}}, {"BR"}},
    // Countries no place here lies in.
    {{{"France"}, {"FR"}}, {"FR"}},
    {{{"Poland"}, {"PL"}}, {"PL"}},
    {{{"Japan"}, {"JP"}}, {"JP"}},
    {{{"Mexico"}, {"MX"}}, {"MX"}},
    {{{"Nigeria"}, {"NG"}}, {"NG"}},
};

const std::vector<Area> kRegions = {
    {{{"Europe"}}, {"DE", "GB", "ES", "FR", "PL"}},
    {{{"EU"}, {"European Union"}}, {"DE", "ES", "FR", "PL"}},
    {{{"EMEA"}}, {"DE", "GB", "ES", "FR", "PL", "ZA", "NG"}},
    {{{"North America"}, {"NA", {"NA"}}, {"NAM"}}, {"US", "CA", "MX"}},
    {{{"LATAM"}, {"Latin America"}}, {"BR", "MX"}},
    {{{"South America"}, {"SA", {"SA", "ZA"}, {"AU-SA"}}}, {"BR"}},
    {{{"APAC"}, {"Asia Pacific"}}, {"AU", "IN", "JP"}},
    {{{"Americas"}, {"The Americas"}}, {"US", "CA", "BR", "MX"}},
    {{{"DACH"}}, {"DE"}},
    {{{"Africa"}}, {"ZA", "NG"}},
    {{{"ANZ"}, {"Oceania"}}, {"AU"}},
};

const std::vector<Area> kStates = {
    {{{"Texas"}, {"TX"}}, {"US"}, "US-TX"},
    {{{"Colorado"}, {"CO", {"CO"}}}, {"US"}, "US-CO"},
    {{{"New York"}, {"NY"}}, {"US"}, "US-NY", true},
    {{{"California"}, {"CA", {"CA"}}}, {"US"}, "US-CA"},
    {{{"Ontario"}}, {"CA"}, "CA-ON"},
    {{{"Quebec"}, {"Québec"}, {"QC"}}, {"CA"}, "CA-QC"},
    {{{"Victoria"}, {"VIC"}}, {"AU"}, "AU-VIC"},
    {{{"Western Australia"}, {"WA", {}, {"US-WA"}}}, {"AU"}, "AU-WA"},
};

// A generated text and, for each place of its run, whether it is open to it by construction and
// whether it is plainly closed to it.
struct Wording {
  std::string text;
  std::function<bool(const Spot&)> open;
  std::function<bool(const Spot&)> closed;
};

// Picks with the engine's own numbers, the same on every standard library.
class Picker {
 public:
  explicit Picker(std::uint32_t seed) : engine_(seed) {}
  std::size_t below(std::size_t count) { return engine_() % count; }
  template <typename T>
  const T& one(const std::vector<T>& items) {
    return items[below(items.size())];
  }
  bool chance(int percent) { return static_cast<int>(below(100)) < percent; }

 private:
  std::mt19937 engine_;
};

std::string fill(const std::string& pattern, const std::string& value) {
  const auto at = pattern.find("{}");
  return pattern.substr(0, at) + value + pattern.substr(at + 2);
}

// Lists of countries, regions and states, in the frames boards put them in.
Wording inclusion(Picker& pick) {
  std::vector<const Area*> areas;
  const std::size_t count = 1 + pick.below(4);
  while (areas.size() < count) {
    const int kind = static_cast<int>(pick.below(10));
    const Area* area = kind < 5 ? &pick.one(kCountries) : kind < 8 ? &pick.one(kRegions) : &pick.one(kStates);
    if (std::find(areas.begin(), areas.end(), area) == areas.end()) areas.push_back(area);
  }
  std::vector<Form> forms;
  std::string list;
  static const std::vector<std::string> joins = {", ", ", ", " / ", "/", " or ", " and ", " | ", "; "};
  for (std::size_t i = 0; i < areas.size(); ++i) {
    std::vector<Form> usable;
    for (const auto& form : areas[i]->forms) {
      if (!(areas[i]->nameAlsoACity && areas.size() > 1 && form.text.size() > 2)) usable.push_back(form);
    }
    forms.push_back(pick.one(usable));
    list += (i == 0 ? "" : i + 1 == areas.size() && pick.chance(30) ? std::string(" and ") : pick.one(joins)) + forms.back().text;
  }
  static const std::vector<std::string> frames = {"{}",         "{}",           "Remote - {}",        "Remote ({})",
                                                  "{} only",    "{} (remote)",  "Must be based in {}", "Anywhere in {}",
                                                  "Remote, {}", "{} residents only", "Open to candidates in {}"};
  return {fill(pick.one(frames), list),
          [areas](const Spot& spot) {
            return std::any_of(areas.begin(), areas.end(), [&](const Area* area) { return holds(*area, spot); });
          },
          [areas, forms](const Spot& spot) {
            for (std::size_t i = 0; i < areas.size(); ++i) {
              // A state named alone asks for its country's people as often as for its own.
              if (areas[i]->countries.contains(spot.country) || mayMean(forms[i], spot)) return false;
            }
            return true;
          }};
}

// A country or region, or anywhere, with countries of it, or states of its country, left out.
Wording exception(Picker& pick) {
  static const std::vector<Area> anywhere = {{{{"Worldwide"}, {"Anywhere"}, {"Global"}},
                                              {"US", "CA", "DE", "GB", "ES", "AU", "IN", "ZA", "BR", "FR", "PL", "JP", "MX", "NG"}}};
  const int kind = static_cast<int>(pick.below(3));
  const Area& included = kind == 0 ? anywhere.front() : kind == 1 ? pick.one(kRegions) : pick.one(kCountries);
  std::vector<const Area*> within;
  for (const auto& area : kind == 2 ? kStates : kCountries) {
    const bool inside = std::all_of(area.countries.begin(), area.countries.end(),
                                    [&](const std::string& code) { return included.countries.contains(code); });
    if (inside) within.push_back(&area);
  }
  if (within.empty()) return inclusion(pick);
  std::vector<const Area*> left;
  std::vector<Form> forms;
  std::string list;
  const std::size_t count = std::min<std::size_t>(within.size(), 1 + pick.below(3));
  static const std::vector<std::string> joins = {", ", " or ", " and "};
  while (left.size() < count) {
    const Area* area = pick.one(within);
    if (std::find(left.begin(), left.end(), area) != left.end()) continue;
    left.push_back(area);
    forms.push_back(pick.one(area->forms));
    list += (left.size() == 1 ? "" : pick.one(joins)) + forms.back().text;
  }
  const Form includedForm = pick.one(included.forms);
  static const std::vector<std::string> countryFrames = {"{} (except [])",   "{}, except []",      "{} (excluding [])",
                                                         "{}, excluding []", "{}; not available in []",
                                                         "{} - not available in []", "{} ([] not eligible)", "{} (no [])"};
  static const std::vector<std::string> anywhereFrames = {"Worldwide except []", "Anywhere except []", "Anywhere but []",
                                                          "Worldwide (excluding [])", "Global, excluding []"};
  std::string text = kind == 0 ? pick.one(anywhereFrames) : pick.one(countryFrames);
  if (kind != 0) text = fill(text, includedForm.text);
  text.replace(text.find("[]"), 2, list);
  return {text,
          [&included, left](const Spot& spot) {
            return holds(included, spot) &&
                   std::none_of(left.begin(), left.end(), [&](const Area* area) { return holds(*area, spot); });
          },
          [&included, includedForm, left, forms](const Spot& spot) {
            if (!holds(included, spot)) return !mayMean(includedForm, spot);
            for (std::size_t i = 0; i < left.size(); ++i) {
              if (holds(*left[i], spot) && forms[i].otherCountries.empty() && forms[i].otherStates.empty()) return true;
            }
            return false;
          }};
}

std::string withSign(double offset, bool unicodeMinus = false) {
  std::ostringstream text;
  text << (offset < 0 ? (unicodeMinus ? "\u2212" : "-") : "+") << std::abs(offset);
  return text.str();
}

// Time zones: a zone with a spread, written every way boards write one, a range of offsets
// with or without the zone's name at each end, or two zones.
Wording zone(Picker& pick) {
  struct Zone {
    std::string name;
    double offset;
  };
  static const std::vector<Zone> named = {{"CET", 1}, {"EET", 2}, {"EST", -5}, {"PST", -8}, {"UTC", 0},
                                          {"GMT", 0}, {"AEST", 10}, {"SAST", 2}, {"BRT", -3}, {"CST", -6}};
  double from = 0;
  double to = 0;
  std::string text;
  const int kind = static_cast<int>(pick.below(4));
  if (kind <= 1) {
    const Zone& z = pick.one(named);
    const double spread = pick.chance(20) ? 1.5 : static_cast<double>(1 + pick.below(4));
    std::ostringstream s;
    s << spread;
    static const std::vector<std::string> spreads = {
        "{} \u00b1[]",   "{} \u00b1 [] hours", "{} +/- []",        "{} +/-[]h",  "{} (+/- [] hours)", "{} (\u00b1[]h)",
        "{} +[]/-[]",    "{} -[]/+[] hours",   "within [] hours of {}", "+/- [] hours of {}",
        "{} plus or minus [] hours"};
    text = fill(pick.one(spreads), z.name);
    for (auto at = text.find("[]"); at != std::string::npos; at = text.find("[]")) text.replace(at, 2, s.str());
    from = z.offset - spread;
    to = z.offset + spread;
  } else if (kind == 2) {
    const std::string z = pick.chance(50) ? "UTC" : "GMT";
    const double first = static_cast<double>(pick.below(15)) - 8;
    const double second = first + 1 + static_cast<double>(pick.below(5));
    const bool minus = pick.chance(20);
    const auto end = [&](double offset) {
      return offset == 0 && pick.chance(40) ? z + " 0" : z + (pick.chance(20) ? " " : "") + withSign(offset, minus);
    };
    static const std::vector<std::string> ranges = {"[1] to [2]",   "[1] - [2]",      "[1] to (2)",  "[1]/(2)",
                                                    "([1]) to ([2])", "between [1] and [2]", "[1] \u2013 [2]"};
    text = pick.one(ranges);
    text.replace(text.find("[1]"), 3, end(first));
    if (const auto at = text.find("[2]"); at != std::string::npos) text.replace(at, 3, end(second));
    if (const auto at = text.find("(2)"); at != std::string::npos) text.replace(at, 3, withSign(second, minus));
    from = first;
    to = second;
  } else {
    const Zone& a = pick.one(named);
    const Zone& b = pick.one(named);
    text = a.name + pick.one(std::vector<std::string>{" to ", " - ", " through "}) + b.name;
    from = std::min(a.offset, b.offset);
    to = std::max(a.offset, b.offset);
  }
  static const std::vector<std::string> frames = {"{}", "{}", "Remote ({})", "Remote, {}", "Remote - {}", "Timezone: {}"};
  return {fill(pick.one(frames), text),
          [from, to](const Spot& spot) { return from <= spot.offset && spot.offset <= to; },
          [from, to](const Spot& spot) {
            // Every offset of its country, summer time too, more than an hour away.
            const auto [least, most] = offsetsOf(spot.country);
            return most + 1 < from - 1 || least > to + 1;
          }};
}

// A board's posting and whether it is kept.
struct Outcome {
  const Spot* spot;
  const Wording* wording;
  bool kept;
};

// Runs every wording for every spot through one tool (one run per spot) and checks that none
// open to a spot is dropped; gives every outcome.
std::vector<Outcome> run(testing::PlaceTable& board, const std::vector<Spot>& spots, const std::vector<Wording>& wordings,
                         const std::function<json::Json(const std::string& id, const std::string& text)>& posting) {
  std::vector<json::Json> postings;
  for (std::size_t i = 0; i < wordings.size(); ++i) postings.push_back(posting("w" + std::to_string(i), wordings[i].text));
  std::vector<Outcome> outcomes;
  for (const auto& spot : spots) {
    const auto ids = board.kept(spot.name, spot.radiusKm, postings, 1000);
    const std::set<std::string> kept(ids.begin(), ids.end());
    for (std::size_t i = 0; i < wordings.size(); ++i) {
      const bool isKept = kept.contains("w" + std::to_string(i));
      outcomes.push_back({&spot, &wordings[i], isKept});
      EXPECT_TRUE(isKept || !wordings[i].open(spot))
          << "\"" << wordings[i].text << "\" is open to " << spot.name
          << (spot.radiusKm > 0 ? " within " + std::to_string(spot.radiusKm) + " km" : "") << " and was dropped";
    }
  }
  return outcomes;
}

// The share of the plainly closed postings that were dropped, said on the test's output.
double plainDropShare(const std::vector<Outcome>& outcomes, const std::string& what) {
  int closed = 0;
  int dropped = 0;
  for (const auto& outcome : outcomes) {
    if (!outcome.wording->closed(*outcome.spot)) continue;
    ++closed;
    if (!outcome.kept) ++dropped;
  }
  const double share = closed == 0 ? 0 : static_cast<double>(dropped) / closed;
  std::cout << what << ": " << dropped << " of " << closed << " plainly closed postings dropped (" << std::fixed
            << std::setprecision(1) << share * 100 << " %), in " << outcomes.size() << " readings\n";
  ::testing::Test::RecordProperty("plainly-closed", closed);
  ::testing::Test::RecordProperty("plainly-closed-dropped", dropped);
  return share;
}

std::vector<Wording> requirements(std::uint32_t seed, int count) {
  Picker pick(seed);
  std::vector<Wording> wordings;
  for (int i = 0; i < count; ++i) {
    const std::size_t kind = pick.below(10);
    wordings.push_back(kind < 4 ? inclusion(pick) : kind < 7 ? exception(pick) : zone(pick));
  }
  return wordings;
}

constexpr std::uint32_t kSeed = 89;
constexpr int kRequirements = 600;

TEST(SeedPortalPlaceProperties, RemotiveKeepsEveryRequirementForThePlacesItIsOpenTo) {
  ASSERT_TRUE(testing::requireBun());
  const auto wordings = requirements(kSeed, kRequirements);
  auto board = testing::remotiveTable();
  const auto outcomes = run(board, kRemoteSpots, wordings, testing::remotivePosting);
  EXPECT_GE(plainDropShare(outcomes, "Remotive, requirements"), 0.9);
}

TEST(SeedPortalPlaceProperties, ArbeitnowKeepsEveryRemotePostingForThePlacesItIsOpenTo) {
  ASSERT_TRUE(testing::requireBun());
  const auto wordings = requirements(kSeed + 1, kRequirements);
  auto board = testing::arbeitnowTable();
  const auto outcomes = run(board, kRemoteSpots, wordings, [](const std::string& id, const std::string& text) {
    return testing::arbeitnowPosting(id, text, true);
  });
  EXPECT_GE(plainDropShare(outcomes, "Arbeitnow, remote requirements"), 0.9);
}

// A town as boards write it on site: its name, postcode, state and country as written there.
struct Town {
  std::string name;
  std::string postcode;
  std::vector<std::string> states;
  std::vector<std::string> countries;
  double latitude;
  double longitude;
};

// Towns on both sides of the borders near the places below, and far away.
const std::vector<Town> kTowns = {
    {"Lörrach", "79539", {"Baden-Württemberg", "BW"}, {"Germany", "Deutschland"}, 47.61497, 7.66457},
    {"Weil am Rhein", "79576", {"Baden-Württemberg"}, {"Germany"}, 47.59331, 7.62082},
    {"Rheinfelden (Baden)", "79618", {"Baden-Württemberg"}, {"Germany"}, 47.5606, 7.7870},
    {"Saint-Louis", "68300", {"Grand Est", "Haut-Rhin"}, {"France"}, 47.5900, 7.5600},
    {"Mulhouse", "68100", {"Grand Est"}, {"France"}, 47.75205, 7.32866},
    {"Liestal", "4410", {"Basel-Landschaft"}, {"Switzerland", "Schweiz"}, 47.48455, 7.73446},
    {"Freiburg im Breisgau", "79098", {"Baden-Württemberg"}, {"Germany"}, 47.9959, 7.85222},
    {"Freilassing", "83395", {"Bayern", "Bavaria"}, {"Germany"}, 47.84085, 12.98114},
    {"Bad Reichenhall", "83435", {"Bayern"}, {"Germany"}, 47.72947, 12.87819},
    {"Hallein", "5400", {"Salzburg"}, {"Austria", "Österreich"}, 47.68333, 13.1},
    {"Traunstein", "83278", {"Bayern"}, {"Germany"}, 47.86825, 12.64335},
    {"Berchtesgaden", "83471", {"Bayern"}, {"Germany"}, 47.63236, 13.00187},
    {"Trier", "54290", {"Rheinland-Pfalz"}, {"Germany"}, 49.75565, 6.63935},
    {"Arlon", "6700", {"Wallonia", "Wallonie"}, {"Belgium", "Belgique"}, 49.68333, 5.81667},
    {"Thionville", "57100", {"Grand Est"}, {"France"}, 49.35994, 6.16044},
    {"Metz", "57000", {"Grand Est"}, {"France"}, 49.11911, 6.17269},
    {"Esch-sur-Alzette", "4001", {}, {"Luxembourg"}, 49.49583, 5.98056},
    {"Saarbrücken", "66111", {"Saarland"}, {"Germany"}, 49.23262, 7.00982},
    {"Maastricht", "6211", {"Limburg"}, {"Netherlands", "Nederland"}, 50.84833, 5.68889},
    {"Heerlen", "6411", {"Limburg"}, {"Netherlands"}, 50.88365, 5.98154},
    {"Kerkrade", "6461", {"Limburg"}, {"Netherlands"}, 50.86583, 6.0625},
    {"Vaals", "6291", {"Limburg"}, {"Netherlands"}, 50.77083, 6.01806},
    {"Eupen", "4700", {"Wallonia"}, {"Belgium"}, 50.6279, 6.03647},
    {"Liège", "4000", {"Wallonia"}, {"Belgium"}, 50.63373, 5.56749},
    {"Düren", "52349", {"Nordrhein-Westfalen", "NRW"}, {"Germany"}, 50.80434, 6.49299},
    {"Köln", "50667", {"Nordrhein-Westfalen"}, {"Germany"}, 50.93333, 6.95},
    {"Malmö", "211 20", {"Skåne"}, {"Sweden", "Sverige"}, 55.60587, 13.00073},
    {"Lund", "222 21", {"Skåne"}, {"Sweden"}, 55.70584, 13.19321},
    {"Helsingborg", "252 21", {"Skåne"}, {"Sweden"}, 56.04673, 12.69437},
    {"Roskilde", "4000", {"Zealand"}, {"Denmark", "Danmark"}, 55.64152, 12.08035},
    {"Helsingør", "3000", {}, {"Denmark"}, 56.03606, 12.6136},
    {"Kehl", "77694", {"Baden-Württemberg"}, {"Germany"}, 48.57297, 7.81523},
    {"Offenburg", "77652", {"Baden-Württemberg"}, {"Germany"}, 48.47377, 7.94495},
    {"Haguenau", "67500", {"Grand Est"}, {"France"}, 48.81557, 7.79051},
    {"Baden-Baden", "76530", {"Baden-Württemberg"}, {"Germany"}, 48.7606, 8.23975},
    {"Karlsruhe", "76131", {"Baden-Württemberg"}, {"Germany"}, 49.00937, 8.40444},
    {"Annemasse", "74100", {"Auvergne-Rhône-Alpes"}, {"France"}, 46.19439, 6.23775},
    {"Ferney-Voltaire", "01210", {"Auvergne-Rhône-Alpes"}, {"France"}, 46.25858, 6.11063},
    {"Saint-Genis-Pouilly", "01630", {"Auvergne-Rhône-Alpes"}, {"France"}, 46.24356, 6.02119},
    {"Nyon", "1260", {"Vaud"}, {"Switzerland"}, 46.38318, 6.23955},
    {"Annecy", "74000", {"Auvergne-Rhône-Alpes"}, {"France"}, 45.90878, 6.12565},
    {"Lausanne", "1003", {"Vaud"}, {"Switzerland"}, 46.516, 6.63282},
    {"Potsdam", "14467", {"Brandenburg"}, {"Germany"}, 52.39886, 13.06566},
    {"Oranienburg", "16515", {"Brandenburg"}, {"Germany"}, 52.75577, 13.24197},
    {"Słubice", "69-100", {"Lubusz", "Lubuskie"}, {"Poland", "Polska"}, 52.35088, 14.56065},
    {"Kostrzyn nad Odrą", "66-470", {"Lubuskie"}, {"Poland"}, 52.58713, 14.64953},
    {"Frankfurt (Oder)", "15230", {"Brandenburg"}, {"Germany"}, 52.34714, 14.55062},
    // Far from every place here.
    {"Paris", "75001", {"Île-de-France"}, {"France"}, 48.85341, 2.3488},
    {"Hamburg", "20095", {}, {"Germany"}, 53.55073, 9.99302},
    {"München", "80331", {"Bayern"}, {"Germany"}, 48.13743, 11.57549},
    {"Wien", "1010", {}, {"Austria"}, 48.20849, 16.37208},
    {"Madrid", "28001", {}, {"Spain"}, 40.4165, -3.70256},
    {"Milano", "20121", {"Lombardia"}, {"Italy"}, 45.46427, 9.18951},
    {"Perpignan", "66000", {"Occitanie"}, {"France"}, 42.69764, 2.89541},
    {"Toruń", "87-100", {"Kujawsko-Pomorskie"}, {"Poland"}, 53.01375, 18.59814},
    {"Umeå", "903 26", {"Västerbotten"}, {"Sweden"}, 63.82842, 20.25972},
    {"Bordeaux", "33000", {"Nouvelle-Aquitaine"}, {"France"}, 44.84044, -0.5805},
    {"Graz", "8010", {"Steiermark"}, {"Austria"}, 47.06667, 15.45},
    {"Kraków", "31-000", {"Małopolskie"}, {"Poland"}, 50.06143, 19.93658},
    {"Austin", "78701", {"TX", "Texas"}, {"USA"}, 30.26715, -97.74306},
};

// Places near borders, each searched with a radius.
const std::vector<Spot> kBorderSpots = {
    {"Basel, Basel-City, Switzerland", "CH", "", 1, 47.55839, 7.57327, 30},
    {"Salzburg, Salzburg, Austria", "AT", "", 1, 47.79941, 13.04399, 40},
    {"Luxembourg, Luxembourg, Luxembourg", "LU", "", 1, 49.61167, 6.13, 50},
    {"Aachen, North Rhine-Westphalia, Germany", "DE", "", 1, 50.77664, 6.08342, 40},
    {"Copenhagen, Capital Region, Denmark", "DK", "", 1, 55.67594, 12.56553, 30},
    {"Strasbourg, Grand Est, France", "FR", "", 1, 48.58392, 7.74553, 20},
    {"Geneva, Geneva, Switzerland", "CH", "", 1, 46.20222, 6.14569, 25},
    {"Berlin, Germany", "DE", "", 1, 52.52437, 13.41053, 100},
};

double distanceKm(double latitude1, double longitude1, double latitude2, double longitude2) {
  constexpr double radians = 3.14159265358979323846 / 180;
  const double a = std::pow(std::sin((latitude2 - latitude1) * radians / 2), 2) +
                   std::cos(latitude1 * radians) * std::cos(latitude2 * radians) *
                       std::pow(std::sin((longitude2 - longitude1) * radians / 2), 2);
  return 2 * 6371 * std::asin(std::sqrt(a));
}

// Each town in three of the ways boards write a town on site.
std::vector<Wording> onSite(std::uint32_t seed) {
  Picker pick(seed);
  static const std::vector<std::string> forms = {"{town}",
                                                 "{postcode} {town}",
                                                 "{town}, {state}",
                                                 "{town}, {country}",
                                                 "{postcode} {town}, {country}",
                                                 "{town}, {state}, {country}",
                                                 "{town} ({state})",
                                                 "Hybrid in {town}",
                                                 "{postcode} {town}, {state}",
                                                 "{town} - Hybrid"};
  std::vector<Wording> wordings;
  for (const auto& town : kTowns) {
    for (int i = 0; i < 3; ++i) {
      std::string text = pick.one(forms);
      const auto put = [&](const std::string& field, const std::string& value) {
        if (const auto at = text.find(field); at != std::string::npos) text.replace(at, field.size(), value);
      };
      if (town.states.empty() && text.find("{state}") != std::string::npos) text = "{postcode} {town}";
      put("{town}", town.name);
      put("{postcode}", town.postcode);
      if (!town.states.empty()) put("{state}", pick.one(town.states));
      put("{country}", pick.one(town.countries));
      const Town* where = &town;
      wordings.push_back(
          {text,
           [where](const Spot& spot) {
             return distanceKm(spot.latitude, spot.longitude, where->latitude, where->longitude) <= spot.radiusKm;
           },
           [where](const Spot& spot) {
             return distanceKm(spot.latitude, spot.longitude, where->latitude, where->longitude) > 2 * (spot.radiusKm + 50);
           }});
    }
  }
  return wordings;
}

// On site with a radius the tools keep every town within it, across borders, whichever way the
// town is written; of the towns plainly far, they drop those they can place (the others are the
// commute rule's to judge), and the share is said.
TEST(SeedPortalPlaceProperties, ArbeitnowKeepsEveryTownOnSiteWithinTheRadius) {
  ASSERT_TRUE(testing::requireBun());
  const auto wordings = onSite(kSeed);
  auto board = testing::arbeitnowTable();
  const auto outcomes = run(board, kBorderSpots, wordings, [](const std::string& id, const std::string& text) {
    return testing::arbeitnowPosting(id, text, false);
  });
  EXPECT_GT(plainDropShare(outcomes, "Arbeitnow, towns on site near borders"), 0.0);
}

}  // namespace
}  // namespace korvani
