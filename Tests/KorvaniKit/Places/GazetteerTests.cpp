#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "KorvaniKit/Places/Gazetteer.h"
#include "KorvaniKit/Places/NameFolding.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using testing::TemporaryFolder;

// A small world without other names: cities that share names inside and across countries,
// accents, letters that carry their accent inside, and a name that holds another one as a
// later word.
constexpr const char* plainTable =
    "# test gazetteer\n"
    "Berlin\tState of Berlin\t\tDE\tGermany\t52.52437\t13.41053\t3426354\n"
    "Berlin\tNew Hampshire\tNH\tUS\tUnited States\t44.46867\t-71.18508\t9367\n"
    "Berlin\tWisconsin\tWI\tUS\tUnited States\t43.96804\t-88.94345\t5420\n"
    "Bernau bei Berlin\tBrandenburg\t\tDE\tGermany\t52.67982\t13.58708\t34966\n"
    "\n"
    "Zürich\tZurich\tZH\tCH\tSwitzerland\t47.36667\t8.55\t341730\n"
    "Austin\tTexas\tTX\tUS\tUnited States\t30.26715\t-97.74306\t931830\n"
    "Austin\tMinnesota\tMN\tUS\tUnited States\t43.66663\t-92.97464\t24563\n"
    "New York City\tNew York\tNY\tUS\tUnited States\t40.71427\t-74.00597\t8175133\n"
    "Łódź\tŁódź Voivodeship\t\tPL\tPoland\t51.75\t19.46667\t768755\n"
    "Paris\tÎle-de-France\t\tFR\tFrance\t48.85341\t2.3488\t2138551\n"
    "Paris\tTexas\tTX\tUS\tUnited States\t33.66094\t-95.55551\t24782\n"
    "Paris\tTennessee\tTN\tUS\tUnited States\t36.302\t-88.32671\t10156\n"
    "Leeds\tEngland\tENG\tGB\tUnited Kingdom\t53.79648\t-1.54785\t455123\n";

Gazetteer plainGazetteer() {
  std::istringstream input(plainTable);
  return Gazetteer::read(input, "plain.tsv");
}

// Real rows of the table with all their other names (Tests/Fixtures/cities-sample.tsv).
const Gazetteer& sampleGazetteer() {
  static const Gazetteer gazetteer =
      Gazetteer::load(std::filesystem::path(KORVANI_SOURCE_DIR) / "Tests" / "Fixtures" / "cities-sample.tsv");
  return gazetteer;
}

// The rows a query gives, as the place sheet shows them.
std::vector<std::string> titles(const Gazetteer& gazetteer, std::string_view query) {
  std::vector<std::string> result;
  for (const Gazetteer::Match& match : gazetteer.search(query)) result.push_back(gazetteer.title(match, query));
  return result;
}

// The address of the one city a bare name means, "" when it means no one city.
std::string meantAddress(const Gazetteer& gazetteer, std::string_view name) {
  const auto city = gazetteer.meant(name);
  return city ? gazetteer.address(*city) : "";
}

struct Meaning {
  std::string name;
  std::string city;  // empty: no one city
};

TEST(GazetteerTest, EqualNamesComeFirstThenBiggerCitiesAndTrailingWordsNarrow) {
  const Gazetteer gazetteer = plainGazetteer();
  ASSERT_EQ(gazetteer.size(), 13u);
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // Equal names first, even a small one, then the name as a later word of a longer one.
      {"berlin",
       {"Berlin, Germany", "Berlin, New Hampshire, United States", "Berlin, Wisconsin, United States",
        "Bernau bei Berlin, Brandenburg, Germany"}},
      // All four only begin with it: bigger cities first.
      {"ber",
       {"Berlin, Germany", "Bernau bei Berlin, Brandenburg, Germany", "Berlin, New Hampshire, United States",
        "Berlin, Wisconsin, United States"}},
      {"zurich", {"Zürich, Switzerland"}},
      {"  ZÜRICH ", {"Zürich, Switzerland"}},
      {"lodz", {"Łódź, Poland"}},
      {"york", {"New York City, New York, United States"}},
      {"new york", {"New York City, New York, United States"}},
      // Trailing words and text after a comma narrow by region, region code or country.
      {"austin tx", {"Austin, Texas, United States"}},
      {"Austin, Minnesota", {"Austin, Minnesota, United States"}},
      {"paris france", {"Paris, Île-de-France, France"}},
      {"Paris, USA", {"Paris, Texas, United States", "Paris, Tennessee, United States"}},
      {"paris, tenn", {"Paris, Tennessee, United States"}},
      {"leeds uk", {"Leeds, England, United Kingdom"}},
      {"st-louis", {}},
      {"xyz", {}},
      {"", {}},
      {" , ", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(titles(gazetteer, c.query), c.expected) << "query: " << c.query;
  }
}

