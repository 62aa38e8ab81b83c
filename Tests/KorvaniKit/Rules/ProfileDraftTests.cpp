/*
 * Checks how a ProfileDraft is read from JSON, written back, compared, judged empty and turned
 * into search titles. Most of the decoding and encoding checks start from one complete sample,
 * changed where a test needs a missing, mistyped or extra value. Decoding gives entries such as
 * languages and jobs new ids that the JSON doesn't carry, and equality takes those ids into
 * account. That is why round trips are compared as JSON, or as drafts without entries.
 */
#include "KorvaniKit/Rules/ProfileDraft.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvani {
namespace {

using json::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A complete draft as an agent would answer it.
Json sampleJSON() {
  // Parsed anew on each call, so a test can erase or overwrite keys without affecting another.
  return json::parse(R"({
    "name": "Anna Berg", "headline": "Data engineer", "location": "Berlin", "email": "anna@example.com",
    "phone": "+49 30 1234", "summary": "Builds pipelines.",
    "languages": [{"name": "German", "level": "native"}, {"name": "English", "level": "C1"}],
    "primarySkills": ["Python", "SQL"], "secondarySkills": ["Go"],
    "experience": [{"title": "Data Engineer", "company": "Acme", "location": "Berlin", "startDate": "2019-03",
                    "endDate": "present", "highlights": ["Cut costs by 30%"]}],
    "education": [{"degree": "MSc", "field": "Physics", "institution": "City University", "year": "2018"}],
    "certifications": ["AWS"], "careerGoals": ["Lead a team"], "dealBreakers": ["Relocation"],
    "suggestedSearchTitles": ["Data Engineer"]
  })");
}

// Turns the outcome into text so that failures can sit in a table. An unexpected success yields
// "decoded", which contains none of the expected fragments and so fails the check. An exception of
// another type is not caught here and fails the test.
std::string decodeFailure(const Json& value) {
  try {
    ProfileDraft::decode(value);
  } catch (const json::DecodingError& error) {
    return error.what();
  }
  return "decoded";
}

TEST(ProfileDraftTest, DecodesEveryFieldAsWritten) {
  const auto draft = ProfileDraft::decode(sampleJSON());
  EXPECT_EQ(draft.name, "Anna Berg");
  EXPECT_EQ(draft.phone, "+49 30 1234");
  ASSERT_EQ(draft.languages.size(), 2u);
  EXPECT_EQ(draft.languages[1].name, "English");
  EXPECT_EQ(draft.languages[1].level, "C1");
  EXPECT_THAT(draft.primarySkills, ElementsAre("Python", "SQL"));
  ASSERT_EQ(draft.experience.size(), 1u);
  EXPECT_EQ(draft.experience[0].startDate, "2019-03");
  EXPECT_EQ(draft.experience[0].endDate, "present");
  EXPECT_THAT(draft.experience[0].highlights, ElementsAre("Cut costs by 30%"));
  ASSERT_EQ(draft.education.size(), 1u);
  EXPECT_EQ(draft.education[0].field, "Physics");
  EXPECT_EQ(draft.education[0].year, "2018");
  EXPECT_THAT(draft.dealBreakers, ElementsAre("Relocation"));
  EXPECT_THAT(draft.suggestedSearchTitles, ElementsAre("Data Engineer"));
}

