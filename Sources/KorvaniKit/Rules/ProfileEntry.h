#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/UUID.h"

// The one-line forms in which the stored profile keeps its languages, roles and studies,
// and the small records the profile editor edits them as. Every line reads into an entry
// and every entry writes a line; nothing here fails. Fields are free text: dates and
// years are never parsed. An entry's `id` identifies its editor row; it is made fresh
// with every entry and never written into a line.
namespace korvani::ProfileEntry {

// "English: C1"
struct Language {
  UUID id;
  std::string name;
  std::string level;

  Language() = default;
  Language(std::string name, std::string level);
  // Splits at the last colon.
  static Language fromLine(std::string_view line);
  std::string line() const;

  friend bool operator==(const Language&, const Language&) = default;
};

// "Engineer, Acme (2019 to 2021)"
struct Role {
  UUID id;
  std::string title;
  std::string company;
  std::string dates;

  Role() = default;
  Role(std::string title, std::string company, std::string dates);
  // A trailing parenthesised part is the dates; the first ", " parts title from company.
  static Role fromLine(std::string_view line);
  std::string line() const;

  friend bool operator==(const Role&, const Role&) = default;
};

// "MSc in Physics - City University, 2019"
struct Study {
  UUID id;
  std::string degree;
  std::string school;
  std::string year;

  Study() = default;
  Study(std::string degree, std::string school, std::string year);
  // The first " - " parts degree from the rest; the rest's last ", " parts school from a
  // year only when what follows holds a numeral.
  static Study fromLine(std::string_view line);
  std::string line() const;

  friend bool operator==(const Study&, const Study&) = default;
};

// A plain list (skills, goals, deal-breakers) in the form the profile keeps it: every text
// with spaces and tabs trimmed from both ends (a line break inside or at an end stays), and
// the texts left empty dropped.
std::vector<std::string> plainLines(const std::vector<std::string>& texts);

// What makes two entries the same entry however they are written, as a key to compare.
// A text with case, width and spacing set aside: "Machine  learning" is "machine learning".
// Punctuation counts, so "C++" is no "C#".
std::string sameText(std::string_view text);
// A name as people read it: as sameText, punctuation also set aside ("M.Sc." is "MSc",
// "Data-Engineer" is "Data Engineer"); "#" and "+" stay, which tell "C#" from "C++".
std::string sameName(std::string_view text);
// An employer as people read it: as sameName, with the company's legal form at its end set
// aside ("Helvetia Rail Ltd." is "Helvetia Rail AG" is "Helvetia Rail").
std::string sameEmployer(std::string_view text);

// The level choices the editor offers; a language's level may hold any text.
inline constexpr std::array<std::string_view, 11> languageLevels = {
    "Native", "Fluent", "Professional", "Conversational", "Basic", "C2", "C1", "B2", "B1", "A2", "A1"};

}  // namespace korvani::ProfileEntry
