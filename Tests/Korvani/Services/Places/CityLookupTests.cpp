/*
 * Checks how typed text becomes rows of cities: first the conversion of one map item into a row,
 * then the lookup's wait, request and answer, then the same lookup over a search that reads a
 * table file. In the middle part the clock moves and answers arrive only when a test says so,
 * which lets a test deliver an old answer after a newer one. Text enters through search(), a
 * request leaves after 300 ms without a change, and the answer reaches the rows once the main
 * executor is drained. The last part uses a real worker thread, so it polls in real time against a
 * deadline.
 */
#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Korvani/Services/Places/CityLookup.h"
#include "KorvaniKit/Foundation/BuildInfo.h"
#include "KorvaniKit/Places/Gazetteer.h"
#include "Support/ManualMainExecutor.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

using namespace std::chrono_literals;
using testing::ManualMainExecutor;
using testing::TemporaryFolder;

// A small world for the search on its worker: two cities of one name, one of them also
// known by another name.
constexpr const char* fixtureTable =
    "# test gazetteer\n"
    "Berlin\tState of Berlin\t\tDE\tGermany\t52.52437\t13.41053\t3426354\tBerlino,Berlim\n"
    "Berlin\tNew Hampshire\tNH\tUS\tUnited States\t44.46867\t-71.18508\t9367\n"
    "Berlin\tWisconsin\tWI\tUS\tUnited States\t43.96804\t-88.94345\t5420\n"
    "Bernau bei Berlin\tBrandenburg\t\tDE\tGermany\t52.67982\t13.58708\t34966\n"
    "Austin\tTexas\tTX\tUS\tUnited States\t30.26715\t-97.74306\t931830\n"
    "Austin\tMinnesota\tMN\tUS\tUnited States\t43.66663\t-92.97464\t24563\n";

// ---- Result rows ----

