#pragma once

#include <string>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Foundation/UUID.h"

namespace korvani {

// The user's whole profile as one value with a fixed JSON form: what the agent answers
// when it reads the CV documents, how the stored profile is read and written as a whole,
// and the profile payload of the MCP tools. Text is kept exactly as written; dates and
// years are never parsed.
//
// Entries carry an `id` for the editors' rows. It is made fresh with every entry (also by
// decoding), is never part of the JSON and takes part in equality, so two decodes of
// one text are equal only when they hold no entries.
struct ProfileDraft {
  struct Experience {
    UUID id;
    std::string title;
    std::string company;
    std::string location;
    std::string startDate;
    std::string endDate;
    std::vector<std::string> highlights;

    Experience() = default;
    Experience(std::string title, std::string company, std::string location, std::string startDate,
               std::string endDate, std::vector<std::string> highlights);

    // Every key required, in declaration order; a fresh `id`.
    static Experience decode(const json::Json& value);
    template <typename J = json::Json>
    J encode() const;

    friend bool operator==(const Experience&, const Experience&) = default;
  };

  struct Education {
    UUID id;
    std::string degree;
    std::string field;  // the subject studied
    std::string institution;
    std::string year;

    Education() = default;
    Education(std::string degree, std::string field, std::string institution, std::string year);

    static Education decode(const json::Json& value);
    template <typename J = json::Json>
    J encode() const;

    friend bool operator==(const Education&, const Education&) = default;
  };

  struct Language {
    UUID id;
    std::string name;
    std::string level;  // as the documents put it ("native", "C1", …); no scale imposed

    Language() = default;
    Language(std::string name, std::string level);

    static Language decode(const json::Json& value);
    template <typename J = json::Json>
    J encode() const;

    friend bool operator==(const Language&, const Language&) = default;
  };

  std::string name;
  std::string headline;
  std::string location;
  std::string email;
  std::string phone;
  std::string summary;
  std::vector<Language> languages;
  std::vector<std::string> primarySkills;
  std::vector<std::string> secondarySkills;
  std::vector<Experience> experience;
  std::vector<Education> education;
  std::vector<std::string> certifications;
  std::vector<std::string> careerGoals;
  std::vector<std::string> dealBreakers;
  std::vector<std::string> suggestedSearchTitles;

  // True when nothing that makes a profile usable was filled in: no name, no roles, no
  // primary skills, no studies. Nothing is trimmed.
  bool isEmpty() const;

  // The search titles and then the role titles, trimmed, without blanks, and without
  // repeats that differ only in case (the first written form wins).
  std::vector<std::string> suggestedTitles() const;

  // All fifteen keys are required and strictly typed; unknown keys are ignored at every
  // level. Throws json::DecodingError naming the key that failed; nothing partial is kept.
  static ProfileDraft decode(const json::Json& value);
  // All fifteen keys, empty ones included. Use json::OrderedJson to keep the declaration
  // order in the written text.
  template <typename J = json::Json>
  J encode() const;

  friend bool operator==(const ProfileDraft&, const ProfileDraft&) = default;
};

extern template json::Json ProfileDraft::encode<json::Json>() const;
extern template json::OrderedJson ProfileDraft::encode<json::OrderedJson>() const;
extern template json::Json ProfileDraft::Experience::encode<json::Json>() const;
extern template json::OrderedJson ProfileDraft::Experience::encode<json::OrderedJson>() const;
extern template json::Json ProfileDraft::Education::encode<json::Json>() const;
extern template json::OrderedJson ProfileDraft::Education::encode<json::OrderedJson>() const;
extern template json::Json ProfileDraft::Language::encode<json::Json>() const;
extern template json::OrderedJson ProfileDraft::Language::encode<json::OrderedJson>() const;

}  // namespace korvani
