#include "KorvaniKit/Rules/ProfileMerge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvani {
namespace {

using Lines = std::vector<std::string>;

// A text field of the last build, of the profile now and of the new build, and what the merge
// keeps: the user's edit over an update that leaves the field alone or empty, the update's
// text where the user changed nothing or where the update changes the field too. An empty
// answer keeps the stored text, whoever wrote it, and is named as no change.
TEST(ProfileMergeTest, ATextFieldIsTheUsersUnlessTheUpdateChangesItToo) {
  struct Case {
    const char* what;
    std::string applied, current, update, merged;
    bool changed, left;
  };
  const std::vector<Case> cases = {
      {"untouched, unchanged", "Analyst", "Analyst", "Analyst", "Analyst", false, false},
      {"untouched, the update changes it", "Analyst", "Analyst", "Senior analyst", "Senior analyst", true, false},
      {"untouched, the update leaves it empty", "Analyst", "Analyst", "", "Analyst", false, false},
      {"typed, the update repeats the old text", "Analyst", "Data lead", "Analyst", "Data lead", false, true},
      {"typed, the update leaves it out", "Analyst", "Data lead", "", "Data lead", false, true},
      {"typed where the build had none", "", "Data lead", "", "Data lead", false, true},
      {"typed, the update changes it too", "Analyst", "Data lead", "Senior analyst", "Senior analyst", true, false},
      {"typed, the update agrees", "Analyst", "Data lead", "Data lead", "Data lead", false, false},
      {"cleared, the update repeats the old text", "Analyst", "", "Analyst", "", false, true},
  };
  for (const Case& c : cases) {
    ProfileDraft applied, current, update;
    applied.headline = c.applied;
    current.headline = c.current;
    update.headline = c.update;
    const auto result = ProfileMerge::merge(applied, current, update);
    EXPECT_EQ(result.draft.headline, c.merged) << c.what;
    EXPECT_EQ(result.report.changed == Lines{"the headline"}, c.changed) << c.what;
    EXPECT_EQ(result.report.left == Lines{"the headline"}, c.left) << c.what;
  }
}

// Entries of a list: the user's additions stay and their removals stay removed, whatever the
// update says; entries the user never touched follow the update; the update's new entries come
// after the profile's, in the update's order.
TEST(ProfileMergeTest, AListKeepsTheUsersEntriesAndTakesTheUpdatesNewOnes) {
  struct Case {
    const char* what;
    Lines applied, current, update, merged;
    std::size_t added, removed;
    bool left;
  };
  const std::vector<Case> cases = {
      {"nothing touched", {"Python", "SQL"}, {"Python", "SQL"}, {"Python", "SQL", "dbt"}, {"Python", "SQL", "dbt"}, 1, 0,
       false},
      {"an untouched entry the update drops", {"Python", "SQL"}, {"Python", "SQL"}, {"Python"}, {"Python"}, 0, 1,
       false},
      {"an added entry the update leaves out", {"Python"}, {"Python", "Go"}, {"Python"}, {"Python", "Go"}, 0, 0, true},
      {"a removed entry the update repeats", {"Python", "Excel"}, {"Python"}, {"Python", "Excel"}, {"Python"}, 0, 0,
       true},
      {"an edited entry: the new text stays, the old does not come back", {"Pyton", "SQL"}, {"Python", "SQL"},
       {"Pyton", "SQL"}, {"Python", "SQL"}, 0, 0, true},
      {"the user and the update add the same", {"SQL"}, {"SQL", "Go"}, {"SQL", "Go"}, {"SQL", "Go"}, 0, 0, false},
      {"an entry twice, one removed", {"SQL", "SQL"}, {"SQL"}, {"SQL", "SQL"}, {"SQL"}, 0, 0, true},
      {"the profile's order first, then the update's new ones", {"A", "B"}, {"B", "A", "C"}, {"D", "B", "A"},
       {"B", "A", "C", "D"}, 1, 0, true},
      {"untouched, the update leaves the list empty", {"Python", "SQL"}, {"Python", "SQL"}, {}, {"Python", "SQL"},
       0, 0, false},
      {"an added entry, the update leaves the list empty", {"Python"}, {"Python", "Go"}, {}, {"Python", "Go"}, 0, 0,
       true},
  };
  for (const Case& c : cases) {
    ProfileDraft applied, current, update;
    applied.primarySkills = c.applied;
    current.primarySkills = c.current;
    update.primarySkills = c.update;
    const auto result = ProfileMerge::merge(applied, current, update);
    EXPECT_EQ(result.draft.primarySkills, c.merged) << c.what;
    const auto& report = result.report;
    EXPECT_EQ(report.added.empty() ? 0 : report.added.front().count, c.added) << c.what;
    EXPECT_EQ(report.removed.empty() ? 0 : report.removed.front().count, c.removed) << c.what;
    EXPECT_EQ(report.left == Lines{"primary skills"}, c.left) << c.what;
  }
}

// Roles, studies and languages are entries of several fields: an entry the user added stays
// whole, and one they changed is theirs, compared by every field and never by its id.
TEST(ProfileMergeTest, EntriesCompareByTheirFieldsNotTheirIds) {
  ProfileDraft applied;
  applied.experience = {ProfileDraft::Experience("Analyst", "Acme", "", "2019 to 2021", "", {})};
  applied.languages = {ProfileDraft::Language("English", "B2")};
  ProfileDraft current = applied;  // the same texts
  current.experience = {ProfileDraft::Experience("Analyst", "Acme", "", "2019 to 2021", "", {}),
                        ProfileDraft::Experience("Volunteer", "Red Cross", "", "2015", "", {})};
  current.languages = {ProfileDraft::Language("English", "C1")};
  ProfileDraft update;
  update.experience = {ProfileDraft::Experience("Analyst", "Acme", "", "2019 to 2021", "", {}),
                       ProfileDraft::Experience("Data lead", "Beta", "", "2022", "", {})};
  update.languages = {ProfileDraft::Language("English", "B2"), ProfileDraft::Language("German", "A2")};
  update.education = {ProfileDraft::Education("MSc", "", "City University", "2018")};

  const auto result = ProfileMerge::merge(applied, current, update);
  std::vector<std::string> roles;
  for (const auto& role : result.draft.experience) roles.push_back(role.title + ", " + role.company);
  EXPECT_EQ(roles, (Lines{"Analyst, Acme", "Volunteer, Red Cross", "Data lead, Beta"}));
  std::vector<std::string> languages;
  for (const auto& language : result.draft.languages) languages.push_back(language.name + ": " + language.level);
  EXPECT_EQ(languages, (Lines{"English: C1", "German: A2"})) << "the level the user set stays";
  ASSERT_EQ(result.draft.education.size(), 1u);
  EXPECT_EQ(result.report.sentence(),
            "Last update: added 1 language, 1 role and 1 study; left your edits to languages and experience as you "
            "made them.");
}

// A role is the same role by its employer and title, whatever its dates say: one the user
// edited and the update changed appears once, the update's version where it changed the role,
// the user's where it repeats the last build; the line names it as changed.
TEST(ProfileMergeTest, ARoleIsTheSameByItsEmployerAndTitle) {
  struct Role {
    std::string title, company, dates;
  };
  using Roles = std::vector<Role>;
  struct Case {
    const char* what;
    Roles applied, current, update, merged;
    std::string sentence;
  };
  const Role built{"Analyst", "Acme", "2019"};
  const Role edited{"Analyst", "Acme", "2019 to now"};
  const Role updated{"Analyst", "Acme", "2019 to 2021"};
  const std::vector<Case> cases = {
      {"untouched, the update extends it", {built}, {built}, {updated}, {updated}, "changed 1 role"},
      {"edited, the update changes it too", {built}, {edited}, {updated}, {updated}, "changed 1 role"},
      {"edited, the update repeats the build", {built}, {edited}, {built}, {edited},
       "left your edits to experience as you made them"},
      {"edited, the update agrees", {built}, {edited}, {edited}, {edited}, "nothing changed"},
      {"added by the user, the update has it in other words", {}, {edited}, {{"analyst", "ACME", "2019 to 2021"}},
       {{"analyst", "ACME", "2019 to 2021"}}, "changed 1 role"},
      {"removed by the user, the update changes it", {built}, {}, {updated}, {},
       "left your edits to experience as you made them"},
      {"renamed by the user, the update changes the old name", {{"Analist", "Acme", "2019"}}, {built},
       {{"Analist", "Acme", "2019 to 2021"}}, {built}, "left your edits to experience as you made them"},
      {"two titles at one employer", {built}, {built}, {built, {"Lead", "Acme", "2022"}},
       {built, {"Lead", "Acme", "2022"}}, "added 1 role"},
      {"one title at two employers", {built}, {built}, {{"Analyst", "Beta", "2022"}}, {{"Analyst", "Beta", "2022"}},
       "added 1 role; removed 1 role"},
  };
  const auto draft = [](const Roles& roles) {
    ProfileDraft d;
    for (const Role& r : roles) d.experience.emplace_back(r.title, r.company, "", r.dates, "", Lines{});
    return d;
  };
  const auto lines = [](const std::vector<ProfileDraft::Experience>& roles) {
    Lines out;
    for (const auto& r : roles) out.push_back(r.title + ", " + r.company + " (" + r.startDate + ")");
    return out;
  };
  for (const Case& c : cases) {
    const auto result = ProfileMerge::merge(draft(c.applied), draft(c.current), draft(c.update));
    EXPECT_EQ(lines(result.draft.experience), lines(draft(c.merged).experience)) << c.what;
    EXPECT_EQ(result.report.sentence(), "Last update: " + c.sentence + ".") << c.what;
  }
}

// A role is the same role however its employer and title are written: an employer the newer
// CV writes with its legal form, or a title in another case, is one role changed, never one
// removed and one added. Where the user changed a field the update left alone (the dates), the
// user's stays under the update's.
TEST(ProfileMergeTest, ARoleWrittenOtherwiseIsHeldOnceAndCountsAsChanged) {
  struct Role {
    std::string title, company, dates;
  };
  using Roles = std::vector<Role>;
  struct Case {
    const char* what;
    Roles applied, current, update, merged;
    std::string sentence;
  };
  const Role built{"Data Engineer", "Helvetia Rail", "2020 to present"};
  const Role renamed{"Data Engineer", "Helvetia Rail Ltd", "2020 to present"};
  const Role left{"Data Engineer", "Helvetia Rail", "2020 to 2026"};
  const std::vector<Case> cases = {
      {"untouched, the update writes the legal form", {built}, {built}, {renamed}, {renamed}, "changed 1 role"},
      {"dates edited, the update writes the legal form", {built}, {left}, {renamed},
       {{"Data Engineer", "Helvetia Rail Ltd", "2020 to 2026"}},
       "changed 1 role; left your edits to experience as you made them"},
      {"dates edited, the update changes them too", {built}, {left}, {{"Data Engineer", "Helvetia Rail AG", "2020 to 2025"}},
       {{"Data Engineer", "Helvetia Rail AG", "2020 to 2025"}}, "changed 1 role"},
      {"untouched, the update writes the title otherwise", {built}, {built},
       {{"data  engineer", "HELVETIA RAIL AG", "2020 to present"}},
       {{"data  engineer", "HELVETIA RAIL AG", "2020 to present"}}, "changed 1 role"},
      {"the legal form written by the user, the update repeats the build", {built},
       {{"Data Engineer", "Helvetia Rail AG", "2020 to present"}}, {built},
       {{"Data Engineer", "Helvetia Rail AG", "2020 to present"}}, "left your edits to experience as you made them"},
      {"added by the user, the update has it with the legal form", {}, {left},
       {{"Data Engineer", "Helvetia Rail Ltd", "2020 to 2026"}}, {{"Data Engineer", "Helvetia Rail Ltd", "2020 to 2026"}},
       "changed 1 role"},
      {"removed by the user, the update writes the legal form", {built}, {}, {renamed}, {},
       "left your edits to experience as you made them"},
      {"another employer of the same name's start", {built}, {built}, {built, {"Data Engineer", "Helvetia Railways", "2026"}},
       {built, {"Data Engineer", "Helvetia Railways", "2026"}}, "added 1 role"},
  };
  const auto draft = [](const Roles& roles) {
    ProfileDraft d;
    for (const Role& r : roles) d.experience.emplace_back(r.title, r.company, "", r.dates, "", Lines{});
    return d;
  };
  const auto lines = [](const std::vector<ProfileDraft::Experience>& roles) {
    Lines out;
    for (const auto& r : roles) out.push_back(r.title + ", " + r.company + " (" + r.startDate + ")");
    return out;
  };
  for (const Case& c : cases) {
    const auto result = ProfileMerge::merge(draft(c.applied), draft(c.current), draft(c.update));
    EXPECT_EQ(lines(result.draft.experience), lines(draft(c.merged).experience)) << c.what;
    EXPECT_EQ(result.report.sentence(), "Last update: " + c.sentence + ".") << c.what;
  }
}

// A study written with other punctuation, a language in another case and a skill the user typed
// that the update writes otherwise are each held once.
TEST(ProfileMergeTest, StudiesLanguagesAndSkillsWrittenOtherwiseAreHeldOnce) {
  ProfileDraft applied;
  applied.education = {ProfileDraft::Education("MSc in Physics", "", "City University", "2018")};
  applied.languages = {ProfileDraft::Language("English", "C1")};
  ProfileDraft current = applied;
  current.primarySkills = {"machine learning"};  // typed by the user
  ProfileDraft update;
  update.education = {ProfileDraft::Education("M.Sc. in Physics", "", "City University", "2018")};
  update.languages = {ProfileDraft::Language("ENGLISH", "C1")};
  update.primarySkills = {"Machine  Learning", "SQL"};

  const auto result = ProfileMerge::merge(applied, current, update);
  ASSERT_EQ(result.draft.education.size(), 1u);
  EXPECT_EQ(result.draft.education[0].degree, "M.Sc. in Physics");
  ASSERT_EQ(result.draft.languages.size(), 1u);
  EXPECT_EQ(result.draft.primarySkills, (Lines{"Machine  Learning", "SQL"}));
  EXPECT_EQ(result.report.sentence(),
            "Last update: added 1 primary skill; changed 1 language, 1 primary skill and 1 study.");
}

// Studies are the same by school and degree, languages by their name: a changed year or
// level is a change of the entry, never a second one.
TEST(ProfileMergeTest, AStudyIsTheSameBySchoolAndDegreeALanguageByItsName) {
  ProfileDraft applied;
  applied.education = {ProfileDraft::Education("MSc in Physics", "", "City University", "2018")};
  applied.languages = {ProfileDraft::Language("English", "B2"), ProfileDraft::Language("German", "A2")};
  ProfileDraft current = applied;
  current.languages[0].level = "C1";  // the user's edit
  ProfileDraft update;
  update.education = {ProfileDraft::Education("MSc in Physics", "", "City University", "2019"),
                      ProfileDraft::Education("BSc in Physics", "", "City University", "2016")};
  update.languages = {ProfileDraft::Language("english", "C2"), ProfileDraft::Language("German", "B1")};

  const auto result = ProfileMerge::merge(applied, current, update);
  Lines studies;
  for (const auto& study : result.draft.education) studies.push_back(study.degree + ", " + study.year);
  EXPECT_EQ(studies, (Lines{"MSc in Physics, 2019", "BSc in Physics, 2016"}));
  Lines languages;
  for (const auto& language : result.draft.languages) languages.push_back(language.name + ": " + language.level);
  EXPECT_EQ(languages, (Lines{"english: C2", "German: B1"}));
  EXPECT_EQ(result.report.sentence(), "Last update: added 1 study; changed 2 languages and 1 study.");
}

// The answer is kept as the merge took it, so a text it left empty is no edit of the user's at
// the next update, which leaves it empty again.
TEST(ProfileMergeTest, WhatAnAnswerLeftEmptyIsNoEditAtTheNextUpdate) {
  ProfileDraft applied;
  applied.location = "Zurich, Switzerland";
  applied.certifications = {"AWS"};
  ProfileDraft answer;
  answer.summary = "Builds data tools.";
  const auto first = ProfileMerge::merge(applied, applied, answer);
  EXPECT_EQ(first.draft.location, "Zurich, Switzerland");
  EXPECT_EQ(first.taken.location, "Zurich, Switzerland");
  EXPECT_EQ(first.taken.certifications, (Lines{"AWS"}));
  const auto second = ProfileMerge::merge(first.taken, first.draft, answer);
  EXPECT_EQ(second.report.sentence(), "Last update: nothing changed.");
  EXPECT_EQ(second.draft.location, "Zurich, Switzerland");
}

TEST(ProfileMergeTest, TheReportSaysWhatTheUpdateAddedChangedRemovedAndLeft) {
  ProfileDraft applied;
  applied.headline = "Analyst";
  applied.summary = "Builds reports.";
  applied.location = "Aarhus";
  applied.email = "ada@example.com";
  applied.certifications = {"AWS", "Scrum"};
  applied.dealBreakers = {};
  ProfileDraft current = applied;
  current.location = "Copenhagen";
  current.dealBreakers = {"No relocation"};
  ProfileDraft update = applied;
  update.summary = "Builds data tools.";
  update.headline = "Senior analyst";
  update.email = "";
  update.certifications = {"AWS"};
  update.primarySkills = {"Python", "SQL"};

  const auto result = ProfileMerge::merge(applied, current, update);
  EXPECT_EQ(result.draft.location, "Copenhagen");
  EXPECT_EQ(result.draft.dealBreakers, (Lines{"No relocation"}));
  EXPECT_EQ(result.draft.headline, "Senior analyst") << "the user never touched it";
  EXPECT_EQ(result.draft.email, "ada@example.com") << "an answer without it";
  EXPECT_EQ(result.report.sentence(),
            "Last update: added 2 primary skills; changed the headline and the summary; removed 1 certification; "
            "left your edits to the location and deal-breakers as you made them.");
  EXPECT_EQ(ProfileMerge::merge(applied, applied, applied).report.sentence(), "Last update: nothing changed.");
}

}  // namespace
}  // namespace korvani