TEST(CityLookupHitTest, RowsTakeTheFullAddressAndNeverRepeatIt) {
  struct Case {
    const char* label;
    // Name, address (full form, then short form), latitude and longitude; a fifth value, where
    // given, is the item's own title.
    MapItem item;
    // Empty when the item can give no row at all, which is different from a row with an empty
    // detail.
    std::optional<std::pair<std::string, std::string>> expected;  // name, detail
  };
  // The detail stays empty when the name, or the short address standing in for a missing name,
  // already occurs in the full address: "Mitte" occurs in "Mitte, Berlin, Germany", while "Europe"
  // does not occur in "Berlin, Germany" and so becomes the detail.
  const std::vector<Case> cases = {
      {"name inside the address", {"Berlin", MapAddress{"Berlin, Germany", "Berlin"}, 1, 2},
       std::make_pair("Berlin, Germany", "")},
      {"name not inside the address", {"Tiergarten", MapAddress{"Berlin, Germany", "Berlin"}, 1, 2},
       std::make_pair("Berlin, Germany", "Tiergarten")},
      {"the test is case-sensitive", {"berlin", MapAddress{"Berlin, Germany", std::nullopt}, 1, 2},
       std::make_pair("Berlin, Germany", "berlin")},
      {"no name: the short address", {std::nullopt, MapAddress{"Mitte, Berlin, Germany", "Mitte"}, 1, 2},
       std::make_pair("Mitte, Berlin, Germany", "")},
      {"no name, short address elsewhere", {std::nullopt, MapAddress{"Berlin, Germany", "Europe"}, 1, 2},
       std::make_pair("Berlin, Germany", "Europe")},
      {"no address: the name is the row", {"Foo Park", std::nullopt, 1, 2}, std::make_pair("Foo Park", "")},
      {"neither name nor address", {std::nullopt, std::nullopt, 1, 2}, std::nullopt},
      {"an empty address and no name", {std::nullopt, MapAddress{"", std::nullopt}, 1, 2}, std::nullopt},
      {"an empty name and no address", {"", std::nullopt, 1, 2}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<CityLookup::Hit> hit = CityLookup::hit(c.item);
    ASSERT_EQ(hit.has_value(), c.expected.has_value()) << c.label;
    if (!hit) continue;
    EXPECT_EQ(hit->name, c.expected->first) << c.label;
    EXPECT_EQ(hit->detail, c.expected->second) << c.label;
    EXPECT_EQ(hit->latitude, 1) << c.label;
    EXPECT_EQ(hit->longitude, 2) << c.label;
  }

  // The row's first line: the item's own title when it has one, else the name.
  const MapItem titled{"Munich", MapAddress{"Munich, Bavaria, Germany", "Munich"}, 48.1, 11.6,
                       "Munich (München), Bavaria, Germany"};
  const auto titledHit = CityLookup::hit(titled);
  EXPECT_EQ(titledHit->name, "Munich, Bavaria, Germany");
  EXPECT_EQ(titledHit->title, "Munich (München), Bavaria, Germany");
  EXPECT_EQ(titledHit->detail, "");
  EXPECT_EQ(CityLookup::hit(cases[1].item)->title, "Berlin, Germany");

  // Two conversions of one equal item give rows with different ids, and equality takes the id into
  // account. The set therefore keeps two of the three entries: the third is a copy of the first
  // and carries its id.
  const MapItem item{"Berlin", MapAddress{"Berlin, Germany", std::nullopt}, 52.5, 13.4};
  const auto first = CityLookup::hit(item);
  const auto second = CityLookup::hit(item);
  EXPECT_NE(first->id, second->id);
  EXPECT_NE(*first, *second);
  std::unordered_set<CityLookup::Hit> set{*first, *second, *first};
  EXPECT_EQ(set.size(), 2u);
}

// ---- The debounced lookup ----

// An address search whose answers the test gives by hand.
class FakeSearch final : public AddressSearch {
 public:
  // The completion is kept beside its query so that a test can answer requests late, out of order,
  // or after the lookup is gone.
  struct Request {
    std::string query;
    Completion completion;
  };
  // Only records the request. Nothing completes by itself, so a lookup stays searching until the
  // test calls the stored completion.
  void start(std::string query, Completion completion) override {
    requests.push_back(Request{std::move(query), std::move(completion)});
  }
  std::vector<std::string> queries() const {
    std::vector<std::string> result;
    for (const Request& request : requests) result.push_back(request.query);
    return result;
  }
  std::vector<Request> requests;
};

// The name always occurs in the address built here, so a row made from it reads "Berlin, Germany"
// with an empty detail.
MapItem city(const std::string& name, const std::string& country, double latitude = 1, double longitude = 2) {
  return MapItem{name, MapAddress{name + ", " + country, name}, latitude, longitude};
}

class CityLookupTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSearch> search = std::make_shared<FakeSearch>();
  // The search and the executor must be declared before the lookup, whose initializer takes both
  // of them.
  std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
  std::unique_ptr<CityLookup> lookup = std::make_unique<CityLookup>(search, main);

  // Idle differs from an empty result: there are no rows in either case, but after an empty result
  // foundNothing() is true.
  void expectIdle() {
    EXPECT_FALSE(lookup->isSearching());
    EXPECT_FALSE(lookup->foundNothing());
    EXPECT_TRUE(lookup->hits().empty());
  }
  // Requests are numbered from 0 in the order they were sent, and at() throws if that one was
  // never sent. The drain runs whatever the completion posted to the main thread, so the checks
  // that follow see its effect.
  void answer(std::size_t request, std::vector<MapItem> items) {
    search->requests.at(request).completion(std::move(items), nullptr);
    main->drain();
  }
  void fail(std::size_t request) {
    search->requests.at(request).completion({}, std::make_exception_ptr(std::runtime_error("offline")));
    main->drain();
  }
  std::vector<std::string> hitNames() const {
    std::vector<std::string> names;
    for (const auto& hit : lookup->hits()) names.push_back(hit.name);
    return names;
  }
};

TEST_F(CityLookupTest, StartsIdleAndShortTextNeverSearches) {
  expectIdle();
  // Length is counted after trimming and in characters, not bytes: "  B  " comes down to one
  // character, and the accented letter is one character although UTF-8 needs more than one byte
  // for it.
  for (const char* text : {"", "B", "  B  ", "   ", "\n\t", "é"}) {
    lookup->search(text);
    expectIdle();
  }
  // One second is well past the 300 ms wait, so a request that had merely been delayed would show
  // up here.
  main->advance(1s);
  EXPECT_TRUE(search->requests.empty());
}

