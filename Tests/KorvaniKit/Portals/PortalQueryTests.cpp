/*
 * Checks the text exchanged with a command-line search tool: the arguments sent to it, the flags
 * read from its help and the flag it names in an error. parseFlags returns names without dashes,
 * the same form in which searchArguments receives the set of supported ones. That set decides
 * whether a value gets its own option, joins the query or is left out. rejectedFlag reads one name
 * out of an error message, or nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KorvaniKit/Portals/PortalQuery.h"

namespace korvani {
namespace {

using Args = std::vector<std::string>;
using Flags = std::set<std::string>;

TEST(PortalQueryTests, SearchArguments) {
  struct Case {
    const char* name;
    Flags supported;
    std::string location;
    std::int64_t age;
    std::int64_t radius;
    Args expected;
  };
  const Flags all{"location", "jobage", "radius"};
  const Case cases[] = {
      {"nothing supported: location joins the query", {}, "Zurich", 7, 25,
       {"search", "--query", "data engineer Zurich", "--limit", "50", "--format", "json"}},
      {"everything supported", all, "Zurich", 7, 25,
       {"search", "--query", "data engineer", "--limit", "50", "--format", "json", "--location", "Zurich", "--jobage",
        "7", "--radius", "25"}},
      {"empty location: no location, no radius, query untouched", all, "", 7, 25,
       {"search", "--query", "data engineer", "--limit", "50", "--format", "json", "--jobage", "7"}},
      {"radius 0 is not sent", all, "Zurich", 7, 0,
       {"search", "--query", "data engineer", "--limit", "50", "--format", "json", "--location", "Zurich", "--jobage",
        "7"}},
      {"negative radius is not sent", all, "Zurich", 7, -5,
       {"search", "--query", "data engineer", "--limit", "50", "--format", "json", "--location", "Zurich", "--jobage",
        "7"}},
      {"radius without location support is never sent", {"jobage", "radius"}, "Zurich", 7, 25,
       {"search", "--query", "data engineer Zurich", "--limit", "50", "--format", "json", "--jobage", "7"}},
      {"age goes out unchanged, even negative", {"jobage"}, "", -3, 25,
       {"search", "--query", "data engineer", "--limit", "50", "--format", "json", "--jobage", "-3"}},
      {"flag names are case-sensitive", {"Location", "JOBAGE"}, "Zurich", 7, 25,
       {"search", "--query", "data engineer Zurich", "--limit", "50", "--format", "json"}},
  };
  for (const auto& c : cases) {
    // The radius goes out only when three things hold: its own flag and the location flag are
    // supported, the location is not empty, and the value is above 0. Without the location flag
    // "Zurich" is appended to the query instead.
    EXPECT_EQ(PortalQuery::searchArguments(c.supported, "data engineer", c.location, c.age, 50, c.radius), c.expected)
        << c.name;
  }
  // Values are single arguments, whatever they contain.
  EXPECT_EQ(PortalQuery::searchArguments({"location"}, "--query x", "A B", 1, -1, 1),
            (Args{"search", "--query", "--query x", "--limit", "-1", "--format", "json", "--location", "A B"}));
}

TEST(PortalQueryTests, ParseFlags) {
  struct Case {
    const char* help;
    Flags flags;
  };
  // A name stops at the first character that is neither a letter nor a hyphen and needs more than
  // one letter. So "--utf8" gives "utf", while "--x" and "--a1b" give nothing. Case is kept.
  const Case cases[] = {
      {"Usage: cli search --query Q [--limit N] --location=CITY --x --utf8", {"query", "limit", "location", "utf"}},
      {"--- and then --jobage", {"jobage"}},
      {"----radius--", {"radius"}},
      {"--job-age --Radius", {"job-age", "Radius"}},
      {"--st\u00e4dte --\u00e9t\u00e9", {"st\u00e4dte", "\u00e9t\u00e9"}},
      {"--a1b --", {}},
      {"no flags here - at all", {}},
      {"", {}},
      {"--query --query", {"query"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortalQuery::parseFlags(c.help), c.flags) << c.help;
  }
}

TEST(PortalQueryTests, ParseFlagsStaysFastOnLongHelp) {
  std::string help;
  // Makes 500,000 characters with 100,000 dash pairs that lead to no name. A scan that started
  // over from each pair would take quadratic time here. No time limit is asserted, so slowness
  // shows only as a long run.
  for (int i = 0; i < 100000; ++i) help += "-- x ";
  help += "--last";
  EXPECT_EQ(PortalQuery::parseFlags(help), Flags{"last"});
}

TEST(PortalQueryTests, RejectedFlag) {
  struct Case {
    const char* message;
    std::optional<std::string> flag;
  };
  // The message must contain a known phrase, matched in any case; "not allowed" is none of them.
  // The name ends before "=" and comes back in lower case, unlike the names from parseFlags:
  // "--JobAge" gives "jobage".
  const Case cases[] = {
      {"Error: Unknown option '--JobAge'", "jobage"},
      {"unknown flag: --radius=5", "radius"},
      {"error: unrecognized flag --location\nUsage: ...", "location"},
      {"--limit is fine, but: Unknown Option", "limit"},  // the first "--" anywhere counts
      {"unknown flag but no dashes", std::nullopt},
      {"flag --location not allowed", std::nullopt},
      {"unknown option '--'", std::nullopt},
      {"unknown option ---", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortalQuery::rejectedFlag(c.message), c.flag) << c.message;
  }
}

}  // namespace
}  // namespace korvani