TEST(ProfileDraftTest, DecodingFailsAtTheFirstBadKey) {
  const auto without = [](const char* key) {
    auto value = sampleJSON();
    value.erase(key);
    return value;
  };
  const auto with = [](const char* key, Json replacement) {
    auto value = sampleJSON();
    value[key] = std::move(replacement);
    return value;
  };
  // The helpers above change top-level keys, so faults inside an entry are set up by hand.
  auto noHighlights = sampleJSON();
  noHighlights["experience"][0].erase("highlights");
  auto numericYear = sampleJSON();
  numericYear["education"][0]["year"] = 2018;

  // The key column holds the part of the message that locates the fault: a key in curly quotes, or
  // a path with a zero-based index. In ["Lead", 1] the number is the second element, hence
  // careerGoals[1].
  const struct {
    const char* label;
    Json value;
    const char* key;
  } cases[] = {
      {"empty object", Json::object(), "\u201Cname\u201D"},
      {"no deal breakers", without("dealBreakers"), "\u201CdealBreakers\u201D"},
      {"number for text", with("phone", 4930), "\u201Cphone\u201D"},
      {"null list", with("languages", nullptr), "\u201Clanguages\u201D"},
      {"text for list", with("primarySkills", "Python"), "\u201CprimarySkills\u201D"},
      {"number in a list", with("careerGoals", Json::array({"Lead", 1})), "careerGoals[1]"},
      {"entry without a key", noHighlights, "highlights"},
      {"number in an entry", numericYear, "year"},
      {"entry that is no object", with("languages", Json::array({"English"})), "languages[0]"},
      {"not an object", Json::array(), "profile"},
  };
  for (const auto& c : cases) EXPECT_THAT(decodeFailure(c.value), HasSubstr(c.key)) << c.label;
  // An empty object lacks every key, so naming this one also pins down which key is checked first.
  EXPECT_EQ(decodeFailure(Json::object()), "No value is associated with the key \u201Cname\u201D.");
}

TEST(ProfileDraftTest, DecodingKeepsValuesAndIgnoresUnknownKeys) {
  auto value = sampleJSON();
  value["website"] = "https://anna.example";
  // The id is not a valid UUID, yet decoding succeeds because an incoming id is ignored like any
  // other unknown key.
  value["languages"] = Json::array({{{"name", "German"}, {"level", "native"}, {"id", "not-a-uuid"}}});
  // Blank and padded strings must come through unchanged; trimming happens later, in
  // suggestedTitles.
  value["primarySkills"] = Json::array({"", "  Go "});
  value["experience"] = Json::array();
  const auto draft = ProfileDraft::decode(value);
  ASSERT_EQ(draft.languages.size(), 1u);
  EXPECT_EQ(draft.languages[0].name, "German");
  EXPECT_THAT(draft.primarySkills, ElementsAre("", "  Go "));
  EXPECT_TRUE(draft.experience.empty());
}

TEST(ProfileDraftTest, EmptyDraftWritesEveryKey) {
  const auto encoded = ProfileDraft{}.encode();
  // Six text fields and nine lists make up the 15 keys. Empty values are written out because
  // decoding rejects a missing key.
  ASSERT_EQ(encoded.size(), 15u);
  int strings = 0;
  int arrays = 0;
  for (const auto& [key, value] : encoded.items()) {
    if (value == Json("")) ++strings;
    if (value == Json::array()) ++arrays;
  }
  EXPECT_EQ(strings, 6);
  EXPECT_EQ(arrays, 9);
  // Equality can hold here because a default draft has no entries and therefore no generated ids.
  EXPECT_EQ(ProfileDraft::decode(encoded), ProfileDraft{});
}

TEST(ProfileDraftTest, EncodingWritesEntriesWithoutIdsInDeclarationOrder) {
  const auto draft = ProfileDraft::decode(sampleJSON());
  const auto encoded = draft.encode();
  // An id or other extra key in the output would break this equality.
  EXPECT_EQ(encoded, sampleJSON());

  const std::string text = draft.encode<json::OrderedJson>().dump();
  // Position 0 is the opening brace, so position 1 means the name is the first key written.
  EXPECT_EQ(text.find("\"name\""), 1u);
  EXPECT_LT(text.find("\"summary\""), text.find("\"languages\""));
  EXPECT_LT(text.find("\"dealBreakers\""), text.find("\"suggestedSearchTitles\""));
  EXPECT_EQ(text.find("\"id\""), std::string::npos);
  // The match runs from brace to brace, so a reordered or added key inside the entry would make it
  // fail.
  EXPECT_NE(text.find(R"({"title":"Data Engineer","company":"Acme","location":"Berlin","startDate":"2019-03",)"
                      R"("endDate":"present","highlights":["Cut costs by 30%"]})"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"degree":"MSc","field":"Physics","institution":"City University","year":"2018"})"),
            std::string::npos);
}