TEST_F(CityLookupTest, SearchesTheTrimmedTextOnceTypingPauses) {
  lookup->search("  Be ");
  EXPECT_TRUE(lookup->isSearching());
  EXPECT_FALSE(lookup->foundNothing());
  main->advance(299ms);
  EXPECT_TRUE(search->requests.empty());
  main->advance(1ms);
  EXPECT_EQ(search->queries(), std::vector<std::string>{"Be"});

  // The middle item has neither name nor address and gives no row, so three items become two hits
  // in their original order.
  answer(0, {city("Berlin", "Germany"), MapItem{std::nullopt, std::nullopt, 0, 0}, city("Bern", "Switzerland")});
  EXPECT_FALSE(lookup->isSearching());
  EXPECT_FALSE(lookup->foundNothing());
  EXPECT_EQ(hitNames(), (std::vector<std::string>{"Berlin, Germany", "Bern, Switzerland"}));
}

TEST_F(CityLookupTest, TwoUserPerceivedCharactersAreEnough) {
  // "e" with a combining accent is one character: still too short; two flags are two.
  lookup->search("e\xCC\x81");
  EXPECT_FALSE(lookup->isSearching());
  // These are sixteen bytes and four code points but two characters, so counting either bytes or
  // code points would not explain both this result and the one above.
  lookup->search("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xA9\xF0\x9F\x87\xB0");
  EXPECT_TRUE(lookup->isSearching());
}

TEST_F(CityLookupTest, EveryChangeRestartsTheWaitAndOnlyTheNewestTextIsAskedFor) {
  lookup->search("Be");
  main->advance(200ms);
  lookup->search("Ber");
  // Now 400 ms after "Be" but only 200 ms after "Ber": a wait that was not restarted would already
  // have sent a request.
  main->advance(200ms);
  EXPECT_TRUE(search->requests.empty());
  main->advance(100ms);
  EXPECT_EQ(search->queries(), std::vector<std::string>{"Ber"});
  main->advance(1s);
  EXPECT_EQ(search->requests.size(), 1u);
}

TEST_F(CityLookupTest, AnAnswerForOlderTextIsDropped) {
  lookup->search("Par");
  main->advance(300ms);
  lookup->search("Paris");
  main->advance(300ms);
  ASSERT_EQ(search->queries(), (std::vector<std::string>{"Par", "Paris"}));

  // The newer request, number 1, is answered first, so the answer to number 0 comes when the rows
  // are already filled and must not replace them.
  answer(1, {city("Paris", "France")});
  answer(0, {city("Parma", "Italy"), city("Paris", "France")});  // arrives late
  EXPECT_EQ(hitNames(), std::vector<std::string>{"Paris, France"});
  EXPECT_FALSE(lookup->isSearching());

  // While a newer search is out the old hits stay on show.
  lookup->search("Paris T");
  EXPECT_TRUE(lookup->isSearching());
  EXPECT_EQ(hitNames(), std::vector<std::string>{"Paris, France"});
}

TEST_F(CityLookupTest, ShorteningOrClearingWhileAskingEndsIdleForGood) {
  lookup->search("Be");
  main->advance(300ms);
  lookup->search("B");
  expectIdle();
  // The request for "Be" was already out when the text became too short. Its answer still arrives,
  // and must neither fill the rows nor end the idle state.
  answer(0, {city("Berlin", "Germany")});
  expectIdle();

  lookup->search("Co");
  main->advance(300ms);
  lookup->clear();
  expectIdle();
  fail(1);
  expectIdle();

  // Clearing before the wait is over sends nothing at all.
  lookup->search("Os");
  lookup->clear();
  main->advance(1s);
  // The two requests are those for "Be" and "Co"; "Os" would have been the third.
  EXPECT_EQ(search->requests.size(), 2u);
  expectIdle();
}

TEST_F(CityLookupTest, FailureOrNothingUsableEndsAsFoundNothing) {
  lookup->search("Berlin");
  main->advance(300ms);
  // Fills the rows first, since otherwise the empty list after the failure would prove nothing.
  answer(0, {city("Berlin", "Germany")});
  // A failed search drops the hits of the one before it.
  lookup->search("Atlantis");
  main->advance(300ms);
  fail(1);
  EXPECT_FALSE(lookup->isSearching());
  EXPECT_TRUE(lookup->foundNothing());
  EXPECT_TRUE(lookup->hits().empty());

  lookup->search("Nowhere");
  // The earlier "found nothing" is withdrawn as soon as a new search begins, before its request is
  // even sent.
  EXPECT_FALSE(lookup->foundNothing());
  main->advance(300ms);
  // This answer succeeds, but its one item gives no row, so it ends the same way as a failure.
  answer(2, {MapItem{std::nullopt, std::nullopt, 0, 0}});
  EXPECT_TRUE(lookup->foundNothing());
  EXPECT_TRUE(lookup->hits().empty());
}