// Among cities that go by the typed name, the one whose own name it is comes first unless the
// other is many times bigger, and a capital or the seat of a region counts a little more than
// its size: a bigger city that once had the name never stands in for the city of that name,
// while a common foreign name of a big city still finds it.
TEST(GazetteerTest, ACitysOwnNameAndItsKindWeighBesideItsSize) {
  std::istringstream input(
      "Bordeaux\tNouvelle-Aquitaine\t\tFR\tFrance\t44.84044\t-0.5805\t260958\tPorto,Burdigala\tseat\n"
      "Porto\tPorto\t\tPT\tPortugal\t41.14961\t-8.61099\t249633\tOporto\tseat\n"
      "João Pessoa\tParaíba\t\tBR\tBrazil\t-7.115\t-34.86306\t817511\tFredericia,Joao Pessoa\tseat\n"
      "Fredericia\tSouth Denmark\t\tDK\tDenmark\t55.56568\t9.75257\t40886\t\t\n"
      "Springfield\tMissouri\tMO\tUS\tUnited States\t37.21533\t-93.29824\t169176\t\t\n"
      "Springfield\tIllinois\tIL\tUS\tUnited States\t39.80172\t-89.64371\t116565\t\tseat\n"
      "Springfield\tMassachusetts\tMA\tUS\tUnited States\t42.10148\t-72.58981\t155929\n"
      "Springfield Gardens\tNew York\tNY\tUS\tUnited States\t40.66312\t-73.76221\t9000000\n"
      "Köln\tNorth Rhine-Westphalia\t\tDE\tGermany\t50.93333\t6.95\t963395\tCologne,Koeln\t\n"
      "Cologne\tLombardy\t\tIT\tItaly\t45.58\t9.94\t7032\n"
      "Saint Petersburg\tSt.-Petersburg\t\tRU\tRussia\t59.93863\t30.31413\t5351935\tSt. Petersburg\tseat\n"
      "St. Petersburg\tFlorida\tFL\tUS\tUnited States\t27.77086\t-82.67927\t257083\n"
      "Frankfurt am Main\tHesse\t\tDE\tGermany\t50.11552\t8.68417\t650000\tFrankfurt\n"
      "Frankfort\tKentucky\tKY\tUS\tUnited States\t38.20091\t-84.87328\t27830\tFrankfurt\tseat\n"
      "Kingston\tKingston\t\tJM\tJamaica\t17.99702\t-76.79358\t937700\t\tcapital\n");
  const Gazetteer gazetteer = Gazetteer::read(input, "ranks.tsv");
  EXPECT_EQ(gazetteer.kind(1), Gazetteer::Kind::seat);
  EXPECT_EQ(gazetteer.kind(3), Gazetteer::Kind::other);
  EXPECT_EQ(gazetteer.kind(14), Gazetteer::Kind::capital);
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"Porto", {"Porto, Portugal", "Bordeaux (Porto), Nouvelle-Aquitaine, France"}},
           {"Fredericia", {"Fredericia, South Denmark, Denmark", "João Pessoa (Fredericia), Paraíba, Brazil"}},
           {"springfield",
            {"Springfield, Illinois, United States", "Springfield, Missouri, United States",
             "Springfield, Massachusetts, United States", "Springfield Gardens, New York, United States"}},
           {"Cologne", {"Köln (Cologne), North Rhine-Westphalia, Germany", "Cologne, Lombardy, Italy"}},
           {"St. Petersburg",
            {"Saint Petersburg (St. Petersburg), Russia", "St. Petersburg, Florida, United States"}},
           {"Frankfurt",
            {"Frankfurt am Main (Frankfurt), Hesse, Germany", "Frankfort (Frankfurt), Kentucky, United States"}},
           // Only equal names are weighed; cities the text merely begins go by size.
           {"Spring",
            {"Springfield Gardens, New York, United States", "Springfield, Missouri, United States",
             "Springfield, Massachusetts, United States", "Springfield, Illinois, United States"}},
           {"Springfield, MA", {"Springfield, Massachusetts, United States"}},
       }) {
    EXPECT_EQ(titles(gazetteer, c.query), c.expected) << "query: " << c.query;
  }
}

// A city's English name counts as its own: "Geneva" is Genève before the town in Illinois of
// that very name, while a name a city merely went by stays below a city's own ("Porto"). Rows
// that would read alike are one row, and a bare name says its city only when one city of it
// clearly outweighs those of other countries.
TEST(GazetteerTest, AnEnglishNameCountsAsTheCitysOwnAndRowsReadingAlikeAreOne) {
  std::istringstream input(
      "Genève\tGeneva\tGE\tCH\tSwitzerland\t46.20222\t6.14569\t183981\tGeneva,Genf,Ginevra\tseat\tGeneva\n"
      "Geneva\tIllinois\tIL\tUS\tUnited States\t41.88753\t-88.30535\t21806\t\t\t\n"
      "Geneva\tOhio\tOH\tUS\tUnited States\t39.66201\t-82.43349\t6447\t\t\t\n"
      "Geneva\tOhio\tOH\tUS\tUnited States\t41.80505\t-80.94815\t6051\t\t\t\n"
      "Padova\tVeneto\t\tIT\tItaly\t45.40797\t11.88586\t203725\tPadua,Patavium\t\tPadua\n"
      "Padua\tTolima\t\tCO\tColombia\t5.13429\t-75.14001\t19311\t\t\t\n"
      "Bordeaux\tNouvelle-Aquitaine\t\tFR\tFrance\t44.84044\t-0.5805\t260958\tPorto,Burdigala\tseat\t\n"
      "Porto\tPorto\t\tPT\tPortugal\t41.14961\t-8.61099\t249633\tOporto\tseat\tPorto\n"
      "Valencia\tValencia\t\tES\tSpain\t39.47391\t-0.37966\t814208\tValència\tseat\tValencia\n"
      "Valencia\tCarabobo\t\tVE\tVenezuela\t10.16202\t-68.00765\t1385223\t\tseat\t\n"
      "Valencia\tCentral Visayas\t\tPH\tPhilippines\t9.2806\t123.2396\t31477\t\t\t\n"
      "Valencia\tCentral Visayas\t\tPH\tPhilippines\t10.0197\t124.1939\t22700\t\t\t\n"
      "Valencia\tCentral Visayas\t\tPH\tPhilippines\t9.6064\t123.1253\t9000\t\t\t\n"
      "Portland\tOregon\tOR\tUS\tUnited States\t45.52345\t-122.67621\t652503\t\t\t\n"
      "Portland\tMaine\tME\tUS\tUnited States\t43.66147\t-70.25533\t66881\t\t\t\n"
      "Biel/Bienne\tBern\tBE\tCH\tSwitzerland\t47.13713\t7.24608\t48614\tBiel,Bienne\t\t\n"
      "Biel\tAragon\t\tES\tSpain\t42.38749\t-0.93555\t172\t\t\t\n");
  const Gazetteer gazetteer = Gazetteer::read(input, "english.tsv");
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"Geneva",
            {"Genève (Geneva), Switzerland", "Geneva, Illinois, United States", "Geneva, Ohio, United States"}},
           {"Padua", {"Padova (Padua), Veneto, Italy", "Padua, Tolima, Colombia"}},
           {"Porto", {"Porto, Portugal", "Bordeaux (Porto), Nouvelle-Aquitaine, France"}},
           {"Valencia",
            {"Valencia, Carabobo, Venezuela", "Valencia, Spain", "Valencia, Central Visayas, Philippines"}},
       }) {
    EXPECT_EQ(titles(gazetteer, c.query), c.expected) << "query: " << c.query;
  }
  const auto first = gazetteer.search("Geneva").front();
  EXPECT_TRUE(first.own) << "the English name is the city's own";
  EXPECT_FALSE(gazetteer.search("Porto").at(1).own) << "a name Bordeaux once had is not its own";
  EXPECT_EQ(gazetteer.search("Valencia", 2).size(), 2u) << "the limit counts rows, not places";

  const auto meant = [&](std::string_view name) { return meantAddress(gazetteer, name); };
  for (const Meaning& m : std::vector<Meaning>{
           {"Geneva", "Genève, Switzerland"},
           {"Padua", "Padova, Veneto, Italy"},
           // Bordeaux went by Porto once; the city of that name decides alone.
           {"Porto", "Porto, Portugal"},
           // A city in Spain and a bigger one in Venezuela: neither is clearly meant.
           {"Valencia", ""},
           {"Valencia, Spain", "Valencia, Spain"},
           // Cities of one country: the biggest.
           {"Portland", "Portland, Oregon, United States"},
           {"Portland, ME", "Portland, Maine, United States"},
           // Biel/Bienne only goes by Biel, while a village in Spain has that very name.
           {"Biel", ""},
           {"Atlantis", ""},
           {"Gen", ""},
       }) {
    EXPECT_EQ(meant(m.name), m.city) << "name: " << m.name;
  }
}

