#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "KorvaniKit/Places/Gazetteer.h"
#include "KorvaniKit/Portals/PortalLocation.h"

namespace korvani {
namespace {

Gazetteer cities() {
  return Gazetteer::load(std::filesystem::path(KORVANI_FIXTURES_DIR) / "portals" / "cities-places.tsv");
}

SearchPlace place(std::string name, std::optional<double> latitude = std::nullopt,
                  std::optional<double> longitude = std::nullopt) {
  return SearchPlace{UUID(), std::move(name), latitude, longitude, 0};
}

TEST(PortalLocationTests, ABareCityNameGetsTheCountryOfTheCityItIs) {
  const Gazetteer table = cities();
  struct Case {
    const char* what;
    SearchPlace place;
    std::string argument;
  };
  const Case cases[] = {
      {"typed city", place("Düsseldorf"), "Düsseldorf, Germany"},
      {"typed, blanks around", place("  Kyiv \t"), "Kyiv, Ukraine"},
      {"typed in other case and without accents", place("sao paulo"), "sao paulo, Brazil"},
      // Without coordinates the biggest city of the name: Berlin in Germany, not in Wisconsin.
      {"typed name of several cities", place("Berlin"), "Berlin, Germany"},
      {"London", place("London"), "London, United Kingdom"},
      // With coordinates the city at them.
      {"city elsewhere by coordinates", place("Berlin", 44.46867, -71.18508), "Berlin, United States"},
      {"London in Ontario", place("London", 42.98339, -81.23304), "London, Canada"},
      {"coordinates of no city of the name", place("Toronto", 10.0, 10.0), "Toronto"},
      // Picked places already name their country.
      {"picked with region", place("Düsseldorf, North Rhine-Westphalia, Germany", 51.22172, 6.77616),
       "Düsseldorf, North Rhine-Westphalia, Germany"},
      {"picked", place("Berlin, Germany", 52.52437, 13.41053), "Berlin, Germany"},
      {"typed with a country", place("Toulouse, France"), "Toulouse, France"},
      // A region or a code after the city narrows it; the country follows.
      {"city and state code", place("Portland, OR"), "Portland, OR, United States"},
      {"city and state code of another", place("Portland, ME"), "Portland, ME, United States"},
      {"city and region", place("Munich, Bavaria"), "Munich, Bavaria, Germany"},
      {"city and province", place("London, Ontario"), "London, Ontario, Canada"},
      {"city and country code", place("Berlin, DE"), "Berlin, DE, Germany"},
      {"city and a region it is not in", place("Munich, Ontario"), "Munich, Ontario"},
      // A country is not the town of the same name in Missouri.
      {"country that is also a town", place("Mexico"), "Mexico"},
      {"country code that is also a town", place("USA"), "USA"},
      {"country's short name that is also a town", place("UK"), "UK"},
      {"a town's name in capitals is still the town", place("LONDON"), "LONDON, United Kingdom"},
      {"unknown place", place("Atlantis"), "Atlantis"},
      {"a beginning of a name is not the name", place("Stock"), "Stock"},
      {"remote", place("Remote"), "Remote"},
      {"empty", place("  "), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortalLocation::argument(c.place, &table), c.argument) << c.what;
  }
  // Without the table every name goes as it is.
  EXPECT_EQ(PortalLocation::argument(place("Düsseldorf"), nullptr), "Düsseldorf");
}

// Over the table setup builds: a bare name gets the country of the city it clearly means,
// and a name cities of several countries share without one clearly meant goes as typed, so the
// tools keep the postings of every country instead of those of a country the user never saw.
TEST(PortalLocationTests, ABareNameGetsACountryOnlyWhenOneCityIsClearlyMeant) {
  std::optional<std::filesystem::path> file;
  for (const auto& location : Gazetteer::standardLocations()) {
    if (std::filesystem::is_regular_file(location)) file = location;
  }
  ASSERT_TRUE(file) << "The city table is missing from " << Gazetteer::standardLocations().front()
                    << "; scripts/setup.sh builds it.";
  const Gazetteer table = Gazetteer::load(*file);
  struct Case {
    std::string name;
    std::string argument;
  };
  for (const Case& c : std::vector<Case>{
           {"Paris", "Paris, France"},
           {"London", "London, United Kingdom"},
           {"Geneva", "Geneva, Switzerland"},
           {"Hanover", "Hanover, Germany"},
           {"Lucerne", "Lucerne, Switzerland"},
           {"Padua", "Padua, Italy"},
           {"Porto", "Porto, Portugal"},
           {"Fredericia", "Fredericia, Denmark"},
           {"Frankfurt", "Frankfurt, Germany"},
           {"Cologne", "Cologne, Germany"},
           {"Hanoi", "Hanoi, Vietnam"},
           {"Bombay", "Bombay, India"},
           // Cities of one country only: its country.
           {"Portland", "Portland, United States"},
           {"Springfield", "Springfield, United States"},
           // Shared across countries with none clearly meant: as typed.
           {"Valencia", "Valencia"},
           {"Cambridge", "Cambridge"},
           {"Biel", "Biel"},
           {"Marseilles", "Marseilles"},
           // Braunschweig, before Brunswick in Ohio, Georgia and Maine, but not ten times theirs.
           {"Brunswick", "Brunswick"},
           {"Valencia, Spain", "Valencia, Spain"},
           // Nations, states, provinces and counties, typed alone: the tools read them, and a
           // town named after one elsewhere must not put its country in their place.
           {"England", "England"},
           {"Scotland", "Scotland"},
           {"Texas", "Texas"},
           {"Colorado", "Colorado"},
           {"Virginia", "Virginia"},
           {"Ontario", "Ontario"},
           {"Kent", "Kent"},
           {"Surrey", "Surrey"},
           {"Holland", "Holland"},
           // A town of Zacatecas too small to stand for the Mexican state; Chile's capital,
           // not ten times the Dominican province.
           {"Tabasco", "Tabasco"},
           {"Santiago", "Santiago"},
           // Named so by the town alone: "England, AR" is the town the user narrowed it to.
           {"England, AR", "England, AR, United States"},
           // A province of the city's own country takes nothing from it.
           {"Quebec", "Quebec, Canada"},
           // Half of Biel/Bienne's own name, which Vienna merely went by.
           {"Bienne", "Bienne"},
           // More people than the district of Sydney of that name.
           {"Liverpool", "Liverpool, United Kingdom"},
       }) {
    EXPECT_EQ(PortalLocation::argument(place(c.name), &table), c.argument) << c.name;
  }
}

TEST(PortalLocationTests, OnlyNamesThatDoNotEndInACountryNeedTheCityTable) {
  EXPECT_TRUE(PortalLocation::needsCountry(place("Düsseldorf")));
  EXPECT_TRUE(PortalLocation::needsCountry(place("Portland, OR")));
  EXPECT_TRUE(PortalLocation::needsCountry(place("Munich, Bavaria")));
  EXPECT_FALSE(PortalLocation::needsCountry(place("Berlin, Germany")));
  EXPECT_FALSE(PortalLocation::needsCountry(place("Munich, Bavaria, Germany")));
  EXPECT_FALSE(PortalLocation::needsCountry(place("Remote, US")));
  EXPECT_FALSE(PortalLocation::needsCountry(place(" remote ")));
  EXPECT_FALSE(PortalLocation::needsCountry(place("")));
}

}  // namespace
}  // namespace korvani