TEST_F(CityLookupTest, SameTextTwiceGivesFreshIds) {
  lookup->search("Oslo");
  main->advance(300ms);
  answer(0, {city("Oslo", "Norway")});
  const auto first = lookup->hits().at(0);
  // The trailing space is trimmed away, yet the lookup asks again instead of reusing its rows;
  // answering request 1 below depends on that.
  lookup->search("Oslo ");
  main->advance(300ms);
  answer(1, {city("Oslo", "Norway")});
  EXPECT_EQ(lookup->hits().at(0).name, first.name);
  EXPECT_NE(lookup->hits().at(0).id, first.id);
}

TEST_F(CityLookupTest, NotifiesEveryChange) {
  int notices = 0;
  QObject::connect(lookup.get(), &CityLookup::changed, [&] { ++notices; });
  lookup->search("Ro");
  EXPECT_EQ(notices, 1);
  // The end of the wait sends the request without a notice: the count goes from 1 to 2 only with
  // the answer.
  main->advance(300ms);
  answer(0, {city("Rome", "Italy")});
  EXPECT_EQ(notices, 2);
  lookup->clear();
  EXPECT_EQ(notices, 3);
}

TEST_F(CityLookupTest, ALookupThatIsGoneIgnoresItsPendingWork) {
  lookup->search("Li");
  main->advance(300ms);
  lookup->search("Lis");
  // At this point "Li" has been sent and not answered, while "Lis" is still waiting, so both kinds
  // of pending work outlive the lookup.
  lookup.reset();
  main->advance(1s);  // the waiting task wakes and finds nothing to do
  ASSERT_EQ(search->requests.size(), 1u);
  answer(0, {city("Lisbon", "Portugal")});  // and the answer has nowhere to go
  SUCCEED();
}

// ---- Over the real gazetteer search, with a fixture table ----

// Lets the search on its worker answer, serving the main thread meanwhile.
void settle(CityLookup& lookup, ManualMainExecutor& main) {
  // Ends the lookup's wait on the manual clock, which sends the request to the worker.
  main.advance(300ms);
  // The worker runs in real time while the manual clock stands still, so the deadline needs a real
  // clock.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (lookup.isSearching() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    main.drain();
  }
  ASSERT_FALSE(lookup.isSearching()) << "the search never answered";
}

TEST(GazetteerSearchTest, LooksUpOnItsWorkerAndAnswersOnTheMainThread) {
  TemporaryFolder folder;
  const auto table = folder / "cities.tsv";
  // The stream is a temporary, closed at the end of this statement, so the table is complete on
  // disk before the search can read it.
  std::ofstream(table, std::ios::binary) << fixtureTable;
  auto main = std::make_shared<ManualMainExecutor>();
  // The first path does not exist; the rows found below show that the search goes on to the next
  // one.
  CityLookup lookup(std::make_shared<GazetteerSearch>(std::vector<std::filesystem::path>{folder / "absent.tsv", table}),
                    main);

  lookup.search("austin");
  settle(lookup, *main);
  ASSERT_EQ(lookup.hits().size(), 2u);
  EXPECT_EQ(lookup.hits()[0].name, "Austin, Texas, United States");
  EXPECT_EQ(lookup.hits()[0].title, "Austin, Texas, United States");
  EXPECT_EQ(lookup.hits()[0].detail, "");
  EXPECT_DOUBLE_EQ(lookup.hits()[0].latitude, 30.26715);

  // Found by another name: the row says so, the place keeps the city's plain name.
  lookup.search("Berlino");
  settle(lookup, *main);
  ASSERT_EQ(lookup.hits().size(), 1u);
  EXPECT_EQ(lookup.hits()[0].name, "Berlin, Germany");
  EXPECT_EQ(lookup.hits()[0].title, "Berlin (Berlino), Germany");
  EXPECT_EQ(lookup.hits()[0].detail, "");
  EXPECT_DOUBLE_EQ(lookup.hits()[0].longitude, 13.41053);
}

