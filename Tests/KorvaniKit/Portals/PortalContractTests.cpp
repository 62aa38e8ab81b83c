/*
 * Checks the JSON exchanged with job search tools and the judgements made on it. Reply text runs
 * through decodeOutput into a PortalSearchOutput, whose results and meta are inspected, and
 * several tests send the value back through toJson and decode to show that nothing is lost. Other
 * tests cover the errors a tool reports, which results are usable and how they are keyed, the
 * health values with their stored and displayed spellings, and the signs that a list of results is
 * degraded. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorvaniKit/Portals/JobKey.h"
#include "KorvaniKit/Portals/PortalContract.h"

namespace korvani {
namespace {

using json::Json;

// Parsing and decoding happen in one call. The texts in these tests are well-formed JSON, so an
// expected DecodingError comes from the shape of the document and not from its syntax.
PortalSearchOutput decodeOutput(const std::string& text) { return PortalSearchOutput::decode(json::parse(text)); }

TEST(PortalContractTests, SearchOutputDecodesFullDocument) {
  // The second result carries a title and an unknown key, so one document covers both a filled and
  // a nearly empty result, and shows that unknown keys such as salary do not make a result
  // unreadable.
  const auto output = decodeOutput(R"({
    "meta": {"count": 2, "page": 1, "pages": 9},
    "results": [
      {"id": "a1", "title": "Data Engineer", "company": "Acme", "location": "Zurich", "date": "2025-04-17",
       "url": "https://jobs.example/a1", "isActive": false, "description": "<p>Hi</p>", "deadline": "2025-05-01",
       "salary": 100000, "portalTag": "ignored"},
      {"title": "Only a title", "unknownKey": [1, 2]}
    ]})");
  ASSERT_TRUE(output.meta.has_value());
  EXPECT_EQ(output.meta->count, 2);
  EXPECT_EQ(output.meta->page, 1);
  ASSERT_EQ(output.results.size(), 2u);
  // The values are positional and so depend on the order in which PortalResult declares its
  // members. Members left off the end keep their defaults.
  const PortalResult expected{"a1",           "Data Engineer", "Acme", "Zurich", "2025-04-17", "https://jobs.example/a1",
                              false,          "<p>Hi</p>",     "2025-05-01"};
  EXPECT_EQ(output.results[0], expected);  // portalTag is never read from JSON
  EXPECT_EQ(output.results[1], PortalResult{.title = "Only a title"});

  // Encoding writes the nine coded fields only and omits absent ones; it reads back equal.
  const Json encoded = output.toJson();
  // The comparison is with the whole object, so an absent field written as null would fail here as
  // well as an extra key.
  EXPECT_EQ(encoded["results"][1], Json({{"title", "Only a title"}}));
  EXPECT_FALSE(encoded["results"][0].contains("portalTag"));
  EXPECT_EQ(PortalSearchOutput::decode(encoded), output);
}

// The results key must hold an array, while meta may be missing or null but must otherwise be an
// object. Inside meta, count and page are strict: neither the string "3" nor the fraction 1.5 is
// converted to an integer.
TEST(PortalContractTests, SearchOutputDecodingRules) {
  struct Case {
    const char* json;
    bool decodes;
  };
  const Case cases[] = {
      {R"({"results": []})", true},
      {R"({"meta": null, "results": []})", true},
      {R"({"meta": {}, "results": [{}]})", true},
      {R"({"results": [{"title": null, "isActive": null}]})", true},
      {R"({})", false},
      {R"({"results": null})", false},
      {R"({"results": {}})", false},
      {R"([])", false},
      {R"({"meta": {"count": "3"}, "results": []})", false},
      {R"({"meta": {"page": 1.5}, "results": []})", false},
      {R"({"meta": [], "results": []})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    if (c.decodes) {
      EXPECT_NO_THROW(decodeOutput(c.json));
    } else {
      // The exact exception type matters, since any other exception fails the test too.
      EXPECT_THROW(decodeOutput(c.json), json::DecodingError);
    }
  }
  const auto empty = decodeOutput(R"({"meta": null, "results": []})");
  EXPECT_FALSE(empty.meta.has_value());
  EXPECT_TRUE(empty.results.empty());
  // A null meta reads as absent and is then left out on writing, so the two spellings become one
  // after a round trip.
  EXPECT_EQ(empty.toJson(), Json({{"results", Json::array()}}));
}

// A result a tool wrote wrong is left out alone: the others are read, and the one left out
// is named with the reason, for the run's health line.
TEST(PortalContractTests, AResultThatCannotBeReadIsLeftOutAlone) {
  // Entries 1 and 5 are sound. The others fail for different reasons: a string for a Boolean, a
  // bare number instead of an object, a number for a title, and a description format that is not
  // known.
  const auto output = decodeOutput(R"({"results": [
      {"title": "Data Scientist", "company": "Acme", "url": "https://jobs.example/1"},
      {"title": "Closed role", "isActive": "no"},
      3,
      {"id": "x-9", "title": 5},
      {"title": "Analyst", "company": "Acme", "url": "https://jobs.example/5"},
      {"url": "https://jobs.example/6", "descriptionFormat": "markdown"}]})");
  ASSERT_EQ(output.results.size(), 2u);
  EXPECT_EQ(output.results[0].title, "Data Scientist");
  EXPECT_EQ(output.results[1].title, "Analyst");
  // Listed counts what the tool sent, not what was read: 2 readable results plus 4 unreadable ones
  // make 6.
  EXPECT_EQ(output.listed(), 6u);
  // Positions count from 1 in the tool's own list. The name is whatever still identifies the
  // entry: its title, the id when the title is not a string, or the url when nothing else is
  // given. The bare number 3 has none of these, so its name stays empty.
  const std::vector<std::pair<std::size_t, std::optional<std::string>>> named = {
      {2, "Closed role"}, {3, std::nullopt}, {4, "x-9"}, {6, "https://jobs.example/6"}};
  // An ASSERT, because the loop below indexes both lists by the same counter and must not run when
  // their sizes differ.
  ASSERT_EQ(output.unreadable.size(), named.size());
  for (std::size_t i = 0; i < named.size(); ++i) {
    EXPECT_EQ(output.unreadable[i].position, named[i].first);
    EXPECT_EQ(output.unreadable[i].name, named[i].second);
    EXPECT_FALSE(output.unreadable[i].reason.empty());
  }
  EXPECT_EQ(output.unreadable[0].reason, "Expected the value of \u201CisActive\u201D to be a Boolean but found string instead.");

  EXPECT_EQ(leftOutSentence({output.unreadable[0]}),
            "left out a posting it could not read: result 2 (\u201CClosed role\u201D): Expected the value of "
            "\u201CisActive\u201D to be a Boolean but found string instead.");
  const auto all = leftOutSentence(output.unreadable);
  // rfind with start position 0 can match at the very beginning only, so this is a prefix test
  // that does not search the rest of the sentence.
  EXPECT_EQ(all.rfind("left out 4 postings it could not read: result 2 (\u201CClosed role\u201D): ", 0), 0u) << all;
  // An entry without a name has its colon straight after the position, with no empty brackets.
  EXPECT_NE(all.find("; result 3: "), std::string::npos) << all;
  // The sentence spells out three entries and counts the rest, so 4 left out end in "and 1 more".
  // The 12 is the length of that ending and has to change with it.
  EXPECT_EQ(all.substr(all.size() - 12), "; and 1 more") << all;
}

// A tool says when its description is the board's markup; one that says nothing sends
// plain text, as tools did before.
TEST(PortalContractTests, TheDescriptionFormatSaysWhetherTheDescriptionIsMarkup) {
  const struct {
    const char* json;
    bool decodes;
    bool isHTML;
  } cases[] = {
      {R"({"description": "<p>Hi</p>", "descriptionFormat": "html"})", true, true},
      {R"({"description": "Hi <3", "descriptionFormat": "text"})", true, false},
      {R"({"description": "Hi <3"})", true, false},
      {R"({"description": "Hi", "descriptionFormat": null})", true, false},
      {R"({"description": "<p>Hi</p>", "descriptionFormat": "HTML"})", false, false},
      {R"({"description": "Hi", "descriptionFormat": "markdown"})", false, false},
      {R"({"description": "Hi", "descriptionFormat": true})", false, false},
  };
  // The isHTML column has a meaning just for the rows that decode; the failing rows leave the loop
  // before it is read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    if (!c.decodes) {
      // Decoding a single result throws, whereas the same fault inside a results array is
      // collected in unreadable and leaves the document readable.
      EXPECT_THROW(PortalResult::decode(json::parse(c.json)), json::DecodingError);
      continue;
    }
    const auto result = PortalResult::decode(json::parse(c.json));
    EXPECT_EQ(result.isDescriptionHTML(), c.isHTML);
    // The round trip runs for every row that decodes, so the format must survive whether it was
    // given as html, as text, as null or not at all.
    EXPECT_EQ(PortalResult::decode(result.toJson()), result);
  }
}

TEST(PortalContractTests, TheMetaSaysWhetherAReplyIsWholeAndItsLaterKeysNeverFailADocument) {
  const auto partial = decodeOutput(
      R"({"meta": {"count": 1, "limit": 10, "partial": true, "note": "The board stalled.",)"
      R"( "fetchedAt": "2026-12-15T19:10:00.250-08:00", "oldestDay": "2026-12-09"}, "results": [{}]})");
  ASSERT_TRUE(partial.meta);
  EXPECT_EQ(partial.meta->limit, 10);
  EXPECT_EQ(partial.meta->note, "The board stalled.");
  EXPECT_EQ(partial.meta->oldestDay, "2026-12-09");
  EXPECT_TRUE(partial.isPartial());
  // The offset is applied: 19:10 at -08:00 is 03:10 UTC on the following day, and the quarter
  // second is kept.
  EXPECT_EQ(partial.fetchedAt(), instant::parseISO8601("2026-12-16T03:10:00.250Z"));
  EXPECT_EQ(PortalSearchOutput::decode(partial.toJson()), partial);

  // Tools wrote keys of these names for themselves before the contract read them.
  const auto other = decodeOutput(
      R"({"meta": {"limit": "10", "partial": "yes", "note": 3, "fetchedAt": 1797430302, "oldestDay": [1]},)"
      R"( "results": []})");
  // The document decodes although five keys have the wrong type. Each of them reads as absent,
  // unlike count and page, whose wrong types fail the whole document.
  ASSERT_TRUE(other.meta);
  EXPECT_EQ(other.meta->limit, std::nullopt);
  EXPECT_EQ(other.meta->partial, std::nullopt);
  EXPECT_EQ(other.meta->note, std::nullopt);
  EXPECT_EQ(other.meta->oldestDay, std::nullopt);
  EXPECT_EQ(other.fetchedAt(), std::nullopt);
  // A moment that cannot be read says nothing of when the reply was fetched.
  EXPECT_EQ(decodeOutput(R"({"meta": {"fetchedAt": "yesterday"}, "results": []})").fetchedAt(), std::nullopt);
  // A reply counts as whole without a meta, with partial set to false, and with a note alone: the
  // note is text for people and does not make a reply partial.
  for (const char* whole : {R"({"results": []})", R"({"meta": {"partial": false}, "results": []})",
                            R"({"meta": {"note": "--limit 500 is more than 100; 100 was used."}, "results": []})"}) {
    EXPECT_FALSE(decodeOutput(whole).isPartial()) << whole;
  }
}

TEST(PortalContractTests, PortalErrorDecodesAndRecognisesRateLimits) {
  const auto error = PortalError::decode(json::parse(R"({"error": "Portal said no", "code": "HTTP_ERROR", "x": 1})"));
  EXPECT_EQ(error, PortalError("Portal said no", "HTTP_ERROR"));
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
  // addresses.
  EXPECT_STREQ(error.what(), "Portal said no");
  EXPECT_EQ(PortalError::decode(error.toJson()), error);
  // Both error and code are required, and a null code is refused just like a missing one.
  EXPECT_THROW(PortalError::decode(json::parse(R"({"error": "x"})")), json::DecodingError);
  EXPECT_THROW(PortalError::decode(json::parse(R"({"code": "X"})")), json::DecodingError);
  EXPECT_THROW(PortalError::decode(json::parse(R"({"error": "x", "code": null})")), json::DecodingError);

  // The code is matched with its exact case. When it does not match, the message can still decide,
  // but the words "rate limited" in it are not enough.
  EXPECT_TRUE(PortalError("slow down", "RATE_LIMITED").isRateLimited());
  EXPECT_TRUE(PortalError("HTTP 429 Too Many Requests", "HTTP_ERROR").isRateLimited());
  EXPECT_FALSE(PortalError("rate limited", "rate_limited").isRateLimited());
  EXPECT_FALSE(PortalError("HTTP 500", "HTTP_ERROR").isRateLimited());
  EXPECT_TRUE(PortalError("Arbeitnow asks for fewer requests (HTTP 429). Wait a minute.", "HTTP_ERROR").isRateLimited());
  // The digits 429 count as a status and not as part of a number: 14290 contains them, and so does
  // a count of 429 postings, yet neither is a rate limit.
  EXPECT_FALSE(PortalError("HTTP 502 for /jobs/14290-data-scientist", "HTTP_ERROR").isRateLimited());
  EXPECT_FALSE(PortalError("read 429 postings, then the connection closed", "NETWORK").isRateLimited());
  // A board's throttle page passed on as a tool's text, and a 503 that names a wait.
  EXPECT_TRUE(PortalError("<html><head><title>Too Many Requests</title></head></html>", "CLI_FAILED").isRateLimited());
  EXPECT_TRUE(PortalError("Acme answered with HTTP 503 (Retry-After: 120).", "HTTP_ERROR").isRateLimited());
  EXPECT_FALSE(PortalError("Acme answered with HTTP 503.", "HTTP_ERROR").isRateLimited());
  // A Retry-After turns a 503 into a rate limit, but not a 500. In the next case the phrase runs
  // on into a longer word and 503 is a posting's number, so neither matches.
  EXPECT_FALSE(PortalError("HTTP 500; Retry-After: 60", "HTTP_ERROR").isRateLimited());
  EXPECT_FALSE(PortalError("Posting 503 of \"Too Many Requestsville\" is closed.", "NETWORK").isRateLimited());

  // Only the board's word that the posting is gone; a failure that may pass is not.
  EXPECT_TRUE(PortalError("lists no posting any more", "NOT_FOUND").isGone());
  EXPECT_TRUE(PortalError("removed", "GONE").isGone());
  // The code alone decides here, with its exact case: a 404 named in the message does not make a
  // posting gone.
  EXPECT_FALSE(PortalError("answered with HTTP 404.", "HTTP_ERROR").isGone());
  EXPECT_FALSE(PortalError("did not answer", "NETWORK_ERROR").isGone());
  EXPECT_FALSE(PortalError("gone", "not_found").isGone());
}

TEST(PortalContractTests, UsabilityAndKey) {
  struct Case {
    PortalResult result;
    bool usable;
  };
  // Title, company and url must each be present and non-empty. A single space passes, so callers
  // cannot take a usable result to have visible text in these fields.
  const Case cases[] = {
      {{.title = "Engineer", .company = "Acme", .url = "/j/1"}, true},
      {{.title = "Engineer", .company = " ", .url = "/j/1"}, true},  // not trimmed
      {{.title = " ", .company = "Acme", .url = "/j/1"}, true},
      {{.title = "Engineer", .company = "", .url = "/j/1"}, false},
      {{.title = "Engineer", .url = "/j/1"}, false},
      {{.company = "Acme", .url = "/j/1"}, false},
      {{.title = "Engineer", .company = "Acme", .url = ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result.isUsable(), c.usable) << c.result.toJson().dump();
  }

  // The outer parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces. The url leaves no trace in this key, because the title keeps all its
  // letters as a slug.
  EXPECT_EQ((PortalResult{.title = "Senior R&D Engineer", .company = "Acme Robotics Ltd.", .url = "/jobs/1"}.key()),
            "acme-robotics-ltd_senior-r-d-engineer");
  // Absent fields are keyed like empty strings, so results with no company, title or url all share
  // one key. Check usability before relying on a key.
  EXPECT_EQ(PortalResult{}.key(), JobKey::make("", "", ""));
}

TEST(PortalContractTests, PortalTagTakesPartInEquality) {
  PortalResult a{.title = "Engineer", .company = "Acme"};
  // The copy is made before the tags are set, so the tag is the one difference between a and b in
  // the last check.
  PortalResult b = a;
  EXPECT_EQ(a, b);
  a.portalTag = "jobs-ch";
  b.portalTag = "indeed";
  EXPECT_NE(a, b);
}

TEST(PortalContractTests, HealthValues) {
  struct Case {
    PortalHealth health;
    const char* raw;
    const char* label;
    bool reported;
  };
  // The raw value is the stored spelling and the label the one for display; they differ for the
  // last two states. Healthy is the one state that needs no report.
  const Case cases[] = {
      {PortalHealth::healthy, "healthy", "healthy", false},
      {PortalHealth::degraded, "degraded", "degraded", true},
      {PortalHealth::broken, "broken", "broken", true},
      {PortalHealth::inconclusiveRateLimited, "inconclusiveRateLimited", "inconclusive (rate-limited)", true},
      {PortalHealth::skippedDisabled, "skippedDisabled", "skipped (disabled)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(rawValue(c.health), c.raw);
    EXPECT_EQ(label(c.health), c.label);
    EXPECT_EQ(needsReporting(c.health), c.reported);
    EXPECT_EQ(portalHealthFromRaw(c.raw), c.health);
    EXPECT_EQ(decodePortalHealth(toJson(c.health)), c.health);
  }
  // A label is not accepted in place of a raw value, and case matters. The lookup from a string
  // answers with nullopt, while decoding from JSON throws for the same kind of input.
  EXPECT_EQ(portalHealthFromRaw("inconclusive (rate-limited)"), std::nullopt);
  EXPECT_EQ(portalHealthFromRaw("Healthy"), std::nullopt);
  EXPECT_THROW(decodePortalHealth(Json("skipped (disabled)")), json::DecodingError);
  EXPECT_THROW(decodePortalHealth(Json(1)), json::DecodingError);
}

TEST(PortalContractTests, DegradedSignals) {
  using Results = std::vector<PortalResult>;
  struct Case {
    const char* name;
    Results results;
    // Both an absent and an empty host switch the URL check off; the other checks still run.
    std::optional<std::string> host;
    std::vector<std::string> signals;
  };
  const PortalResult good{.title = "Engineer", .company = "Acme", .url = "https://jobs.example/1"};
  // Signals come in a fixed order: companies, empty titles, markup in titles, then URLs. The
  // company signal needs every result to lack one, and an empty list raises nothing. In the last
  // row, two of the four results have no URL to judge; the upper-case host and the foreign one
  // remain, which gives 2.
  const Case cases[] = {
      {"no results, no check", {}, "jobs.example", {}},
      {"clean list", {good, good}, "jobs.example", {}},
      {"all four, in order",
       {{.title = "", .url = "https://other.example/1"},
        {.title = "R&amp;D Engineer", .company = "", .url = "https://jobs.example/2"}},
       "jobs.example",
       {"company null or empty on all 2 results", "empty titles", "undecoded entities or HTML in titles",
        "1 URLs do not point at jobs.example"}},
      {"one company suppresses the company signal",
       {{.title = "A", .url = "u"}, {.title = "B", .company = "Acme", .url = "u"}},
       std::nullopt,
       {}},
      {"absent title counts as empty", {{.company = "Acme"}, good}, std::nullopt, {"empty titles"}},
      {"a lone < is markup", {{.title = "C <3 you", .company = "Acme"}}, std::nullopt,
       {"undecoded entities or HTML in titles"}},
      {"&#39; is markup", {{.title = "Dev&#39;s role", .company = "Acme"}}, std::nullopt,
       {"undecoded entities or HTML in titles"}},
      {"a plain ampersand is not", {{.title = "R&D & Ops &amb", .company = "Acme"}}, std::nullopt, {}},
      {"entities are case-sensitive", {{.title = "R&AMP;D", .company = "Acme"}}, std::nullopt, {}},
      {"host empty skips the URL check", {{.title = "A", .company = "B", .url = "https://x/1"}}, "", {}},
      {"host absent skips the URL check", {{.title = "A", .company = "B", .url = "https://x/1"}}, std::nullopt, {}},
      {"results without URL are not counted; host test is case-sensitive",
       {{.title = "A", .company = "B"},
        {.title = "A", .company = "B", .url = ""},
        {.title = "A", .company = "B", .url = "https://JOBS.EXAMPLE/1"},
        {.title = "A", .company = "B", .url = "https://elsewhere/2"}},
       "jobs.example",
       {"2 URLs do not point at jobs.example"}},
  };
  for (const auto& c : cases) {
    // The vectors are compared whole, so wording, order and number of signals are all fixed,
    // including the plural "1 URLs" for a single one.
    EXPECT_EQ(PortalDiagnosis::degradedSignals(c.results, c.host), c.signals) << c.name;
  }
}

}  // namespace
}  // namespace korvani
