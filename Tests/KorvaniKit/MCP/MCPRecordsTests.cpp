/*
 * Pins how the MCP records turn into JSON and back, and how they fail. Most tests build a value,
 * compare toJson() as exact text or by key, then decode it and expect an equal value. Malformed
 * JSON surfaces as MCPDecodingError with a kind, path and expected type, while a well-formed draft
 * that breaks a rule surfaces as MCPFault. The tests share only constants and a sample profile
 * builder, so they can run in any order.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "KorvaniKit/MCP/MCPDataSource.h"

namespace {

using namespace korvani;
using json::Json;

// Both parse results are dereferenced without a check, outside any test, so these literals must
// stay parseable.
const UUID kId = *UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const Instant kWhen = *instant::parseISO8601("2025-01-31T09:30:00Z");

// ---- faults ----

TEST(MCPFaultTest, MessagesPerCase) {
  struct Case {
    MCPFault fault;
    const char* message;
  };
  const Case cases[] = {
      {MCPFault::startupFailed("The store is full."), "The operation could not start: The store is full."},
      {MCPFault::notSetUp("there is no search to run yet"), "Korvani is not ready: there is no search to run yet"},
      // The id prints upper-case even though it was read lower-case.
      {MCPFault::noSuchSearch(kId), "No search with id 0F8FAD5B-D9CB-469F-A165-70867728950E."},
      {MCPFault::noSuchMatch(""), "No match with key ."},
      {MCPFault::noSuchMatch("acme|dev|berlin"), "No match with key acme|dev|berlin."},
      {MCPFault::noSuchRun(kId), "No run with id 0F8FAD5B-D9CB-469F-A165-70867728950E."},
      {MCPFault::badArgument(""), ""},
      {MCPFault::badArgument("Use a whole number."), "Use a whole number."},
      {MCPFault::busy(), "Korvani is busy building a profile or running another operation."},
      {MCPFault::shuttingDown(), "Korvani is shutting down."},
  };
  for (const auto& c : cases) {
    // Both ways to read the text must agree: message() and the exception's what(), which
    // EXPECT_STREQ compares by characters, not by pointer.
    EXPECT_EQ(c.fault.message(), c.message);
    EXPECT_STREQ(c.fault.what(), c.message);
  }
}

// Two faults are equal only when case and payload both match. The same id under noSuchSearch and
// noSuchRun differs, as does the same text under noSuchMatch and badArgument, and one trailing
// space is enough to tell two notSetUp faults apart.
TEST(MCPFaultTest, EqualityGoesByCaseAndPayload) {
  EXPECT_EQ(MCPFault::busy(), MCPFault::busy());
  EXPECT_EQ(MCPFault::noSuchSearch(kId), MCPFault::noSuchSearch(kId));
  EXPECT_NE(MCPFault::noSuchSearch(kId), MCPFault::noSuchSearch(UUID()));
  EXPECT_NE(MCPFault::noSuchSearch(kId), MCPFault::noSuchRun(kId));
  EXPECT_NE(MCPFault::noSuchMatch("x"), MCPFault::badArgument("x"));
  EXPECT_NE(MCPFault::notSetUp("a"), MCPFault::notSetUp("a "));
}

// ---- read records ----

TEST(MCPRecordsTest, SummaryWithoutScoreLeavesScoreKeysOut) {
  // Braces fill the fields by position, so reordering the struct's fields would shift these
  // values. The four nullopt fields must vanish from the text, not appear as null.
  MCPMatchSummary summary{"k", "Dev", "Acme", "Berlin", "https://x.example/a", "board",
                          std::nullopt, std::nullopt, kWhen, "new", std::nullopt, std::nullopt, true};
  const Json written = summary.toJson();
  // The whole text is compared, so an added key, a null or a change in order fails here. Keys come
  // out sorted by name and slashes are not escaped.
  EXPECT_EQ(written.dump(),
            R"({"company":"Acme","firstSeen":"2025-01-31T09:30:00Z","isScoreStale":true,"key":"k","location":"Berlin",)"
            R"("portal":"board","status":"new","title":"Dev","url":"https://x.example/a"})");
  EXPECT_EQ(MCPMatchSummary::decode(written), summary);

  // With three of the optionals filled, their keys appear, and the fourth still has to survive the
  // round trip as empty.
  summary.postedDate = "2025-01-02";
  summary.overall = 81;
  summary.band = "Strong Fit";
  const Json scored = summary.toJson();
  EXPECT_EQ(scored["overall"], 81);
  EXPECT_EQ(scored["band"], "Strong Fit");
  EXPECT_EQ(scored["postedDate"], "2025-01-02");
  EXPECT_EQ(MCPMatchSummary::decode(scored), summary);
}

// Lists and optionals differ when nothing was scored: strengths and gaps are written as empty
// arrays, while an unset score, verdict, time or model leaves no key.
TEST(MCPRecordsTest, DetailWithoutScoreHasEmptyListsAndNoScoreKeys) {
  MCPMatchDetail detail;
  detail.summary = MCPMatchSummary{"k", "t", "c", "l", "u", "p", std::nullopt, std::nullopt, kWhen, "new",
                                   std::nullopt, std::nullopt, false};
  detail.description = "Text";
  const Json written = detail.toJson();
  EXPECT_EQ(written["strengths"], Json::array());
  EXPECT_EQ(written["gaps"], Json::array());
  for (const char* key :
       {"technical", "experience", "behavioral", "career", "locationVerdict", "languageGate", "scoredAt", "scoringModel"}) {
    EXPECT_FALSE(written.contains(key)) << key;
  }
  EXPECT_EQ(MCPMatchDetail::decode(written), detail);

  // A partly filled detail has to round trip too: experience, behavioral and the others left unset
  // must come back unset, not as zero or empty text.
  detail.technical = 80;
  detail.locationVerdict = "PASS";
  detail.strengths = {"C++"};
  detail.scoredAt = kWhen;
  detail.scoringModel = "claude";
  EXPECT_EQ(MCPMatchDetail::decode(detail.toJson()), detail);
  EXPECT_EQ(detail.toJson()["scoredAt"], "2025-01-31T09:30:00Z");
}

TEST(MCPRecordsTest, RunStatusAndRescoreStatusRoundTrip) {
  // Because the counts 10, 4 and 3 differ, a swap of found, stored and scored would show. Adding
  // three minutes to 09:30 gives the finishedAt of 09:33 below.
  MCPRunStatus finished{kId, true, false, kWhen, kWhen + std::chrono::minutes(3), {}, 10, 4, 3, std::nullopt, {}, {}};
  const Json written = finished.toJson();
  EXPECT_EQ(written.dump(),
            R"({"errors":[],"finishedAt":"2025-01-31T09:33:00Z","found":10,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
            R"("isFinished":true,"phases":[],"portalTrouble":[],"scored":3,"startedAt":"2025-01-31T09:30:00Z",)"
            R"("stored":4,"wasAlreadyRunning":false})");
  EXPECT_EQ(MCPRunStatus::decode(written), finished);
  // A status written before runs carried their errors reads as one without any.
  Json older = written;
  older.erase("errors");
  EXPECT_EQ(MCPRunStatus::decode(older), finished);
  MCPRunStatus failed = finished;
  failed.errors = {"Arbeitnow: Could not reach www.arbeitnow.com.", "Stopped by you."};
  // The lines are compared as one array, so their wording and their order both have to survive.
  EXPECT_EQ(failed.toJson()["errors"], Json(failed.errors));
  EXPECT_EQ(MCPRunStatus::decode(failed.toJson()), failed);

  // A run still going has no end time and no found, stored or scored count. Its second phase lacks
  // both numbers, which checks optionals inside list entries; 0.25 and 42.5 are exact in binary,
  // so comparing them after the round trip involves no rounding.
  MCPRunStatus running{kId, false, true, kWhen, std::nullopt,
                       {{"search", "Searching", "active", 0.25, 42.5}, {"score", "Scoring", "pending", std::nullopt, std::nullopt}},
                       std::nullopt, std::nullopt, std::nullopt, 2, {"board: rate limited"}, {}};
  EXPECT_EQ(MCPRunStatus::decode(running.toJson()), running);
  EXPECT_FALSE(running.toJson().contains("finishedAt"));

  // With nothing selected there is no run, only a note, and the missing run gets no key in the
  // text.
  const MCPRescoreStatus nothing{0, std::nullopt,
                                 "Nothing to score again: every match in that window was already scored against the "
                                 "current profile."};
  EXPECT_EQ(nothing.toJson().dump(),
            R"({"note":"Nothing to score again: every match in that window was already scored against the current profile.","selected":0})");
  EXPECT_EQ(MCPRescoreStatus::decode(nothing.toJson()), nothing);
  // The opposite shape: a run without a note. Decoding must rebuild the whole nested run status,
  // phases included, for the two to be equal.
  const MCPRescoreStatus started{5, running, std::nullopt};
  EXPECT_EQ(MCPRescoreStatus::decode(started.toJson()), started);
}

// A full search is read strictly, unlike a draft: a required key that is absent and one that is
// null both throw.
TEST(MCPRecordsTest, SearchRoundTripsAndNeedsEveryKey) {
  const MCPSearch search{kId, "Rust", {"rust developer"}, {{"Berlin", 25}, {"Remote", 0}}, 14, {}, true, 20, kWhen};
  const Json written = search.toJson();
  EXPECT_EQ(written["uuid"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(written["places"][0].dump(), R"({"name":"Berlin","radiusKm":25})");
  EXPECT_EQ(MCPSearch::decode(written), search);

  // Ids are compared by value, so the case of the letters in the JSON does not matter.
  Json lowerCase = written;
  lowerCase["uuid"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(MCPSearch::decode(lowerCase), search);

  Json missing = written;
  missing.erase("resultLimit");
  EXPECT_THROW(MCPSearch::decode(missing), MCPDecodingError);
  Json nullRequired = written;
  nullRequired["title"] = nullptr;
  EXPECT_THROW(MCPSearch::decode(nullRequired), MCPDecodingError);
}

// ---- reading failures say where and what ----

TEST(MCPRecordsTest, DecodingErrorsNameTheKindPathAndType) {
  // The path lists object keys by name and array positions as "Index n", counted from 0, from the
  // root down to the value that failed. It is empty when the root itself has the wrong type.
  struct Case {
    const char* text;
    MCPDecodingError::Kind kind;
    std::vector<std::string> path;
    const char* type;
  };
  // The kind depends on what was found. Another JSON type, such as "7" for an Int or 1 for a Bool,
  // is typeMismatch. A number that Int cannot hold, such as 2.5 or 2^64-1, is dataCorrupted. Null
  // as a list item is valueNotFound, and a missing key inside a place is keyNotFound. Each text
  // carries one defect, so the order in which fields are read does not affect the result.
  const Case cases[] = {
      {R"({"places":[{"name":"Berlin"}]})", MCPDecodingError::Kind::keyNotFound, {"places", "Index 0", "radiusKm"}, "Int"},
      {R"({"places":[{"name":"Berlin","radiusKm":2.5}]})", MCPDecodingError::Kind::dataCorrupted,
       {"places", "Index 0", "radiusKm"}, "Int"},
      {R"({"terms":["a",null]})", MCPDecodingError::Kind::valueNotFound, {"terms", "Index 1"}, "String"},
      {R"({"terms":"a"})", MCPDecodingError::Kind::typeMismatch, {"terms"}, "Array"},
      {R"({"maxAgeDays":"7"})", MCPDecodingError::Kind::typeMismatch, {"maxAgeDays"}, "Int"},
      {R"({"resultLimit":18446744073709551615})", MCPDecodingError::Kind::dataCorrupted, {"resultLimit"}, "Int"},
      {R"({"isEnabled":1})", MCPDecodingError::Kind::typeMismatch, {"isEnabled"}, "Bool"},
      {R"([])", MCPDecodingError::Kind::typeMismatch, {}, "Object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      MCPSearchDraft::decode(Json::parse(c.text));
      // Reached only if decode returned, which is a failure for each of these inputs.
      ADD_FAILURE() << "decoded";
    } catch (const MCPDecodingError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.codingPath(), c.path);
      EXPECT_EQ(error.expectedType(), c.type);
    }
  }
  // Whole numbers written with a fraction part or an exponent are still whole numbers.
  EXPECT_EQ(MCPSearchDraft::decode(Json::parse(R"({"maxAgeDays":7.0,"resultLimit":1e2})")).resultLimit, 100);
}

// ---- search drafts ----

TEST(MCPSearchDraftTest, KeepsAbsentNullAndEmptyApart) {
  // Title as null and places left out both give nullopt, while terms as [] gives a list that is
  // present but empty. The unknown uuid key is skipped.
  const auto draft = MCPSearchDraft::decode(
      Json::parse(R"({"uuid":"ignored","title":null,"terms":[],"portals":["a"],"isEnabled":false,"maxAgeDays":-3})"));
  EXPECT_EQ(draft.title, std::nullopt);  // null counts as absent
  EXPECT_EQ(draft.terms, std::vector<std::string>{});
  EXPECT_EQ(draft.places, std::nullopt);
  EXPECT_EQ(draft.portals, std::vector<std::string>{"a"});
  EXPECT_EQ(draft.isEnabled, false);
  EXPECT_EQ(draft.maxAgeDays, -3);  // carried unchanged
  // Writing keeps that difference: the empty terms list appears, while title, places and the
  // unread uuid do not.
  EXPECT_EQ(draft.toJson().dump(), R"({"isEnabled":false,"maxAgeDays":-3,"portals":["a"],"terms":[]})");
  EXPECT_EQ(MCPSearchDraft::decode(draft.toJson()), draft);
  EXPECT_EQ(MCPSearchDraft::decode(Json::object()), MCPSearchDraft{});
}

// The title is judged first, then the terms, so a draft lacking both reports only the title. Blank
// terms count as missing, and one usable term among blanks is enough: {"", "rust"} passes.
TEST(MCPSearchDraftTest, ValidatedForCreateNeedsATitleThenATerm) {
  const std::string noTitle = "A new search needs a title.";
  const std::string noTerm = "A new search needs at least one term to look for.";
  struct Case {
    MCPSearchDraft draft;
    std::string fault;  // empty: passes
  };
  using Terms = std::vector<std::string>;
  auto draft = [](std::optional<std::string> title, std::optional<Terms> terms) {
    MCPSearchDraft value;
    value.title = std::move(title);
    value.terms = std::move(terms);
    value.resultLimit = -1;  // other fields play no part
    return value;
  };
  const Case cases[] = {
      {draft(" \t\n", Terms{"rust"}), noTitle},
      {draft(std::nullopt, std::nullopt), noTitle},
      {draft(std::nullopt, Terms{"rust"}), noTitle},
      {draft("Rust", std::nullopt), noTerm},
      {draft("Rust", Terms{}), noTerm},
      {draft("Rust", Terms{"", "   "}), noTerm},
      {draft("Rust", Terms{"\u3000\u2028"}), noTerm},  // Unicode blanks and line breaks
      {draft(" Rust ", Terms{"", "rust"}), ""},
  };
  for (const auto& c : cases) {
    if (c.fault.empty()) {
      // Trimming only decides: the draft comes back exactly as it went in.
      EXPECT_EQ(c.draft.validatedForCreate(), c.draft);
      continue;
    }
    try {
      c.draft.validatedForCreate();
      ADD_FAILURE() << "passed";
    } catch (const MCPFault& fault) {
      // Equality covers case and text, so another kind of fault with the same words would not
      // pass.
      EXPECT_EQ(fault, MCPFault::badArgument(c.fault));
    }
  }
}

// ---- profile patches ----

ProfileDraft sampleProfile() {
  // Headline, experience and education stay at their defaults, so a value found there after a
  // patch can only come from the patch.
  ProfileDraft draft;
  draft.name = "Ada";
  draft.summary = "Builds things.";
  draft.languages = {ProfileDraft::Language("English", "native")};
  draft.primarySkills = {"C++"};
  draft.dealBreakers = {"night shifts"};
  return draft;
}

// A patch is empty when no known field is present. Null and unknown keys therefore leave it empty,
// but an empty list or empty string is a value and makes it non-empty.
TEST(MCPProfilePatchTest, EmptinessCountsPresentEmptyValues) {
  EXPECT_TRUE(MCPProfilePatch{}.isEmpty());
  EXPECT_TRUE(MCPProfilePatch::decode(Json::object()).isEmpty());
  EXPECT_TRUE(MCPProfilePatch::decode(Json::parse(R"({"dealBreakers":null,"unknown":1})")).isEmpty());

  const auto clear = MCPProfilePatch::decode(Json::parse(R"({"dealBreakers":[]})"));
  EXPECT_FALSE(clear.isEmpty());
  // The empty list clears: the sample's "night shifts" goes away, while the name, which the patch
  // does not mention, stays.
  const auto applied = clear.applied(sampleProfile());
  EXPECT_TRUE(applied.dealBreakers.empty());
  EXPECT_EQ(applied.name, "Ada");

  EXPECT_FALSE(MCPProfilePatch::decode(Json::parse(R"({"summary":""})")).isEmpty());
}

TEST(MCPProfilePatchTest, PresentFieldsReplaceWholeAndAbsentOnesStay) {
  const auto patch = MCPProfilePatch::decode(Json::parse(R"({
    "headline":" Engineer ",
    "primarySkills":["Rust","Rust"],
    "languages":[{"name":"German","level":"B2","id":"ignored"}],
    "experience":[{"title":"Dev","company":"Acme","location":"Berlin","startDate":"2020","endDate":"","highlights":["x"]}],
    "education":[{"degree":"MSc","field":"CS","institution":"TU","year":"2019"}]})"));
  // Copies are taken before applied() runs, so the comparisons below would reveal a change to the
  // profile or the patch.
  const ProfileDraft before = sampleProfile();
  const ProfileDraft copy = before;
  const MCPProfilePatch patchCopy = patch;
  const ProfileDraft after = patch.applied(before);

  EXPECT_EQ(before, copy);  // neither input is changed
  EXPECT_EQ(patch, patchCopy);
  EXPECT_EQ(after.headline, " Engineer ");  // not trimmed
  EXPECT_EQ(after.primarySkills, (std::vector<std::string>{"Rust", "Rust"}));  // replaced, not merged
  // ASSERT stops the test if the list has the wrong size, because the next lines index into it. A
  // size of 1 also shows that the sample's English entry is gone, not kept beside German.
  ASSERT_EQ(after.languages.size(), 1u);
  EXPECT_EQ(after.languages[0].name, "German");
  EXPECT_EQ(after.languages[0].level, "B2");
  ASSERT_EQ(after.experience.size(), 1u);
  EXPECT_EQ(after.experience[0].highlights, std::vector<std::string>{"x"});
  ASSERT_EQ(after.education.size(), 1u);
  EXPECT_EQ(after.education[0].institution, "TU");
  // These last values come from the sample, as the patch names none of the three fields.
  EXPECT_EQ(after.name, "Ada");
  EXPECT_EQ(after.summary, "Builds things.");
  EXPECT_EQ(after.dealBreakers, std::vector<std::string>{"night shifts"});

  // Written back with the same keys; entries without their identities.
  const Json written = patch.toJson();
  EXPECT_EQ(written["languages"].dump(), R"([{"level":"B2","name":"German"}])");
  EXPECT_FALSE(written.contains("name"));
  // Rereading restores the content but makes new language entries, so their ids do not survive a
  // trip through JSON.
  const auto reread = MCPProfilePatch::decode(written);
  EXPECT_EQ(reread.headline, patch.headline);
  EXPECT_EQ(reread.education->at(0).degree, "MSc");
  EXPECT_NE(reread.languages->at(0).id, patch.languages->at(0).id);  // fresh identities
}

// One bad entry costs the valid name as well: decode throws, so the caller gets no partly filled
// patch.
TEST(MCPProfilePatchTest, AnIncompleteEntryFailsTheWholePatch) {
  try {
    MCPProfilePatch::decode(Json::parse(R"({"name":"Bob","languages":[{"name":"French"}]})"));
    ADD_FAILURE() << "decoded";
  } catch (const MCPDecodingError& error) {
    EXPECT_EQ(error.kind(), MCPDecodingError::Kind::keyNotFound);
    // The path leads to the missing key itself: the first language entry has a name but no level.
    EXPECT_EQ(error.codingPath(), (std::vector<std::string>{"languages", "Index 0", "level"}));
  }
  // Experience entries are as strict; a title alone is not enough.
  EXPECT_THROW(MCPProfilePatch::decode(Json::parse(R"({"experience":[{"title":"Dev"}]})")), MCPDecodingError);
}

}  // namespace
