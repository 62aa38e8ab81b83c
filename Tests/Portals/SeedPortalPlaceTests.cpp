#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Places/Gazetteer.h"
#include "KorvaniKit/Portals/PortalLocation.h"
#include "Support/SeedPortalPlaceTable.h"
#include "Support/SeedPortalTool.h"

namespace korvani {
namespace {

using testing::PlaceTable;

// The places as a search stores them: typed by name alone, or picked from the city table
// (then named with the country, and with coordinates).
SearchPlace typed(std::string name) { return SearchPlace{UUID(), std::move(name), std::nullopt, std::nullopt, 0}; }
SearchPlace picked(std::string name, double latitude, double longitude) {
  return SearchPlace{UUID(), std::move(name), latitude, longitude, 0};
}
SearchPlace within(SearchPlace place, std::int64_t radiusKm) {
  place.radiusKm = radiusKm;
  return place;
}

// What the app passes as --location for a stored place.
std::string locationArgument(const SearchPlace& place) {
  static const Gazetteer cities =
      Gazetteer::load(std::filesystem::path(KORVANI_FIXTURES_DIR) / "portals" / "cities-places.tsv");
  return PortalLocation::argument(place, &cities);
}

struct Case {
  SearchPlace place;
  std::string required;  // the posting's location
  bool kept;
  bool remote = true;    // (job boards with on-site postings only)
};

// Runs the table: one tool run per place, every required location as one posting.
void check(PlaceTable& table, const std::vector<Case>& cases,
           const std::function<json::Json(const std::string& id, const Case&)>& posting) {
  std::map<std::pair<std::string, std::int64_t>, std::vector<const Case*>> byPlace;
  for (const auto& c : cases) byPlace[{locationArgument(c.place), c.place.effectiveRadiusKm()}].push_back(&c);
  for (const auto& [sent, group] : byPlace) {
    const auto& [location, radiusKm] = sent;
    std::vector<json::Json> postings;
    for (std::size_t i = 0; i < group.size(); ++i) postings.push_back(posting("p" + std::to_string(i), *group[i]));
    const auto kept = table.kept(location, radiusKm, postings);
    for (std::size_t i = 0; i < group.size(); ++i) {
      const bool found = std::find(kept.begin(), kept.end(), "p" + std::to_string(i)) != kept.end();
      EXPECT_EQ(found, group[i]->kept) << "place \"" << group[i]->place.name << "\" sent as \"" << location << "\""
                                       << (radiusKm > 0 ? " within " + std::to_string(radiusKm) + " km" : "")
                                       << ", posting for \"" << group[i]->required << "\""
                                       << (group[i]->remote ? "" : " on site");
    }
  }
}

TEST(SeedPortalPlaces, RemotiveKeepsRemotePostingsOpenToTheSearchedPlacesCountry) {
  ASSERT_TRUE(testing::requireBun());
  const auto dusseldorf = typed("Düsseldorf");
  const auto brussels = picked("Brussels, Brussels Capital, Belgium", 50.85045, 4.34878);
  const auto toulouse = typed("Toulouse");
  const auto berlin = picked("Berlin, Germany", 52.52437, 13.41053);
  const auto typedBerlin = typed("Berlin");
  const auto toronto = picked("Toronto, Ontario, Canada", 43.70011, -79.4163);
  const auto bengaluru = typed("Bengaluru");
  const auto kyiv = typed("Kyiv");
  const auto london = typed("London");
  const auto unknown = typed("Atlantis");
  const std::vector<Case> cases = {
      // Two letters inside a name are no country.
      {dusseldorf, "US", false},
      {brussels, "US", false},
      {toulouse, "US", false},
      {toulouse, "USA Only", false},
      {typed("Ukraine"), "UK", false},
      {kyiv, "UK", false},
      {kyiv, "Europe", true},
      {kyiv, "Ukraine", true},
      // The place's own country, in its name, another form or its code.
      {typedBerlin, "Germany", true},
      {berlin, "Germany", true},
      {berlin, "Deutschland", true},
      {berlin, "DE", true},
      {berlin, "DEU", true},
      {berlin, "Germany, Austria, Switzerland", true},
      {berlin, "France", false},
      {berlin, "USA Only", false},
      {berlin, "U.S.", false},
      {berlin, "Anywhere in the US", false},
      {london, "UK", true},
      {london, "United Kingdom", true},
      {london, "Great Britain", true},
      {london, "GB", true},
      {london, "Ukraine", false},
      // Open to everyone.
      {berlin, "Worldwide", true},
      {berlin, "Anywhere", true},
      {berlin, "Anywhere in the World", true},
      {berlin, "", true},
      // Regions.
      {berlin, "Europe", true},
      {berlin, "EU", true},
      {berlin, "EMEA", true},
      {berlin, "DACH", true},
      {berlin, "Americas", false},
      {berlin, "APAC", false},
      {berlin, "Nordics", false},
      {typed("Stockholm"), "Nordics", true},
      {toronto, "North America", true},
      {toronto, "US/Canada", true},
      {toronto, "Europe", false},
      {toronto, "LATAM", false},
      {typed("Sao Paulo"), "LATAM", true},
      {bengaluru, "APAC", true},
      {bengaluru, "Asia", true},
      {bengaluru, "EMEA", false},
      // "in" is a word here, not India's code.
      {bengaluru, "Anywhere in Europe", false},
      {typed("Lagos"), "Africa", true},
      {typed("Lagos"), "EMEA", true},
      {typed("Lagos"), "Asia", false},
      // Several places: any one will do.
      {toulouse, "Americas, EMEA", true},
      {toulouse, "USA, Canada", false},
      // Time zones: the place's country must lie in the span asked for (a summer hour later
      // counts); a zone name the tool does not know is left to scoring.
      {berlin, "CET +/- 3 hours", true},
      {toronto, "CET +/- 2", false},
      {typed("Lagos"), "CET \u00b12", true},
      {london, "CET +/- 1 hour", true},
      {typed("Sao Paulo"), "UTC-5 to UTC-3", true},
      {berlin, "UTC-5 to UTC-3", false},
      {berlin, "GMT+1 - GMT+3", true},
      {bengaluru, "GMT+1 - GMT+3", false},
      {toronto, "PST to EST", true},
      {berlin, "within 3 hours of CET", true},
      // EST is Eastern time here, not Estonia.
      {toulouse, "EST hours overlap", false},
      {toronto, "EST hours overlap", true},
      // "US time zones" asks for the offsets of the US, not for living there.
      {toronto, "USA time zones", true},
      {berlin, "US time zones", false},
      {bengaluru, "IST", true},
      // A state or province after a city names its country.
      {berlin, "New York, NY", false},
      {typed("Austin"), "New York, NY", true},
      {bengaluru, "San Francisco, CA", false},
      {typed("Austin"), "San Francisco, CA", true},
      {toronto, "Vancouver, British Columbia", true},
      {berlin, "Vancouver, British Columbia", false},
      // Countries shut out.
      {berlin, "Europe (excluding Germany)", false},
      {typed("Paris"), "Europe (excluding Germany)", true},
      {berlin, "Germany only (no US)", true},
      {typed("Austin"), "Germany only (no US)", false},
      {typed("Austin"), "Anywhere except US", false},
      {toronto, "Worldwide, except the US and Canada", false},
      {berlin, "Worldwide, except the US and Canada", true},
      {typed("Austin"), "US not eligible", false},
      {berlin, "US not eligible", true},
      {berlin, "No visa sponsorship, US only", false},
      {typed("Austin"), "No visa sponsorship, US only", true},
      // Three more wordings, each for a place in the US, in the UK and in Germany.
      {typed("Austin"), "Anywhere but the US", false},
      {london, "Anywhere but the US", true},
      {berlin, "Anywhere but the US", true},
      {typed("Austin"), "Not eligible: US, UK", false},
      {london, "Not eligible: US, UK", false},
      {berlin, "Not eligible: US, UK", true},
      {typed("Austin"), "US, UK not eligible", false},
      {london, "US, UK not eligible", false},
      {berlin, "US, UK not eligible", true},
      {berlin, "Remote, US not eligible", true},
      {typed("Austin"), "Remote, US not eligible", false},
      // Places written as people write them: a state code, a region, a province.
      {typed("Portland, OR"), "USA Only", true},
      {typed("Portland, OR"), "New York, NY", true},
      {typed("Portland, OR"), "Europe", false},
      {typed("Portland, OR"), "Germany", false},
      {typed("Munich, Bavaria"), "Germany", true},
      {typed("Munich, Bavaria"), "Europe", true},
      {typed("Munich, Bavaria"), "USA Only", false},
      {typed("Munich, Bavaria"), "Europe (excluding Germany)", false},
      {typed("London, Ontario"), "Canada", true},
      {typed("London, Ontario"), "UK", false},
      // A country that is also a state: either.
      {typed("Georgia"), "USA Only", true},
      {typed("Georgia"), "Georgia", true},
      {typed("Georgia"), "UK", false},
      // A place whose country is not known keeps them all.
      {unknown, "USA Only", true},
      {unknown, "Europe", true},
      {typed("Remote"), "USA Only", true},
  };
  PlaceTable table("remotive-search", "KORVANI_REMOTIVE_BASE", [](const std::vector<json::Json>& jobs) {
    return json::Json{{"jobs", jobs}}.dump();
  });
  check(table, cases, [](const std::string& id, const Case& c) {
    return json::Json{{"id", id},
                      {"title", "Data Engineer"},
                      {"company_name", "Acme"},
                      {"url", "https://remotive.com/remote-jobs/" + id},
                      {"candidate_required_location", c.required}};
  });
}

TEST(SeedPortalPlaces, ArbeitnowKeepsOnSitePostingsInThePlaceAndRemoteOnesOpenToItsCountry) {
  ASSERT_TRUE(testing::requireBun());
  const auto berlin = picked("Berlin, Germany", 52.52437, 13.41053);
  const auto dusseldorf = typed("Düsseldorf");
  const auto toulouse = typed("Toulouse");
  const std::vector<Case> cases = {
      {berlin, "Berlin", true, false},
      {berlin, "Berlin, Germany", true, false},
      {typed("Berlin"), "berlin", true, false},
      {dusseldorf, "Düsseldorf", true, false},
      {dusseldorf, "Dusseldorf, Germany", true, false},
      {berlin, "Berlin-Mitte", true, false},
      {berlin, "Hamburg, Berlin", true, false},
      {typed("Frankfurt am Main"), "Frankfurt", true, false},
      // The city table names cities in English, the board often in the local language.
      {picked("Munich, Bavaria, Germany", 48.13743, 11.57549), "München", true, false},
      {typed("Cologne, Germany"), "Köln", true, false},
      // Another city on site is not the place, and part of a name is no match. A town named
      // by the place's city as a whole word is kept for the agent to judge.
      {berlin, "Hamburg, Germany", false, false},
      {berlin, "Bernau bei Berlin", true, false},
      {typed("Hamburg"), "Bernau bei Berlin", false, false},
      {typed("Frankfurt am Main"), "Frankfurt (Oder)", false, false},
      {dusseldorf, "Berlin", false, false},
      // Remote postings go by country.
      {berlin, "Hamburg, Germany", true, true},
      {berlin, "Germany", true, true},
      {berlin, "Europe", true, true},
      {toulouse, "Hamburg, Germany", false, true},
      {toulouse, "US", false, true},
      {toulouse, "EU", true, true},
      {toulouse, "", true, true},
      {berlin, "New York, NY", false, true},
      {typed("Austin"), "New York, NY", true, true},
      {berlin, "Europe (excluding Germany)", false, true},
      {toulouse, "Europe (excluding Germany)", true, true},
      {typed("Austin"), "Anywhere but the US", false, true},
      {typed("London"), "Anywhere but the US", true, true},
      {berlin, "Anywhere but the US", true, true},
      {typed("Austin"), "Not eligible: US, UK", false, true},
      {typed("London"), "Not eligible: US, UK", false, true},
      {berlin, "Not eligible: US, UK", true, true},
      {typed("Austin"), "US, UK not eligible", false, true},
      {typed("London"), "US, UK not eligible", false, true},
      {berlin, "US, UK not eligible", true, true},
      // On site the city decides, wherever the board writes it in English or in the city's own
      // language.
      {typed("Lucerne, Switzerland"), "Luzern", true, false},
      {typed("Padova, Italy"), "Padua", true, false},
      {typed("Munich, Bavaria"), "München", true, false},
      {typed("Munich, Bavaria"), "USA", false, true},
      // A country alone on site: in the country, or not.
      {berlin, "Germany", true, false},
      {toulouse, "Germany", false, false},
      // The place is a country: every city is unknown to the tool, so it is kept.
      {typed("Germany"), "München", true, false},
      {typed("Germany"), "Paris, France", false, false},
      // A place whose country is not known: cities on site must still be it.
      {typed("Atlantis"), "Berlin", false, false},
      {typed("Atlantis"), "USA", true, true},
  };
  PlaceTable table("arbeitnow-search", "KORVANI_ARBEITNOW_BASE", [](const std::vector<json::Json>& data) {
    return json::Json{{"data", data}, {"links", {{"next", nullptr}}}}.dump();
  });
  check(table, cases, [](const std::string& id, const Case& c) {
    return json::Json{{"slug", id},
                      {"title", "Data Engineer"},
                      {"company_name", "Acme"},
                      {"url", "https://www.arbeitnow.com/jobs/" + id},
                      {"remote", c.remote},
                      {"location", c.required}};
  });
}

// The stand-ins of both boards, each listing one posting per case: Remotive's with the case's
// text as its required location, Arbeitnow's with it as its location, remote or on site.
using testing::arbeitnowTable;
using testing::remotiveTable;
json::Json remotivePosting(const std::string& id, const Case& c) { return testing::remotivePosting(id, c.required); }
json::Json arbeitnowPosting(const std::string& id, const Case& c) {
  return testing::arbeitnowPosting(id, c.required, c.remote);
}
void checkOnBothBoards(const std::vector<Case>& cases) {
  auto remotive = remotiveTable();
  check(remotive, cases, remotivePosting);
  auto arbeitnow = arbeitnowTable();
  check(arbeitnow, cases, arbeitnowPosting);
}

// Places in seven countries, as the place picker saves them.
const SearchPlace kBerlin = picked("Berlin, Germany", 52.52437, 13.41053);
const SearchPlace kHamburg = picked("Hamburg, Germany", 53.55073, 9.99302);
const SearchPlace kMunich = picked("Munich, Bavaria, Germany", 48.13743, 11.57549);
const SearchPlace kFrankfurt = picked("Frankfurt am Main, Hesse, Germany", 50.11552, 8.68417);
const SearchPlace kNewYork = picked("New York, New York, United States", 40.71427, -74.00597);
const SearchPlace kSanFrancisco = picked("San Francisco, California, United States", 37.77493, -122.41942);
const SearchPlace kAustin = picked("Austin, Texas, United States", 30.26715, -97.74306);
const SearchPlace kLondon = picked("London, England, United Kingdom", 51.50853, -0.12574);
const SearchPlace kYork = picked("York, England, United Kingdom", 53.95763, -1.08271);
const SearchPlace kBengaluru = picked("Bengaluru, Karnataka, India", 12.97194, 77.59369);
const SearchPlace kParis = picked("Paris, Île-de-France, France", 48.85341, 2.3488);
const SearchPlace kToronto = picked("Toronto, Ontario, Canada", 43.70011, -79.4163);
const SearchPlace kSaoPaulo = picked("São Paulo, São Paulo, Brazil", -23.5475, -46.63611);

// On-site locations as boards write them: the place's city with a postal code, a qualifier,
// among others, or by a local or short name keeps the posting on both boards. Arbeitnow, which
// knows the posting is on site, drops it for places in other cities; both drop it where the
// location is read whole and names a country or state the place is not in; and a location
// with a word neither reads keeps it for everyone.
TEST(SeedPortalPlaces, AnOnSiteLocationIsKeptForTheCityItNamesInEveryForm) {
  ASSERT_TRUE(testing::requireBun());
  struct Row {
    std::string location;
    std::vector<SearchPlace> kept;          // by both boards
    std::vector<SearchPlace> droppedOnSite;  // by Arbeitnow, on site
    std::vector<SearchPlace> droppedByBoth;
  };
  const std::vector<Row> rows = {
      {"10115 Berlin", {kBerlin}, {kHamburg, kMunich, kParis}, {}},
      {"Hybrid in Berlin", {kBerlin}, {kHamburg}, {}},
      {"Berlin-Kreuzberg", {kBerlin}, {kHamburg}, {}},
      {"Hamburg or Berlin", {kBerlin, kHamburg}, {kMunich}, {}},
      {"Hamburg/Berlin", {kBerlin, kHamburg}, {kMunich}, {}},
      {"München, Hamburg und Berlin", {kBerlin, kHamburg, kMunich}, {kFrankfurt}, {}},
      {"80331 München", {kMunich}, {kBerlin}, {}},
      {"Greater Munich Area", {kMunich}, {kBerlin}, {}},
      {"Frankfurt a. M.", {kFrankfurt}, {kBerlin}, {}},
      {"Frankfurt (Main)", {kFrankfurt}, {kBerlin}, {}},
      {"60311 Frankfurt am Main", {kFrankfurt}, {kMunich}, {}},
      {"Frankfurt (Oder)", {}, {kFrankfurt}, {}},
      {"NYC", {kNewYork}, {kLondon, kAustin}, {}},
      {"New York City", {kNewYork}, {kYork}, {}},
      {"New York, NY", {kNewYork}, {}, {kYork, kBerlin}},
      {"SF", {kSanFrancisco}, {kNewYork}, {}},
      {"Greater London", {kLondon}, {kBerlin}, {}},
      {"City of London", {kLondon}, {kYork}, {}},
      {"London EC2A 4NE", {kLondon}, {kBerlin}, {}},
      {"London, UK", {kLondon}, {kYork}, {kBerlin, kNewYork}},
      {"Bangalore", {kBengaluru}, {kLondon}, {}},
      {"Toronto, ON", {kToronto}, {}, {kLondon, kNewYork}},
      {"São Paulo, SP", {kSaoPaulo}, {kBerlin}, {}},
      // The state's code is no country: Berlin is in Germany, not Belgium.
      {"Berlin, BE", {kBerlin}, {kHamburg}, {kParis, kLondon}},
      {"Paris, France", {kParis}, {}, {kBerlin, kToronto}},
      {"Austin, TX", {kAustin}, {kNewYork}, {kBerlin}},
      // Words that are no city: the location says more than one city.
      {"Deutschlandweit", {kBerlin, kMunich, kHamburg}, {}, {}},
      {"Home Office", {kBerlin, kToronto}, {}, {}},
      {"Multiple Locations", {kBerlin, kLondon}, {}, {}},
      {"Berlin, Hamburg und weitere Standorte", {kMunich, kFrankfurt}, {}, {}},
  };
  std::vector<Case> arbeitnow;
  std::vector<Case> remotive;
  for (const auto& row : rows) {
    for (const auto& place : row.kept) {
      arbeitnow.push_back({place, row.location, true, false});
      remotive.push_back({place, row.location, true});
    }
    for (const auto& place : row.droppedOnSite) arbeitnow.push_back({place, row.location, false, false});
    for (const auto& place : row.droppedByBoth) {
      arbeitnow.push_back({place, row.location, false, false});
      remotive.push_back({place, row.location, false});
    }
  }
  auto arbeitnowBoard = arbeitnowTable();
  check(arbeitnowBoard, arbeitnow, arbeitnowPosting);
  auto remotiveBoard = remotiveTable();
  check(remotiveBoard, remotive, remotivePosting);
}

// Requirements read whole still shut out the places they do not name, so keeping everything
// fails here; a requirement with a word the tools do not read (a negation they have no
// wording for) keeps the posting for every place it does not plainly shut out, on both
// boards. Time zones are read as windows: "<country> hours" as the country's offsets, and an
// offset with a fraction of an hour as written.
TEST(SeedPortalPlaces, ARequirementIsReadWholeOrKeepsThePosting) {
  ASSERT_TRUE(testing::requireBun());
  const std::vector<std::pair<SearchPlace, std::string>> places = {
      {kAustin, "US"}, {kLondon, "UK"},  {kBerlin, "DE"},   {kBengaluru, "IN"},
      {kParis, "FR"},  {kToronto, "CA"}, {kSaoPaulo, "BR"},
  };
  std::vector<Case> cases;
  // Plain requirements: kept exactly for the places listed.
  for (const auto& [text, open] : std::vector<std::pair<std::string, std::set<std::string>>>{
           {"US only", {"US"}},
           {"Must live in India", {"IN"}},
           {"UK or Ireland", {"UK"}},
           {"Must be based in Germany", {"DE"}},
           {"USA, Canada", {"US", "CA"}},
           {"Brazil (remote)", {"BR"}},
           {"EU citizens only", {"DE", "FR"}},
           {"Eligible to work in the UK", {"UK"}},
           {"US-based candidates only", {"US"}},
           {"Remote - Canada", {"CA"}},
           {"Lyon, France", {"FR"}},
           // A city named like its state, before another country's state, is the city there.
           {"Berlin, NH", {"US"}},
           {"Anywhere (US hours)", {"US", "CA", "BR"}},
           {"US business hours", {"US", "CA", "BR"}},
           {"UK hours", {"UK"}},
           {"UTC+5.5", {"IN"}},
           {"GMT+05:30", {"IN"}},
           {"UTC-3.5 to UTC-2", {"CA", "BR"}},
       }) {
    for (const auto& [place, area] : places) cases.push_back({place, text, open.contains(area)});
  }
  // Negating words the tools have no wording for: every place outside the named country keeps
  // the posting (for the named one, either reading is sound).
  for (const auto& [text, named] : std::vector<std::pair<std::string, std::string>>{
           {"Unavailable to applicants in Germany", "DE"},
           {"Germany residents are barred", "DE"},
           {"Applicants from the US will be declined", "US"},
           {"Closed to candidates in India", "IN"},
           {"Brazil prohibited", "BR"},
           {"Residents of Canada need not apply", "CA"},
           {"Never hiring in the UK", "UK"},
           {"Restricted for India", "IN"},
           {"France is off-limits", "FR"},
           {"Anywhere, Germany withheld", "DE"},
           {"US preferred", "US"},
           // Sentences: an exclusion that shuts out no place it reads leaves them unread.
           {"Residents of the US are ineligible to apply", "US"},
           {"UK residents are not eligible for this role", "UK"},
       }) {
    for (const auto& [place, area] : places) {
      if (area != named) cases.push_back({place, text, true});
    }
  }
  checkOnBothBoards(cases);
}

// Exclusion wordings, read as such by both tools for a place in the US, the UK, Germany and
// India: the place shut out loses the posting and no other does. A negation the tools do not
// read keeps the posting for every place, for the agent to judge.
TEST(SeedPortalPlaces, AnExclusionWordingIsNeverReadAsARequirement) {
  ASSERT_TRUE(testing::requireBun());
  const std::vector<std::pair<SearchPlace, std::string>> places = {
      {typed("Austin"), "US"}, {typed("London"), "UK"}, {typed("Berlin"), "EU"}, {typed("Bengaluru"), "IN"}};
  // Each names the US; the same wording is also read for the UK and for the EU.
  const std::vector<std::string> wordings = {
      "Outside the US", "Anywhere outside of the US", "Worldwide (non-US)", "Non-US", "Non US residents", "Global (ex-US)",
      "Not eligible in the US", "Not eligible for US residents", "Remote, not eligible in the US",
      "Not available in the US", "Not open to US candidates", "Not in the US", "Cannot hire in the US",
      "Can't hire in the US", "We do not hire in the US", "Not hiring in the US", "Unable to hire candidates from the US",
      "US excluded", "Excluded: US", "Ineligible: US", "US ineligible", "US residents are not eligible",
      // Read before.
      "Anywhere but the US", "Anywhere except US", "Not eligible: US", "US not eligible", "Remote, US not eligible",
      "Worldwide (no US)", "Remote but not US"};
  std::vector<Case> cases;
  for (const std::string& wording : wordings) {
    for (const std::string shut : {"US", "UK", "EU"}) {
      std::string text = wording;
      text.replace(text.find("US"), 2, shut);
      for (const auto& [place, area] : places) cases.push_back({place, text, area != shut});
    }
  }
  // Lists and mixed texts: what follows a comma is shut out only while it names countries.
  for (const auto& [text, shutOut] : std::vector<std::pair<std::string, std::set<std::string>>>{
           {"Not eligible: US, UK", {"US", "UK"}},
           {"Outside the US, UK and India", {"US", "UK", "IN"}},
           {"Outside IR35, UK only", {"US", "EU", "IN"}},
           {"No sponsorship, US, UK", {"EU", "IN"}},
           // A state shuts out part of its country only.
           {"Remote US, except New Jersey", {"UK", "EU", "IN"}},
           // Negations read by halves would shut out the people they let in.
           {"US preferred, not required", {}},
           {"UK only, but open to EU contractors", {}},
           {"Americas but no Brazil", {}},
           {"Not US", {}},
           // An exclusion that says more than which countries it shuts out is not read by halves.
           {"India preferred; outside India OK", {}},
           {"Europe; non-EU citizens need a visa", {}},
           {"Anywhere except countries under US sanctions", {}}}) {
    for (const auto& [place, area] : places) cases.push_back({place, text, !shutOut.contains(area)});
  }
  PlaceTable remotive("remotive-search", "KORVANI_REMOTIVE_BASE", [](const std::vector<json::Json>& jobs) {
    return json::Json{{"jobs", jobs}}.dump();
  });
  check(remotive, cases, [](const std::string& id, const Case& c) {
    return json::Json{{"id", id},
                      {"title", "Data Engineer"},
                      {"company_name", "Acme"},
                      {"url", "https://remotive.com/remote-jobs/" + id},
                      {"candidate_required_location", c.required}};
  });
  PlaceTable arbeitnow("arbeitnow-search", "KORVANI_ARBEITNOW_BASE", [](const std::vector<json::Json>& data) {
    return json::Json{{"data", data}, {"links", {{"next", nullptr}}}}.dump();
  });
  check(arbeitnow, cases, [](const std::string& id, const Case& c) {
    return json::Json{{"slug", id},
                      {"title", "Data Engineer"},
                      {"company_name", "Acme"},
                      {"url", "https://www.arbeitnow.com/jobs/" + id},
                      {"remote", true},
                      {"location", c.required}};
  });
}

// More places, as the place picker saves them.
const SearchPlace kLisbon = picked("Lisbon, Portugal", 38.71667, -9.13333);
const SearchPlace kMadrid = picked("Madrid, Spain", 40.4165, -3.70256);
const SearchPlace kStockholm = picked("Stockholm, Sweden", 59.32938, 18.06871);
const SearchPlace kNicosia = picked("Nicosia, Cyprus", 35.17531, 33.3642);
const SearchPlace kWarsaw = picked("Warsaw, Mazovia, Poland", 52.22977, 21.01178);
const SearchPlace kValletta = picked("Valletta, Malta", 35.89968, 14.5148);
const SearchPlace kSydney = picked("Sydney, New South Wales, Australia", -33.86785, 151.20732);

// Zone names that are also countries' codes, states and provinces written alone, the regions
// boards name and times of day, read by both tools for places in twelve countries: each text
// keeps the posting exactly for the places listed, so keeping everything fails as much as
// dropping does.
TEST(SeedPortalPlaces, ZonesStatesAndRegionsAreReadAsBoardsMeanThem) {
  ASSERT_TRUE(testing::requireBun());
  const std::vector<std::pair<SearchPlace, std::string>> places = {
      {kAustin, "US"},    {typed("United States"), "US"}, {kToronto, "CA"}, {kLondon, "UK"},
      {kBerlin, "DE"},    {kLisbon, "PT"},                {kMadrid, "ES"},  {kStockholm, "SE"},
      {kNicosia, "CY"},   {kWarsaw, "PL"},                {kValletta, "MT"}, {kBengaluru, "IN"},
      {kSydney, "AU"},
  };
  const std::set<std::string> everyone = {"US", "CA", "UK", "DE", "PT", "ES", "SE", "CY", "PL", "MT", "IN", "AU"};
  std::vector<Case> cases;
  for (const auto& [text, open] : std::vector<std::pair<std::string, std::set<std::string>>>{
           // ET, PT and MT are zones where the words around them ask for one, countries in a
           // list of countries, and either alone.
           {"Pacific Time (PT)", {"US", "CA"}},
           {"Eastern Time (ET)", {"US", "CA"}},
           {"Mountain Time (MT)", {"US", "CA"}},
           {"PT +/- 2 hours", {"US", "CA"}},
           {"ET +/- 3", {"US", "CA"}},
           {"Must overlap with ET", {"US", "CA"}},
           {"ET/PT time zones", {"US", "CA"}},
           {"CT", {"US", "CA"}},
           {"ES, PT, IT", {"ES", "PT"}},
           {"PT", {"US", "CA", "PT"}},
           {"MT or PT", {"US", "CA", "PT", "MT"}},
           // Times of day are no countries, and a spread is read as written.
           {"9 AM - 5 PM Eastern", everyone},
           {"US, 9 AM - 5 PM Eastern", {"US"}},
           {"UTC+4 \u00b1 1.5 hours", {"IN", "CY"}},
           // Region tables as boards mean them.
           {"Western Europe", {"UK", "DE", "PT", "ES", "SE", "MT"}},
           {"Europe", {"UK", "DE", "PT", "ES", "SE", "CY", "PL", "MT"}},
           {"European Union countries", {"DE", "PT", "ES", "SE", "CY", "PL", "MT"}},
           {"NAM", {"US", "CA"}},
           // A state or province alone, by name or code, is its country.
           {"Texas", {"US"}},
           {"TX", {"US"}},
           {"NY/NJ", {"US"}},
           {"Ontario", {"CA"}},
           {"BC", {"CA"}},
           {"New South Wales", {"AU"}},
           {"NSW", {"AU"}},
           {"Karnataka", {"IN"}},
           {"Bavaria", {"DE"}},
           {"Pan India", {"IN"}},
           {"Anywhere in India", {"IN"}},
           {"US only", {"US"}},
       }) {
    for (const auto& [place, area] : places) cases.push_back({place, text, open.contains(area)});
  }
  checkOnBothBoards(cases);
}

// Places in the states and provinces exceptions name, and in the zones and regions codes with
// a second meaning stand for, as the place picker saves them.
const SearchPlace kDenver = picked("Denver, Colorado, United States", 39.73915, -104.9847);
const SearchPlace kLosAngeles = picked("Los Angeles, California, United States", 34.05223, -118.24368);
const SearchPlace kNewark = picked("Newark, New Jersey, United States", 40.73566, -74.17237);
const SearchPlace kMontreal = picked("Montreal, Quebec, Canada", 45.50884, -73.58781);
const SearchPlace kMelbourne = picked("Melbourne, Victoria, Australia", -37.814, 144.96332);
const SearchPlace kPerth = picked("Perth, Western Australia, Australia", -31.95224, 115.8614);
const SearchPlace kCapeTown = picked("Cape Town, Western Cape, South Africa", -33.92584, 18.42322);
const SearchPlace kRiyadh = picked("Riyadh, Riyadh Region, Saudi Arabia", 24.68773, 46.72185);
const SearchPlace kBuenosAires = picked("Buenos Aires, Buenos Aires F.D., Argentina", -34.61315, -58.37723);
const SearchPlace kNairobi = picked("Nairobi, Nairobi Area, Kenya", -1.28333, 36.81667);
const SearchPlace kDubai = picked("Dubai, Dubai, United Arab Emirates", 25.07725, 55.30927);
const SearchPlace kShanghai = picked("Shanghai, Shanghai, China", 31.22222, 121.45806);
const SearchPlace kKualaLumpur = picked("Kuala Lumpur, Kuala Lumpur, Malaysia", 3.1412, 101.68653);
const SearchPlace kDhaka = picked("Dhaka, Dhaka Division, Bangladesh", 23.7104, 90.40744);
const SearchPlace kMaastricht = picked("Maastricht, Limburg, Netherlands", 50.84833, 5.68889);
const SearchPlace kHasselt = picked("Hasselt, Flanders, Belgium", 50.93106, 5.33781);

// A requirement's text, the places it must be kept for and those it must be dropped for.
struct Requirement {
  std::string text;
  std::vector<SearchPlace> kept;
  std::vector<SearchPlace> dropped;
};

void checkRequirementsOnBothBoards(const std::vector<Requirement>& rows) {
  std::vector<Case> cases;
  for (const auto& row : rows) {
    for (const auto& place : row.kept) cases.push_back({place, row.text, true});
    for (const auto& place : row.dropped) cases.push_back({place, row.text, false});
  }
  checkOnBothBoards(cases);
}

// A state, province or territory an exception names shuts out that state only, by code as by
// name; a code that is also a country's ("CA") or another state's ("WA") shuts out no one by
// itself. What the requirement does not include stays shut out.
TEST(SeedPortalPlaces, AStateInAnExceptionShutsOutThatStateOnly) {
  ASSERT_TRUE(testing::requireBun());
  checkRequirementsOnBothBoards({
      {"US (except CA, NY)", {kAustin, kDenver, kNewark, kLosAngeles}, {kNewYork, kToronto, kBerlin}},
      {"United States, except NJ", {kAustin, kDenver, kNewYork}, {kNewark, kToronto}},
      {"US, excluding CA, NY, WA", {kAustin, kDenver, kNewark, kLosAngeles}, {kNewYork, kBerlin}},
      {"Remote - US; not available in CA or NY", {kAustin, kDenver}, {kNewYork, kLondon}},
      {"US (except California, New York)", {kAustin, kDenver}, {kLosAngeles, kNewYork, kToronto}},
      {"Canada (except QC)", {kToronto}, {kMontreal, kAustin}},
      {"Canada, excluding Quebec", {kToronto}, {kMontreal}},
      {"Australia (excluding WA)", {kMelbourne, kPerth}, {kAustin}},
      {"Australia (excluding Western Australia)", {kMelbourne}, {kPerth}},
  });
}

// A code boards write with two meanings stands for both: "NA" is North America or Namibia,
// "SA" South America, South Africa, Saudi Arabia or South Australia, and a country's code that
// is also a US state's (CA, IN, DE) is either; so do the zone names CST, MST and BST and the
// provinces two countries name alike. A place neither meaning holds is still dropped, and so
// are the plain requirements.
TEST(SeedPortalPlaces, ACodeWithASecondMeaningNeverDecidesADropByItself) {
  ASSERT_TRUE(testing::requireBun());
  checkRequirementsOnBothBoards({
      {"NA", {kAustin, kToronto, kDenver}, {kBerlin, kLondon, kCapeTown}},
      {"Remote - NA", {kAustin, kToronto}, {kBerlin}},
      {"NA timezones", {kAustin, kToronto}, {kBengaluru, kMelbourne}},
      {"EU/NA", {kAustin, kToronto, kBerlin}, {kBengaluru, kMelbourne}},
      {"NA, LATAM", {kAustin, kToronto, kSaoPaulo}, {kBerlin}},
      {"SA", {kCapeTown, kSaoPaulo, kRiyadh}, {kBerlin, kAustin}},
      {"Remote - SA", {kCapeTown, kSaoPaulo, kRiyadh}, {kLondon}},
      {"CA", {kToronto, kLosAngeles}, {kBerlin}},
      {"IN", {kBengaluru, kAustin}, {kBerlin}},
      {"DE", {kBerlin, kAustin}, {kLondon}},
      {"CST", {kAustin, kShanghai}, {kBerlin}},
      {"MST", {kDenver, kKualaLumpur}, {kLondon}},
      {"BST", {kLondon, kDhaka}, {kAustin}},
      {"Limburg", {kMaastricht, kHasselt}, {kBerlin}},
      {"USA only", {kAustin}, {kBerlin}},
      {"UK only", {kLondon}, {kAustin}},
      // After a city a code says where the city lies: a country or state, never a continent.
      {"Brazil", {kSaoPaulo}, {typed("Cape Town, SA")}},
      {"South Africa", {typed("Cape Town, SA")}, {kBerlin}},
  });
}

// A range or spread of zones is read as the range it writes, however it is written: "+N/-N",
// "±N" in brackets, an end without a zone's name taking the other end's zone, brackets and
// "GMT 0" around ends. A zone other than UTC and GMT with an offset ("CET+3") reaches from the
// zone to the offset, and a number the zone wordings do not take ("4 hours overlap") is a word
// the tools do not read. Places from UTC-3 to UTC+5:30, each kept or dropped.
TEST(SeedPortalPlaces, AZoneRangeOrSpreadIsReadAsTheRangeItWrites) {
  ASSERT_TRUE(testing::requireBun());
  const std::vector<std::pair<SearchPlace, double>> places = {
      {kBuenosAires, -3}, {kLondon, 0}, {kBerlin, 1}, {kCapeTown, 2}, {kNairobi, 3},
      {kDubai, 4},        {kBengaluru, 5.5}, {kNewYork, -5},
  };
  std::vector<Case> cases;
  for (const auto& [text, from, to] : std::vector<std::tuple<std::string, double, double>>{
           {"CET +2/-2 hours", -1, 3},
           {"CET +3/-3", -2, 4},
           {"UTC-1 to +3", -1, 3},
           {"UTC+0 to +2", 0, 2},
           {"UTC+0/+2", 0, 2},
           {"(GMT-2) to (GMT+3)", -2, 3},
           {"GMT 0 to GMT+3", 0, 3},
           {"CET (+/- 3 hours)", -2, 4},
           {"Remote (UTC -1 to UTC +3)", -1, 3},
           {"CET+3", 1, 4},
           {"between UTC+1 and UTC+3", 1, 3},
       }) {
    // An hour later counts too: the place's summer time.
    for (const auto& [place, offset] : places) cases.push_back({place, text, from <= offset + 1 && offset <= to});
  }
  for (const auto& [place, offset] : places) cases.push_back({place, "4 hours overlap with CET", true});
  checkOnBothBoards(cases);
}

// With a radius, an on-site posting is dropped only where it is plainly outside it: a city the
// tools know that lies farther than the radius and a margin, or a country that neither is nor
// borders the place's and lies that far away. Towns across a border, which the tools cannot
// place or know to lie near, and a neighbouring country named alone are left to the commute
// rule of the scoring.
TEST(SeedPortalPlaces, ARadiusCrossesBorders) {
  ASSERT_TRUE(testing::requireBun());
  const auto basel = within(picked("Basel, Basel-City, Switzerland", 47.55839, 7.57327), 30);
  const auto salzburg = within(picked("Salzburg, Salzburg, Austria", 47.79941, 13.04399), 40);
  const auto luxembourg = picked("Luxembourg, Luxembourg, Luxembourg", 49.61167, 6.13);
  const auto aachen = within(picked("Aachen, North Rhine-Westphalia, Germany", 50.77664, 6.08342), 40);
  const auto copenhagen = within(picked("Copenhagen, Capital Region, Denmark", 55.67594, 12.56553), 30);
  const auto strasbourg = within(picked("Strasbourg, Grand Est, France", 48.58392, 7.74553), 20);
  struct Row {
    SearchPlace place;
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
  };
  const std::vector<Row> rows = {
      {basel,
       {"Lörrach, Baden-Württemberg", "Weil am Rhein, Germany", "Lörrach", "79539 Lörrach", "Weil am Rhein",
        "Saint-Louis, France", "Germany", "France"},
       {"Paris, France", "Berlin", "USA", "Austin, TX"}},
      {salzburg, {"83395 Freilassing, Bayern", "Freilassing", "Bad Reichenhall, Germany"}, {"Wien", "München", "Spain"}},
      {within(luxembourg, 50), {"Trier", "54290 Trier", "Metz", "Arlon, Belgium", "Saarbrücken"},
       {"Brussels", "Paris", "Heerlen, Netherlands"}},
      {within(luxembourg, 200), {"Heerlen, Netherlands", "Maastricht", "Brussels"}, {"Amsterdam", "Hamburg"}},
      {aachen, {"Maastricht", "Heerlen", "Liège", "Eupen, Belgium", "Netherlands"}, {"Brussels", "Amsterdam"}},
      {within(kBerlin, 30), {"Potsdam", "Słubice, Poland", "Poland"}, {"Paris, France", "Paris", "Hamburg", "Wien"}},
      {copenhagen, {"Malmö", "Lund, Sweden", "Helsingborg, Skåne"}, {"Oslo", "Stockholm", "Norway"}},
      {strasbourg, {"Kehl", "77694 Kehl, Baden-Württemberg", "Offenburg, Germany"}, {"Stuttgart", "Lyon", "Zürich"}},
  };
  std::vector<Case> cases;
  for (const auto& row : rows) {
    for (const auto& location : row.kept) cases.push_back({row.place, location, true, false});
    for (const auto& location : row.dropped) cases.push_back({row.place, location, false, false});
  }
  auto arbeitnow = arbeitnowTable();
  check(arbeitnow, cases, arbeitnowPosting);
}

// On site, a place the tools cannot place keeps the posting for the agent and the commute
// rule to judge: a town their table does not hold, the towns of an area sent bare, a town of the
// place's country within a radius, umlauts written out, a city without its qualifier, a state
// or district of the place's. A posting is dropped only where it is plainly elsewhere: in
// another country, or, with no radius, in another state or city the tools know, and with one
// in a city of theirs far outside it.
TEST(SeedPortalPlaces, OnSiteAPlaceTheToolsCannotPlaceIsKept) {
  ASSERT_TRUE(testing::requireBun());
  struct Row {
    SearchPlace place;
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
  };
  const std::vector<Row> rows = {
      {typed("Bavaria"),
       {"Erlangen", "91052 Erlangen", "Landshut", "Rosenheim", "Fürth", "Bamberg", "Passau", "Kempten (Allgäu)",
        "Garching bei München", "Unterföhring", "Herzogenaurach", "Ingolstadt", "Bayern", "München"},
       {"Hamburg", "Frankfurt am Main, Hessen", "Wien", "Paris"}},
      {typed("Texas"),
       {"Plano", "Round Rock, TX", "Houston", "Dallas, Texas", "Frisco", "The Woodlands, TX", "Sugar Land",
        "Irving, TX", "College Station", "San Antonio", "Austin", "El Paso"},
       {"New York, NY", "Berlin", "Toronto, ON"}},
      {within(kBerlin, 50), {"Potsdam", "Teltow", "14513 Teltow", "Teltow, Brandenburg", "Brandenburg"},
       {"Paris, France", "Wien", "Toronto, ON", "Hamburg"}},
      {kBerlin, {"Teltow", "Kleinmachnow"}, {"Hamburg", "Teltow, Brandenburg", "Bavaria", "Duesseldorf"}},
      {kNewYork, {"NY", "NY/NJ", "Manhattan", "Brooklyn, NY", "New York City"},
       {"Jersey City, NJ", "Boston, MA", "TX", "London"}},
      {kAustin, {"TX", "Texas", "Round Rock, TX"}, {"NY", "Dallas, TX", "California"}},
      // Towns that bear a city's name are other towns, but one "bei" a city lies near it.
      {kMunich, {"Neu-Ulm", "Garching bei München"}, {"Ulm", "Augsburg", "Bernau bei Berlin"}},
      {kMadrid, {"Santiago de Compostela", "Getafe"}, {"Barcelona", "Santiago, Chile"}},
      {kWarsaw, {"Piaseczno"}, {"Lodz", "Łódź", "Krakau"}},
      {kBengaluru, {"Karnataka", "Pan India", "Anywhere in India", "Bangalore, Karnataka", "Whitefield, Bengaluru"},
       {"Maharashtra", "Mumbai", "Hyderabad, Telangana", "USA"}},
      {picked("Düsseldorf, North Rhine-Westphalia, Germany", 51.22172, 6.77616), {"Duesseldorf", "40210 Duesseldorf"},
       {"Koeln", "Muenchen"}},
      {picked("Lübeck, Schleswig-Holstein, Germany", 53.86893, 10.68729), {"23552 Luebeck"}, {"Hamburg"}},
      {picked("Würzburg, Bavaria, Germany", 49.79391, 9.95121), {"Wuerzburg"}, {"Nuernberg"}},
      {picked("Ludwigshafen am Rhein, Rheinland-Pfalz, Germany", 49.48121, 8.44641),
       {"67059 Ludwigshafen", "Ludwigshafen am Rhein"}, {"Mannheim"}},
      {picked("Halle (Saale), Saxony-Anhalt, Germany", 51.48158, 11.97947), {"06108 Halle", "Halle (Saale)"},
       {"Leipzig"}},
      {picked("Marburg an der Lahn, Hesse, Germany", 50.80904, 8.77069), {"Marburg", "35037 Marburg"}, {"Frankfurt"}},
      {picked("Bad Homburg vor der Höhe, Hesse, Germany", 50.22683, 8.61816), {"Bad Homburg", "61348 Bad Homburg"},
       {"Frankfurt am Main"}},
      {picked("Frankfurt (Oder), Brandenburg, Germany", 52.34714, 14.55062), {"Frankfurt (Oder)"},
       {"Frankfurt", "Frankfurt am Main"}},
  };
  std::vector<Case> cases;
  for (const auto& row : rows) {
    for (const auto& location : row.kept) cases.push_back({row.place, location, true, false});
    for (const auto& location : row.dropped) cases.push_back({row.place, location, false, false});
  }
  auto arbeitnow = arbeitnowTable();
  check(arbeitnow, cases, arbeitnowPosting);
}

}  // namespace
}  // namespace korvani