TEST(ProfileDraftTest, EntriesAreIdentifiedByFreshIds) {
  // Decoding makes new entries, so drafts with entries never equal their re-decoded selves.
  EXPECT_NE(ProfileDraft::decode(sampleJSON()), ProfileDraft::decode(sampleJSON()));
  auto noEntries = sampleJSON();
  // These three lists hold the entries with ids; the remaining fields compare by content alone.
  noEntries["languages"] = noEntries["experience"] = noEntries["education"] = Json::array();
  EXPECT_EQ(ProfileDraft::decode(noEntries), ProfileDraft::decode(noEntries));

  const auto draft = ProfileDraft::decode(sampleJSON());
  // Copying keeps the ids, so the copy stays equal until its content changes.
  auto copy = draft;
  EXPECT_EQ(copy, draft);
  copy.experience[0].highlights.push_back("More");
  EXPECT_NE(copy, draft);

  EXPECT_NE(ProfileDraft::Language("German", "native"), ProfileDraft::Language("German", "native"));
  EXPECT_NE(ProfileDraft::Education().id, ProfileDraft::Education().id);
  EXPECT_NE(ProfileDraft::Experience("a", "b", "c", "d", "e", {}).id,
            ProfileDraft::Experience("a", "b", "c", "d", "e", {}).id);
}

TEST(ProfileDraftTest, IsEmptyLooksAtNameRolesSkillsAndStudiesOnly) {
  ProfileDraft sideFieldsOnly;
  sideFieldsOnly.summary = "Summary";
  sideFieldsOnly.languages = {ProfileDraft::Language("German", "native")};
  sideFieldsOnly.secondarySkills = {"Go"};
  EXPECT_TRUE(sideFieldsOnly.isEmpty());

  // Presence counts, not content: a single space as name, a blank skill or a default entry is
  // enough to make the draft non-empty.
  ProfileDraft spaceName;
  spaceName.name = " ";
  ProfileDraft skill;
  skill.primarySkills = {""};
  ProfileDraft role;
  role.experience = {ProfileDraft::Experience()};
  ProfileDraft study;
  study.education = {ProfileDraft::Education()};
  for (const auto& draft : {spaceName, skill, role, study}) EXPECT_FALSE(draft.isEmpty());
}

TEST(ProfileDraftTest, SuggestedTitles) {
  const auto role = [](const char* title) { return ProfileDraft::Experience(title, "", "", "", "", {}); };
  ProfileDraft draft;
  draft.suggestedSearchTitles = {"Data Engineer", " data engineer ", "", "ML Engineer"};
  draft.experience = {role("Data engineer"), role("Analyst\n"), role("  ")};
  // Suggested titles come first, then job titles. Each is trimmed, blanks are dropped, and a
  // repeat differing only in case loses to the earlier spelling. So " data engineer " and "Data
  // engineer" both fall to "Data Engineer", while "Analyst\n" is added as "Analyst".
  EXPECT_THAT(draft.suggestedTitles(), ElementsAre("Data Engineer", "ML Engineer", "Analyst"));

  ProfileDraft rolesOnly;
  // Case matching must reach beyond ASCII, since É and é count as the same letter, and trimming
  // must also remove the Unicode line separator U+2028.
  rolesOnly.experience = {role("Analyst"), role("\u00C9conomiste"), role("ANALYST"), role("\u00E9conomiste\u2028")};
  EXPECT_THAT(rolesOnly.suggestedTitles(), ElementsAre("Analyst", "\u00C9conomiste"));
}

}  // namespace
}  // namespace korvani
