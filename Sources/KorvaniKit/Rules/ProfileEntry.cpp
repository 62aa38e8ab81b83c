/*
 * Reads the profile's one-line texts into language, role and study records, writes them back, and
 * reduces texts and names to keys for comparison. Reading splits a line into the characters a
 * reader sees, looks for a separator among them and trims the parts; writing trims the fields and
 * puts separators only where they are needed. The name and employer keys are built from the same
 * list of folded words, while the text key keeps punctuation and takes its own path. ProfileMerge
 * uses these keys as the identity of entries, so a change to them changes which entries are paired
 * there.
 */
#include "KorvaniKit/Rules/ProfileEntry.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/uchar.h>

#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::ProfileEntry {

namespace {

// Spaces and tabs only: a line break typed into a field is content and stays.
bool isSpaceOrTab(char32_t c) { return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

std::string trim(std::string_view text) {
  const std::u32string codePoints = unicode::toUTF32(text);
  std::size_t begin = 0;
  std::size_t end = codePoints.size();
  while (begin < end && isSpaceOrTab(codePoints[begin])) ++begin;
  while (end > begin && isSpaceOrTab(codePoints[end - 1])) --end;
  return unicode::fromUTF32(std::u32string_view(codePoints).substr(begin, end - begin));
}

// A line as the characters a reader sees, so a separator is only found where it stands
// on its own (a comma carrying an accent is no comma).
class Characters {
 public:
  explicit Characters(std::string_view text) : characters_(unicode::graphemes(text)) {}

  std::size_t size() const { return characters_.size(); }
  const std::string& operator[](std::size_t index) const { return characters_[index]; }

  // Takes the half-open range from..to. Either bound may lie past the end, which gives a shorter
  // or empty text, so callers can step over a separator without checking what follows.
  std::string join(std::size_t from, std::size_t to) const {
    std::string out;
    for (std::size_t i = from; i < to && i < characters_.size(); ++i) out += characters_[i];
    return out;
  }

  // Each part of the sequence must equal one whole character; a sequence that would run past the
  // end does not match.
  bool matchesAt(std::size_t index, std::initializer_list<std::string_view> sequence) const {
    if (index + sequence.size() > characters_.size()) return false;
    std::size_t i = index;
    for (const auto part : sequence) {
      if (characters_[i++] != part) return false;
    }
    return true;
  }

  // Gives the index where the sequence starts; callers add its length to get past it, 2 for a
  // comma and space, 3 for a spaced hyphen.
  std::optional<std::size_t> findFirst(std::initializer_list<std::string_view> sequence) const {
    for (std::size_t i = 0; i < characters_.size(); ++i) {
      if (matchesAt(i, sequence)) return i;
    }
    return std::nullopt;
  }

  std::optional<std::size_t> findLast(std::initializer_list<std::string_view> sequence) const {
    // Testing before the decrement lets the unsigned index reach 0 and stop there without wrapping
    // into the body.
    for (std::size_t i = characters_.size(); i-- > 0;) {
      if (matchesAt(i, sequence)) return i;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::string> characters_;
};

bool holdsNumeral(const Characters& characters, std::size_t from) {
  for (std::size_t i = from; i < characters.size(); ++i) {
    // The first code point is the base character; marks that follow it do not count. The numeric
    // type also covers digits of other scripts and numerals such as a Roman three written as one
    // character.
    const auto first = static_cast<UChar32>(unicode::toUTF32(characters[i]).front());
    if (u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
  }
  return false;
}

std::string joinNonEmpty(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + ", " + second;
}

// A trailing "( … )" whose parentheses pair up, read from the end: the head before it and
// the text inside it, both trimmed. Without one the text stays whole.
std::pair<std::string, std::string> splitTrailingParentheses(const std::string& text) {
  const Characters characters(text);
  if (characters.size() == 0 || characters[characters.size() - 1] != ")") return {text, {}};
  int depth = 0;
  // The closing parenthesis at the end sets depth to 1, so 0 is reached only at its partner.
  // "Cook, Inn (2019 (part-time))" counts 1, 2, 1, 0 and gives "Cook, Inn" and "2019 (part-time)".
  for (std::size_t i = characters.size(); i-- > 0;) {
    if (characters[i] == ")") ++depth;
    if (characters[i] == "(") --depth;
    if (depth == 0) return {trim(characters.join(0, i)), trim(characters.join(i + 1, characters.size() - 1))};
  }
  // Reached when closing parentheses outnumber opening ones, as in "Cook (a))".
  return {text, {}};
}

// The words of a name, case-folded. White space, dashes, brackets, commas and the like part
// words; dots, slashes and apostrophes inside one do not, so "S.p.A." and "A/S" stay words.
std::vector<std::string> nameWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  const auto endWord = [&] {
    // Separators in a row find the word empty and add nothing, so no empty words arise.
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (const char32_t c : unicode::toUTF32(unicode::nfkcCasefolded(text))) {
    // They tell "C#" from "C" and "C++".
    if (c == U'#' || c == U'+') {
      // By category "#" is other punctuation and would end the word in the switch below.
      unicode::appendUTF8(word, c);
      continue;
    }
    // Tested before the categories, since a line break is a control character and would otherwise
    // be dropped, joining the words around it.
    if (unicode::isWhitespace(c)) {
      endWord();
      continue;
    }
    switch (u_charType(static_cast<UChar32>(c))) {
      case U_CONTROL_CHAR:
      case U_FORMAT_CHAR:
        continue;
      case U_OTHER_PUNCTUATION:
        // Dropped without ending the word: "S.p.A." becomes "spa" and "A/S" becomes "as", the
        // spellings isLegalForm() looks for.
        if (c == U'.' || c == U'/' || c == U'\'' || c == U'\u2019') continue;
        endWord();
        continue;
      case U_DASH_PUNCTUATION:
      case U_START_PUNCTUATION:
      case U_END_PUNCTUATION:
      case U_CONNECTOR_PUNCTUATION:
      case U_INITIAL_PUNCTUATION:
      case U_FINAL_PUNCTUATION:
        endWord();
        continue;
      default:
        unicode::appendUTF8(word, c);
    }
  }
  endWord();
  return words;
}

// Nothing is put between the words, so "Data-Engineer", "Data Engineer" and "DataEngineer" all
// give "dataengineer".
std::string joinedWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += word;
  return out;
}

// Legal forms a company's name may end in, as nameWords() gives them ("GmbH & Co. KG" ends
// in three of them).
bool isLegalForm(std::string_view word) {
  // Entries must be in folded form, lower case without dots or slashes, or they can never match.
  // Accents survive the folding, hence both spellings of "sarl".
  static constexpr std::string_view forms[] = {
      "ab",   "ag",   "aps",  "as",   "asa",  "bv",   "co",    "corp", "corporation", "dd",   "doo",
      "eg",   "ev",   "gbr",  "ggmbh", "gmbh", "inc", "incorporated", "kft", "kg",    "kgaa", "kk",
      "limited", "llc", "llp", "lp",  "ltd",  "ltda", "mbh",  "nv",   "ohg",  "oy",    "oyj",  "plc",
      "pte",  "pty",  "pvt",  "sa",   "sarl", "s\u00e0rl", "sas", "sau", "se", "sl",  "slu",  "spa",
      "sro",  "srl",  "ug",   "zrt",
  };
  return std::find(std::begin(forms), std::end(forms), word) != std::end(forms);
}

}  // namespace

std::string sameText(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char32_t c : unicode::toUTF32(unicode::nfkcCasefolded(text))) {
    if (unicode::isWhitespace(c)) {
      // A space is only noted here and written before the next visible character, so runs shrink
      // to one and none is left at either end.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    unicode::appendUTF8(out, c);
  }
  return out;
}

std::string sameName(std::string_view text) { return joinedWords(nameWords(text)); }

// Strips legal forms from the end until another word is met: "Muster GmbH & Co. KG" gives muster,
// gmbh, co, kg and ends as "muster". A form elsewhere in the name stays.
std::string sameEmployer(std::string_view text) {
  auto words = nameWords(text);
  // A name that is nothing but a legal form keeps it: it is all there is to compare.
  while (words.size() > 1 && isLegalForm(words.back())) words.pop_back();
  return joinedWords(words);
}

Language::Language(std::string name, std::string level) : name(std::move(name)), level(std::move(level)) {}

Language Language::fromLine(std::string_view line) {
  const Characters characters(line);
  // The last colon is taken so that a name may hold one itself. No space is needed after it, and a
  // line without a colon is all name.
  const auto colon = characters.findLast({":"});
  if (!colon) return Language(trim(line), {});
  return Language(trim(characters.join(0, *colon)), trim(characters.join(*colon + 1, characters.size())));
}

std::string Language::line() const {
  const std::string trimmedName = trim(name);
  const std::string trimmedLevel = trim(level);
  if (trimmedLevel.empty()) return trimmedName;
  return trimmedName + ": " + trimmedLevel;
}

Role::Role(std::string title, std::string company, std::string dates)
    : title(std::move(title)), company(std::move(company)), dates(std::move(dates)) {}

Role Role::fromLine(std::string_view line) {
  // The dates come off first, so a comma inside them cannot part title from company: "Cook (May,
  // 2019)" has the title "Cook" and no company.
  auto [head, dates] = splitTrailingParentheses(trim(line));
  const Characters characters(head);
  // Later commas stay with the company: "Engineer, Acme, Inc." gives "Engineer" and "Acme, Inc.".
  const auto comma = characters.findFirst({",", " "});
  if (!comma) return Role(std::move(head), {}, std::move(dates));
  return Role(trim(characters.join(0, *comma)), trim(characters.join(*comma + 2, characters.size())),
              std::move(dates));
}

std::string Role::line() const {
  std::string out = joinNonEmpty(trim(title), trim(company));
  const std::string trimmedDates = trim(dates);
  if (!trimmedDates.empty()) out += " (" + trimmedDates + ")";
  return out;
}

Study::Study(std::string degree, std::string school, std::string year)
    : degree(std::move(degree)), school(std::move(school)), year(std::move(year)) {}

Study Study::fromLine(std::string_view line) {
  const std::string trimmed = trim(line);
  const Characters characters(trimmed);
  // The hyphen must stand between spaces, so a hyphenated word in the degree does not split the
  // line.
  const auto dash = characters.findFirst({" ", "-", " "});
  if (!dash) return Study(trimmed, {}, {});
  std::string degree = trim(characters.join(0, *dash));
  const std::string rest = trim(characters.join(*dash + 3, characters.size()));
  const Characters restCharacters(rest);
  // "City University, Northtown" names a place, not a year: only a numeral makes a year.
  const auto comma = restCharacters.findLast({",", " "});
  // "City University, Northtown, 2019" splits at its last comma into "City University, Northtown"
  // and "2019"; without a numeral after that comma, the whole rest is the school.
  if (comma && holdsNumeral(restCharacters, *comma + 2)) {
    return Study(std::move(degree), trim(restCharacters.join(0, *comma)),
                 trim(restCharacters.join(*comma + 2, restCharacters.size())));
  }
  return Study(std::move(degree), rest, {});
}

std::string Study::line() const {
  const std::string trimmedDegree = trim(degree);
  const std::string tail = joinNonEmpty(trim(school), trim(year));
  // The hyphen is written only when there is text on both sides of it.
  if (tail.empty()) return trimmedDegree;
  if (trimmedDegree.empty()) return tail;
  return trimmedDegree + " - " + tail;
}

// Works on bytes, since a space or tab byte never occurs inside a longer UTF-8 sequence. Order and
// repeats are kept.
std::vector<std::string> plainLines(const std::vector<std::string>& texts) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    if (begin < end) out.push_back(text.substr(begin, end - begin));
  }
  return out;
}

}  // namespace korvani::ProfileEntry