TEST(GazetteerSearchTest, WithoutTheTableEverySearchFindsNothing) {
  TemporaryFolder folder;
  auto main = std::make_shared<ManualMainExecutor>();
  auto search = std::make_shared<GazetteerSearch>(std::vector<std::filesystem::path>{folder / "absent.tsv"});
  CityLookup lookup(search, main);
  lookup.search("Berlin");
  settle(lookup, *main);
  EXPECT_TRUE(lookup.foundNothing());

  // Installed later: the next search reads it.
  std::ofstream(folder / "absent.tsv", std::ios::binary) << fixtureTable;
  lookup.search("Berlin ");
  settle(lookup, *main);
  EXPECT_FALSE(lookup.foundNothing());
  // Three rows are named Berlin and the fourth is "Bernau bei Berlin", which matches on a later
  // word of its name.
  EXPECT_EQ(lookup.hits().size(), 4u);
}

// A stop ends the reads asked for until then only: the app's quit stops the shared search,
// and a quit that is cancelled leaves it working.
TEST(GazetteerSearchTest, ReadsAskedForAfterAStopRunAsEver) {
  TemporaryFolder folder;
  const auto table = folder / "cities.tsv";
  std::ofstream(table, std::ios::binary) << fixtureTable;
  auto main = std::make_shared<ManualMainExecutor>();
  auto search = std::make_shared<GazetteerSearch>(std::vector<std::filesystem::path>{table});
  search->stop();
  CityLookup lookup(search, main);
  lookup.search("austin");
  settle(lookup, *main);
  EXPECT_EQ(lookup.hits().size(), 2u);
}

// Whether this process has `file` open now: a read of the table holds it from its start to
// the end of its parse.
bool holdsOpen(const std::filesystem::path& file) {
  std::error_code error;
  // The links under /proc/self/fd give resolved absolute paths, so the file must be passed in
  // canonical form to match. If the folder cannot be opened, the error code keeps this from
  // throwing and the loop has no entries.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    // A descriptor may be closed between the listing and this call; the path is then empty and
    // does not match.
    if (std::filesystem::read_symlink(entry.path(), unreadable) == file) return true;
  }
  return false;
}

// qInstallMessageHandler takes a plain function pointer, so the handler cannot capture a local
// list and reaches this static one instead. It outlives a single test, hence the clear() before
// use.
std::vector<std::string>& warnings() {
  static std::vector<std::string> logged;
  return logged;
}

// The app quitting while a place sheet reads the city table: the search goes, and its read
// stops instead of being waited for. The table ends in a damaged line that only a read that
// went on to its end reports.
TEST(GazetteerSearchTest, ASearchThatGoesStopsItsReadOfTheTable) {
  // The full table is used because a fixture of a few lines could be read to its end before the
  // polling below ever saw it open.
  std::ifstream real(std::filesystem::path(KORVANI_TOOLS_DIR) / "gazetteer" / std::string(Gazetteer::fileName), std::ios::binary);
  std::stringstream text;
  text << real.rdbuf();
  ASSERT_FALSE(text.str().empty()) << "The city table is missing from " << KORVANI_TOOLS_DIR
                                   << "/gazetteer: run ./scripts/setup.sh.";
  TemporaryFolder folder;
  const auto table = std::filesystem::canonical(folder.path()) / "cities.tsv";
  std::ofstream(table, std::ios::binary) << text.str() << "a line with no fields at all\n";
  warnings().clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& message) { warnings().push_back(message.toStdString()); });

  // Held by a unique_ptr so that the reset below destroys the search at that very point, with no
  // lookup sharing it.
  auto search = std::make_unique<GazetteerSearch>(std::vector<std::filesystem::path>{table});
  // Starts the read of the table without a lookup or a query.
  search->prepare();
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!holdsOpen(table) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(holdsOpen(table)) << "the table was never read";
  // Must come before the old handler is put back, so that a warning logged while the search is
  // going is still collected.
  search.reset();
  qInstallMessageHandler(previous);

  for (const auto& warning : warnings()) {
    EXPECT_EQ(warning.find("is damaged at line"), std::string::npos) << "the read went on to the end: " << warning;
  }
  // Once the destructor has returned, the worker no longer has the table open.
  EXPECT_FALSE(holdsOpen(table));
}

}  // namespace
}  // namespace korvani