// A name typed alone may mean a region, a county or a country as well as a town: the town
// decides only when it is big and outweighs every area of that name in another country (a
// region ten times, a county in people).
TEST(GazetteerTest, ANameAloneThatAnAreaElsewhereMayMeanDecidesNothing) {
  std::istringstream input(
      "England\tArkansas\tAR\tUS\tUnited States\t34.54426\t-91.96903\t2765\n"
      "Ontario\tCalifornia\tCA\tUS\tUnited States\t34.06334\t-117.65089\t171214\n"
      "Colorado\tParaná\t\tBR\tBrazil\t-22.8375\t-51.9725\t20449\n"
      "Kent\tWashington\tWA\tUS\tUnited States\t47.38093\t-122.23484\t126952\n"
      "Liverpool\tEngland\tENG\tGB\tUnited Kingdom\t53.41058\t-2.97794\t864122\n"
      "Liverpool\tNew South Wales\t\tAU\tAustralia\t-33.91938\t150.92588\t27545\n"
      "Holland\tMichigan\tMI\tUS\tUnited States\t42.78752\t-86.10893\t33742\n"
      "Québec\tQuebec\tQC\tCA\tCanada\t46.81228\t-71.21454\t531902\tQuebec\tseat\tQuebec\n"
      "Biel/Bienne\tBern\tBE\tCH\tSwitzerland\t47.13713\t7.24608\t48614\tBiel,Bienne\t\t\n"
      "Vienna\tVienna\t\tAT\tAustria\t48.20849\t16.37208\t1691468\tWien,Bienne\tcapital\t\n"
      "Frankfurt am Main\tHesse\t\tDE\tGermany\t50.11552\t8.68417\t650000\tFrankfurt\t\t\n"
      "Frankfort\tKentucky\tKY\tUS\tUnited States\t38.20091\t-84.87328\t27830\tFrankfurt\tseat\t\n"
      "Tabasco\tZacatecas\t\tMX\tMexico\t21.86286\t-102.91105\t7317\n"
      "Santiago\tSantiago Metropolitan\t\tCL\tChile\t-33.45694\t-70.64827\t4837295\n"
      "@\tEngland\tGB\t61397821\tregion\n"
      "@\tTabasco\tMX\t1461512\tregion\n"
      "@\tSantiago\tDO\t1301224\tregion\n"
      "@\tOntario\tCA\t14427452\tregion\n"
      "@\tQuebec\tCA\t8200000\tregion\n"
      "@\tColorado\tUS\t5800000\tregion\n"
      "@\tKent\tGB\t1621233\tcounty\n"
      "@\tLiverpool\tAU\t175468\tcounty\n"
      "@\tHolland\tNL\t16929330\tcountry\n");
  const Gazetteer gazetteer = Gazetteer::read(input, "areas.tsv");
  EXPECT_EQ(gazetteer.size(), 14u) << "areas are no cities";
  const auto meant = [&](std::string_view name) { return meantAddress(gazetteer, name); };
  for (const Meaning& m : std::vector<Meaning>{
           // A nation, a state, a province elsewhere, and a village or town named after it.
           {"England", ""},
           {"Colorado", ""},
           {"Ontario", ""},
           {"Holland", ""},
           // A county elsewhere with more people than the town.
           {"Kent", ""},
           // A town too small to decide a name alone: a state of its own country bears it.
           {"Tabasco", ""},
           // A capital bigger than a province of that name elsewhere, but not ten times.
           {"Santiago", ""},
           // The city has more people than the district of that name elsewhere.
           {"Liverpool", "Liverpool, England, United Kingdom"},
           // A province of the city's own country is no other meaning.
           {"Quebec", "Québec, Canada"},
           // Narrowed by what follows the name, the place is what the user chose.
           {"England, AR", "England, Arkansas, United States"},
           {"Kent, WA", "Kent, Washington, United States"},
           // Half of Biel/Bienne's own name, which Vienna merely went by.
           {"Bienne", ""},
           {"Vienna", "Vienna, Austria"},
           // A name only cities that went by it share: the far biggest.
           {"Frankfurt", "Frankfurt am Main, Hesse, Germany"},
       }) {
    EXPECT_EQ(meant(m.name), m.city) << "name: " << m.name;
  }
}

// A name typed alone that an area outweighs means that area, as meant weighs them: a nation,
// a state, a province or a county elsewhere, a country of the table (its people are all its
// cities'), or an area no city shares its name with. It is named as the table writes it, and
// never where meant names a city.
TEST(GazetteerTest, ANameAnAreaOutweighsMeansThatArea) {
  std::istringstream input(
      "England\tArkansas\tAR\tUS\tUnited States\t34.54426\t-91.96903\t2765\n"
      "Texas\tHidalgo\t\tMX\tMexico\t20.36\t-98.83\t993\n"
      "Kent\tWashington\tWA\tUS\tUnited States\t47.38093\t-122.23484\t126952\n"
      "Liverpool\tEngland\tENG\tGB\tUnited Kingdom\t53.41058\t-2.97794\t864122\n"
      "Québec\tQuebec\tQC\tCA\tCanada\t46.81228\t-71.21454\t531902\tQuebec\tseat\tQuebec\n"
      "Armenia\tQuindío\t\tCO\tColombia\t4.53389\t-75.68111\t272574\n"
      "Yerevan\tYerevan\t\tAM\tArmenia\t40.18111\t44.51361\t1093485\t\tcapital\n"
      "Gyumri\tShirak\t\tAM\tArmenia\t40.7942\t43.84528\t121976\n"
      "Luxembourg\tLuxembourg\t\tLU\tLuxembourg\t49.61167\t6.13\t76684\t\tcapital\n"
      "Houston\tTexas\tTX\tUS\tUnited States\t29.76328\t-95.36327\t2296224\n"
      "@\tEngland\tGB\t61397821\tregion\n"
      "@\tTexas\tUS\t21662142\tregion\n"
      "@\tKent\tGB\t1621233\tcounty\n"
      "@\tLiverpool\tAU\t175468\tcounty\n"
      "@\tQuebec\tCA\t8200000\tregion\n"
      "@\tBavaria\tDE\t12172989\tregion\n");
  const Gazetteer gazetteer = Gazetteer::read(input, "areas.tsv");
  struct Case {
    std::string name;
    std::string area;  // empty: no area
  };
  for (const Case& c : std::vector<Case>{
           {"England", "England"},
           {"england", "England"},
           {"Texas", "Texas"},
           {"Kent", "Kent"},
           {"Armenia", "Armenia"},
           {"Bavaria", "Bavaria"},
           // The city outweighs the district elsewhere; a province of the city's own country
           // and a country that is the city's own are no other meaning.
           {"Liverpool", ""},
           {"Quebec", ""},
           {"Luxembourg", ""},
           // Narrowed, or a city's name with no area of it, or only the start of a name.
           {"England, AR", ""},
           {"Houston", ""},
           {"Engl", ""},
       }) {
    const auto area = gazetteer.meantArea(c.name);
    EXPECT_EQ(area.value_or(""), c.area) << "name: " << c.name;
    if (area) {
      EXPECT_FALSE(gazetteer.meant(c.name)) << "both an area and a city: " << c.name;
    }
  }
  EXPECT_EQ(meantAddress(gazetteer, "Armenia"), "") << "a bare country's name is no namesake city elsewhere";
  EXPECT_EQ(meantAddress(gazetteer, "Luxembourg"), "Luxembourg, Luxembourg");
}

// An area of the town's own country weighs too: a state or a nation ten times a town of its
// name that lies elsewhere in the country is what the name means, and one merely outweighing
// it is not ("Minsk" is the capital, not the province around it). A region a city of that own
// name lies in is that city's ("Geneva", "Porto"); a town that merely went by the name weighs
// as the picker ranks such names, sixty times less, even in the state; and a name the table
// holds only in parts ("North Yorkshire") is that area still.
TEST(GazetteerTest, AnAreaOfTheTownsOwnCountryWeighsToo) {
  std::istringstream input(
      "California\tMaryland\tMD\tUS\tUnited States\t38.3004\t-76.50745\t11857\n"
      "Delaware\tOhio\tOH\tUS\tUnited States\t40.29867\t-83.06797\t37995\n"
      "Wales\tEngland\tENG\tGB\tUnited Kingdom\t53.34061\t-1.28162\t5956\n"
      "Bozeman\tMontana\tMT\tUS\tUnited States\t45.67965\t-111.03856\t43405\tBZN,Missouri\n"
      "Oklahoma City\tOklahoma\tOK\tUS\tUnited States\t35.46756\t-97.51643\t681054\tOKC,Oklahoma\tseat\n"
      "Minsk\tMinsk City\t\tBY\tBelarus\t53.9\t27.56667\t1742124\t\tcapital\n"
      "Genève\tGeneva\tGE\tCH\tSwitzerland\t46.20222\t6.14569\t183981\tGeneva,Genf\tseat\tGeneva\n"
      "Porto\tPorto\t\tPT\tPortugal\t41.14961\t-8.61099\t249633\tOporto\tseat\n"
      "Valencia\tValencia\t\tES\tSpain\t39.46975\t-0.37739\t789744\tValència\tseat\n"
      "Valencia\tCarabobo\t\tVE\tVenezuela\t10.16202\t-68.00765\t1619470\t\tseat\n"
      "Yorkshire\tVirginia\tVA\tUS\tUnited States\t38.79317\t-77.44777\t7541\n"
      "New Britain\tConnecticut\tCT\tUS\tUnited States\t41.66121\t-72.77954\t72808\n"
      "@\tCalifornia\tUS\t38874694\tregion\n"
      "@\tDelaware\tUS\t396186\tregion\n"
      "@\tWales\tGB\t3323534\tregion\n"
      "@\tMissouri\tUS\t4287654\tregion\n"
      "@\tOklahoma\tUS\t3062186\tregion\n"
      "@\tMinsk\tBY\t972614\tregion\n"
      "@\tGeneva\tCH\t418351\tregion\n"
      "@\tGeneva\tCH\t418351\tcounty\n"
      "@\tPorto\tPT\t1571200\tregion\n"
      "@\tPorto\tPT\t260630\tcounty\n"
      "@\tValencia\tES\t4914564\tregion\n"
      "@\tNorth Yorkshire\tGB\t483824\tcounty\n"
      "@\tEast Riding of Yorkshire\tGB\t272822\tcounty\n"
      "@\tEast New Britain\tPG\t34347\tregion\n"
      "@\tWest New Britain\tPG\t19861\tregion\n");
  const Gazetteer gazetteer = Gazetteer::read(input, "own-country.tsv");
  struct Case {
    std::string name;
    std::string area;  // empty: no area
    std::string city;  // empty: no one city
  };
  for (const Case& c : std::vector<Case>{
           // A state or nation of the town's country thousands of times its size, and one just
           // over ten times.
           {"California", "California", ""},
           {"Wales", "Wales", ""},
           {"Delaware", "Delaware", ""},
           // Towns that merely went by the state's name, one of them in it.
           {"Missouri", "Missouri", ""},
           {"Oklahoma", "Oklahoma", ""},
           // The province around the capital of its name, not ten times the capital.
           {"Minsk", "", "Minsk, Belarus"},
           // Regions the cities of their names lie in: the cities; and where a bigger
           // namesake lies elsewhere, a choice between the two cities.
           {"Geneva", "", "Genève, Switzerland"},
           {"Porto", "", "Porto, Portugal"},
           {"Valencia", "", ""},
           // Held only in parts, of another country than the town's; a part weighs as a county.
           {"Yorkshire", "Yorkshire", ""},
           {"New Britain", "", "New Britain, Connecticut, United States"},
           // Narrowed, the town is what the user chose.
           {"Yorkshire, VA", "", "Yorkshire, Virginia, United States"},
           {"California, MD", "", "California, Maryland, United States"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gazetteer.meantArea(c.name).value_or(""), c.area);
    EXPECT_EQ(meantAddress(gazetteer, c.name), c.city);
  }
}

// A state a smaller town of its own country took the name of is that state, but a country's
// capital keeps its name beside a region that is not ten times its size; a county held in parts
// named by a point of the compass after it is that county; and an area whose name only folds
// like a town's spelled as typed (the "ae" of an umlaut spelling, other accents) is not it.
TEST(GazetteerTest, AnAreaATownTookItsNameFromOrHeldInPartsIsMeantUnlessSpelledOtherwise) {
  std::istringstream input(
      "Wyoming\tMichigan\tMI\tUS\tUnited States\t42.91336\t-85.70531\t75275\n"
      "Washington\tWashington, D.C.\tDC\tUS\tUnited States\t38.89511\t-77.03637\t689545\t\tcapital\n"
      "Buenos Aires\tBuenos Aires F.D.\t\tAR\tArgentina\t-34.61315\t-58.37723\t3054300\t\tcapital\n"
      "Cheshire\tConnecticut\tCT\tUS\tUnited States\t41.49899\t-72.90066\t29443\n"
      "Guimarães\tBraga\t\tPT\tPortugal\t41.44443\t-8.29619\t40604\tGuimaraes\n"
      "Basel\tBasel-City\tBS\tCH\tSwitzerland\t47.55839\t7.57327\t164488\tBâle\tseat\n"
      "@\tWyoming\tUS\t431027\tregion\n"
      "@\tWashington\tUS\t6419669\tregion\n"
      "@\tBuenos Aires\tAR\t4548562\tregion\n"
      "@\tCheshire East\tGB\t333026\tcounty\n"
      "@\tCheshire West and Chester\tGB\t310289\tcounty\n"
      "@\tGuimaras\tPH\t67905\tcounty\n"
      "@\tBalé\tBF\t250000\tregion\n");
  const Gazetteer gazetteer = Gazetteer::read(input, "took-names.tsv");
  struct Case {
    std::string name;
    std::string area;  // empty: no area
    std::string city;  // empty: no one city
  };
  for (const Case& c : std::vector<Case>{
           {"Wyoming", "Wyoming", ""},
           {"Washington", "", "Washington, United States"},
           {"Buenos Aires", "", "Buenos Aires, Argentina"},
           {"Cheshire", "Cheshire", ""},
           {"Cheshire, CT", "", "Cheshire, Connecticut, United States"},
           {"Guimarães", "", "Guimarães, Braga, Portugal"},
           {"Guimaraes", "", "Guimarães, Braga, Portugal"},
           {"Guimaras", "Guimaras", ""},
           {"Bâle", "", "Basel, Switzerland"},
           {"Balé", "Balé", ""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gazetteer.meantArea(c.name).value_or(""), c.area);
    EXPECT_EQ(meantAddress(gazetteer, c.name), c.city);
  }
}

// What a new user types into the place sheet, and the city they mean: it must come first,
// shown with the name they typed when that is not the city's own.
TEST(GazetteerTest, FindsACityByAnyNameItGoesBy) {
  const Gazetteer& gazetteer = sampleGazetteer();
  struct Case {
    std::string query;
    std::string first;
  };
  const std::vector<Case> cases = {
      {"München", "Munich (München), Bavaria, Germany"},
      {"Munchen", "Munich (Munchen), Bavaria, Germany"},
      {"Muenchen", "Munich (Muenchen), Bavaria, Germany"},
      {"münchen", "Munich (München), Bavaria, Germany"},
      {"munich", "Munich, Bavaria, Germany"},
      {"Wien", "Vienna (Wien), Austria"},
      {"Praha", "Prague (Praha), Czechia"},
      {"Cologne", "Köln (Cologne), North Rhine-Westphalia, Germany"},
      {"Koeln", "Köln, North Rhine-Westphalia, Germany"},
      {"St. Petersburg", "Saint Petersburg (St. Petersburg), Russia"},
      {"Warszawa", "Warsaw (Warszawa), Mazovia, Poland"},
      {"København", "Copenhagen (København), Capital Region, Denmark"},
      {"Bombay", "Mumbai (Bombay), Maharashtra, India"},
      {"Aarhus", "Århus (Aarhus), Central Jutland, Denmark"},
      {"Москва", "Moscow (Москва), Russia"},
      {"МОСК", "Moscow (Москва), Russia"},
      {"東京", "Tokyo (東京), Japan"},
      {"القاهرة", "Cairo (القاهرة), Egypt"},
      // A name equal to the query beats a later word of the city's own name.
      {"petersburg", "Saint Petersburg (Petersburg), Russia"},
      {"Kobenhav", "Copenhagen (Kobenhavn), Capital Region, Denmark"},
      {"Københ", "Copenhagen (København), Capital Region, Denmark"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> found = titles(gazetteer, c.query);
    ASSERT_FALSE(found.empty()) << "query: " << c.query;
    EXPECT_EQ(found.front(), c.first) << "query: " << c.query;
  }
  // The smaller places that matched first before still come, after the big city.
  EXPECT_EQ(titles(gazetteer, "München"),
            (std::vector<std::string>{"Munich (München), Bavaria, Germany",
                                      "Münchenstein, Basel-Landschaft, Switzerland"}));
  const std::vector<std::string> wien = titles(gazetteer, "Wien");
  ASSERT_EQ(wien.size(), 2u);
  EXPECT_EQ(wien[1].substr(0, 15), "Wiener Neustadt");
  const std::vector<std::string> cologne = titles(gazetteer, "cologne");
  ASSERT_GE(cologne.size(), 3u);
  EXPECT_EQ(cologne[1], "Cologne, Lombardy, Italy");
  EXPECT_EQ(titles(gazetteer, "St. Petersburg")[1], "St. Petersburg, Florida, United States");
  EXPECT_TRUE(gazetteer.search("Xyzzyville").empty());
  EXPECT_TRUE(gazetteer.search("Москваград").empty());
}

TEST(GazetteerTest, MatchesCarryTheCityAndTheNameFound) {
  const Gazetteer& gazetteer = sampleGazetteer();
  const std::vector<Gazetteer::Match> matches = gazetteer.search("Warszawa", 1);
  ASSERT_EQ(matches.size(), 1u);
  const Gazetteer::Match& match = matches.front();
  EXPECT_TRUE(match.exact);
  EXPECT_EQ(gazetteer.name(match.city), "Warsaw");
  EXPECT_EQ(gazetteer.name(match.city, match.name), "Warszawa");
  EXPECT_EQ(gazetteer.countryCode(match.city), "PL");
  EXPECT_DOUBLE_EQ(gazetteer.latitude(match.city), 52.22977);
  EXPECT_DOUBLE_EQ(gazetteer.longitude(match.city), 21.01178);
  EXPECT_EQ(gazetteer.address(match.city), "Warsaw, Mazovia, Poland");

  // A prefix the city's own name also begins is shown as the plain address.
  const std::vector<Gazetteer::Match> prefix = gazetteer.search("Wars", 1);
  ASSERT_EQ(prefix.size(), 1u);
  EXPECT_FALSE(prefix.front().exact);
  EXPECT_EQ(prefix.front().name, 0u);
  EXPECT_EQ(gazetteer.title(prefix.front()), "Warsaw, Mazovia, Poland");

  // Spellings that fold alike are one name with several spellings.
  const Gazetteer::Match munich = gazetteer.search("muenchen", 1).front();
  std::vector<std::string_view> spellings = gazetteer.spellings(munich.city, munich.name);
  std::sort(spellings.begin(), spellings.end());
  EXPECT_EQ(spellings, (std::vector<std::string_view>{"Muenchen", "Munchen", "München"}));
  EXPECT_EQ(gazetteer.spellings(munich.city, 0), std::vector<std::string_view>{"Munich"});
  // Without the typed text, the spelling with its accents.
  EXPECT_EQ(gazetteer.title(munich), "Munich (München), Bavaria, Germany");
}

TEST(GazetteerTest, AOneLetterQueryGivesTheBiggestCitiesUpToTheLimit) {
  const Gazetteer& gazetteer = sampleGazetteer();
  const std::vector<Gazetteer::Match> matches = gazetteer.search("m", 4);
  std::vector<std::string_view> names;
  for (const auto& match : matches) names.push_back(gazetteer.name(match.city));
  // Each city once, however many of its names begin with the letter.
  EXPECT_EQ(names, (std::vector<std::string_view>{"Mumbai", "Moscow", "Cairo", "New York City"}));
  const std::vector<Gazetteer::Match> all = gazetteer.search("m", 100);
  ASSERT_GT(all.size(), 4u);
  for (std::size_t i = 1; i < all.size(); ++i) {
    ASSERT_GE(gazetteer.population(all[i - 1].city), gazetteer.population(all[i].city)) << i;
  }
  EXPECT_TRUE(gazetteer.search("m", 0).empty());
}

TEST(GazetteerTest, ReadingRefusesAMissingOrDamagedTable) {
  TemporaryFolder folder;
  try {
    Gazetteer::load(folder / "absent.tsv");
    FAIL() << "a missing table loaded";
  } catch (const Gazetteer::Failure& failure) {
    EXPECT_EQ(failure.kind(), Gazetteer::Failure::Kind::missing);
  }

  const std::vector<std::string> damaged = {
      "Berlin\tState of Berlin\t\tDE\tGermany\t52.5\t13.4\n",                   // a field short
      "Berlin\tState of Berlin\t\tDE\tGermany\tnorth\t13.4\t1\n",                // not a number
      "Berlin\tState of Berlin\t\tDE\tGermany\t95\t13.4\t1\n",                   // off the globe
      "\tState of Berlin\t\tDE\tGermany\t52.5\t13.4\t1\n",                       // no name
      "Berlin\tState of Berlin\t\tDE\tGermany\t52.5\t13.4\t1\tBerlino\textra\n",  // not a kind
      "Berlin\tState of Berlin\t\tDE\tGermany\t52.5\t13.4\t1\tBerlino\tcapital\tBerlin\tx\n",  // a field too many
      "Berl\xC3\tState of Berlin\t\tDE\tGermany\t52.5\t13.4\t1\n",               // not UTF-8
      "@\tKent\tGB\t1621233\n",                                                 // an area without its level
      "@\tKent\tGB\tmany\tcounty\n",                                           // people not a number
      "@\tKent\tGB\t1621233\tshire\n",                                         // not a level
      "@\t\tGB\t1621233\tcounty\n",                                            // no name
      std::string("Berlin\tState of Berlin\t\tDE\tGermany\t52.5\t13.4\t1\tBer") + '\0' + "lino\n",  // a NUL byte
  };
  for (const std::string& text : damaged) {
    const auto file = folder / "damaged.tsv";
    std::ofstream(file, std::ios::binary) << "# header\n" << text;
    try {
      Gazetteer::load(file);
      FAIL() << "a damaged table loaded: " << text;
    } catch (const Gazetteer::Failure& failure) {
      EXPECT_EQ(failure.kind(), Gazetteer::Failure::Kind::malformed);
      EXPECT_NE(std::string(failure.what()).find("line 2"), std::string::npos) << failure.what();
    }
  }
}

std::filesystem::path installedTable() {
  for (const auto& location : Gazetteer::standardLocations()) {
    if (std::filesystem::is_regular_file(location)) return location;
  }
  ADD_FAILURE() << "The city table is missing from " << Gazetteer::standardLocations().front()
                << "; scripts/setup.sh builds it.";
  return {};
}

// Over the whole table that setup builds: the queries a new user tried first.
TEST(GazetteerTest, InstalledTableFindsEachBigCityByItsOtherNamesFirst) {
  const std::filesystem::path file = installedTable();
  ASSERT_FALSE(file.empty());
  const Gazetteer gazetteer = Gazetteer::load(file);
  EXPECT_GT(gazetteer.size(), 150'000u);

  struct Case {
    std::string query;
    std::string first;
  };
  for (const Case& c : std::vector<Case>{
           {"München", "Munich (München), Bavaria, Germany"},
           {"Muenchen", "Munich (Muenchen), Bavaria, Germany"},
           {"Wien", "Vienna (Wien), Austria"},
           {"Praha", "Prague (Praha), Czechia"},
           {"Cologne", "Köln (Cologne), North Rhine-Westphalia, Germany"},
           {"St. Petersburg", "Saint Petersburg (St. Petersburg), Russia"},
           {"Warszawa", "Warsaw (Warszawa), Mazovia, Poland"},
           {"København", "Copenhagen (København), Capital Region, Denmark"},
           {"Bombay", "Mumbai (Bombay), Maharashtra, India"},
           {"東京", "Tokyo (東京), Japan"},
           {"Москва", "Moscow (Москва), Russia"},
           {"القاهرة", "Cairo (القاهرة), Egypt"},
           {"Aarhus", "Århus (Aarhus), Central Jutland, Denmark"},
           {"Copenhagen", "Copenhagen, Capital Region, Denmark"},
           {"berlin", "Berlin, Germany"},
           {"zurich", "Zürich, Switzerland"},
           {"Austin", "Austin, Texas, United States"},
           {"austin mn", "Austin, Minnesota, United States"},
           {"Paris", "Paris, France"},
       }) {
    const std::vector<Gazetteer::Match> matches = gazetteer.search(c.query);
    ASSERT_FALSE(matches.empty()) << c.query;
    EXPECT_EQ(gazetteer.title(matches.front(), c.query), c.first) << c.query;
    EXPECT_LE(matches.size(), Gazetteer::resultLimit);
  }
  EXPECT_EQ(gazetteer.search("a").size(), Gazetteer::resultLimit);
  EXPECT_TRUE(gazetteer.search("Qqxzvjk").empty());
}

// The names a new user typed into setup's Where field and the place sheet, with the city they
// meant, over the table setup builds: the city of that very name before a bigger one that
// once went by it, and every place of the sample data. Region names come from the same
// division of the country as the cities' region codes.
TEST(GazetteerTest, InstalledTableGivesTheCityOfTheTypedNameFirstWithItsOwnRegion) {
  const std::filesystem::path file = installedTable();
  ASSERT_FALSE(file.empty());
  const Gazetteer gazetteer = Gazetteer::load(file);
  struct Case {
    std::string query;
    std::string first;
  };
  for (const Case& c : std::vector<Case>{
           {"Porto", "Porto, Portugal"},
           {"Fredericia", "Fredericia, South Denmark, Denmark"},
           {"Valencia", "Valencia, Carabobo, Venezuela"},
           {"Valencia, Spain", "Valencia, Spain"},
           {"Cambridge", "Cambridge, England, United Kingdom"},
           {"Frankfurt", "Frankfurt am Main (Frankfurt), Hesse, Germany"},
           {"Copenhagen", "Copenhagen, Capital Region, Denmark"},
           {"Bagsværd", "Bagsværd, Capital Region, Denmark"},
           {"Berlin", "Berlin, Germany"},
           {"Warsaw", "Warsaw, Mazovia, Poland"},
           {"Aarhus", "Århus (Aarhus), Central Jutland, Denmark"},
           {"Malmö", "Malmö, Skåne, Sweden"},
           {"Hanoi", "Hanoi, Vietnam"},
           {"Ho Chi Minh City", "Ho Chi Minh City, Vietnam"},
           {"Huế", "Huế, Vietnam"},
           {"Oslo", "Oslo, Norway"},
           {"Tromsø", "Tromsø, Troms og Finnmark, Norway"},
           {"Munich", "Munich, Bavaria, Germany"},
           {"Portland, OR", "Portland, Oregon, United States"},
       }) {
    const std::vector<Gazetteer::Match> matches = gazetteer.search(c.query);
    ASSERT_FALSE(matches.empty()) << c.query;
    EXPECT_EQ(gazetteer.title(matches.front(), c.query), c.first) << c.query;
  }
  // The region of a capital and of a seat is the region the city lies in.
  for (const auto& [city, region] : std::vector<std::pair<std::string, std::string>>{
           {"Hanoi", "Hanoi"}, {"Ho Chi Minh City", "Ho Chi Minh"}, {"Huế", "Thừa Thiên-Huế"}, {"Porto", "Porto"}}) {
    const std::vector<Gazetteer::Match> matches = gazetteer.search(city);
    ASSERT_FALSE(matches.empty()) << city;
    EXPECT_EQ(gazetteer.region(matches.front().city), region) << city;
  }
}

// Every name of the table setup builds folds code point by code point as ICU folds it whole,
// so each one is found by whatever spelling the user types.
TEST(GazetteerTest, InstalledTableFoldsEveryNameAsTheWholeTextFolds) {
  const std::filesystem::path file = installedTable();
  ASSERT_FALSE(file.empty());
  const Gazetteer gazetteer = Gazetteer::load(file);
  std::size_t checked = 0;
  std::vector<std::string> differing;
  for (std::size_t city = 0; city < gazetteer.size(); ++city) {
    for (std::size_t name = 0; name < gazetteer.nameCount(city); ++name) {
      for (std::string_view spelling : gazetteer.spellings(city, name)) {
        ++checked;
        if (NameFolding::fold(spelling) != NameFolding::foldSlowly(spelling) && differing.size() < 10) {
          differing.emplace_back(spelling);
        }
      }
    }
  }
  EXPECT_GT(checked, 500'000u);
  EXPECT_TRUE(differing.empty()) << "first of the names folded otherwise: " << differing.front();
}

// Well-known cities typed by their English names, over the table setup builds: the city
// itself comes first, not a smaller place of that very name elsewhere.
TEST(GazetteerTest, InstalledTableFindsEachCityByItsEnglishNameFirst) {
  const std::filesystem::path file = installedTable();
  ASSERT_FALSE(file.empty());
  const Gazetteer gazetteer = Gazetteer::load(file);
  struct Case {
    std::string query;
    std::string city;     // its own name
    std::string country;  // its country code
  };
  for (const Case& c : std::vector<Case>{
           {"Geneva", "Genève", "CH"},      {"Hanover", "Hannover", "DE"},   {"Lucerne", "Luzern", "CH"},
           {"Padua", "Padova", "IT"},       {"Mantua", "Mantova", "IT"},     {"Munich", "Munich", "DE"},
           {"Cologne", "Köln", "DE"},       {"Nuremberg", "Nürnberg", "DE"}, {"Vienna", "Vienna", "AT"},
           {"Prague", "Prague", "CZ"},      {"Warsaw", "Warsaw", "PL"},      {"Cracow", "Kraków", "PL"},
           {"Krakow", "Kraków", "PL"},      {"Gdansk", "Gdańsk", "PL"},      {"Copenhagen", "Copenhagen", "DK"},
           {"Gothenburg", "Göteborg", "SE"}, {"Lisbon", "Lisbon", "PT"},     {"Seville", "Sevilla", "ES"},
           {"Rome", "Rome", "IT"},          {"Milan", "Milan", "IT"},        {"Naples", "Naples", "IT"},
           {"Florence", "Florence", "IT"},  {"Venice", "Venice", "IT"},      {"Turin", "Turin", "IT"},
           {"Brussels", "Brussels", "BE"},  {"Antwerp", "Antwerpen", "BE"},  {"Ghent", "Gent", "BE"},
           {"Bruges", "Brugge", "BE"},      {"The Hague", "The Hague", "NL"}, {"Zurich", "Zürich", "CH"},
           {"Basel", "Basel", "CH"},        {"Bern", "Bern", "CH"},          {"Moscow", "Moscow", "RU"},
           {"Kyiv", "Kyiv", "UA"},          {"Kiev", "Kyiv", "UA"},          {"Odessa", "Odesa", "UA"},
           {"Athens", "Athens", "GR"},      {"Bucharest", "Bucharest", "RO"}, {"Belgrade", "Belgrade", "RS"},
           {"Dunkirk", "Dunkerque", "FR"},  {"Brunswick", "Braunschweig", "DE"},
       }) {
    const std::vector<Gazetteer::Match> matches = gazetteer.search(c.query, 1);
    ASSERT_FALSE(matches.empty()) << c.query;
    EXPECT_EQ(gazetteer.name(matches.front().city), c.city) << c.query;
    EXPECT_EQ(gazetteer.countryCode(matches.front().city), c.country) << c.query;
  }
}

}  // namespace
}  // namespace korvani
