#include "KorvaniKit/Portals/JobKey.h"

#include <vector>

#include <unicode/uchar.h>

#include "KorvaniKit/Foundation/Digest.h"
#include "KorvaniKit/Foundation/Unicode.h"

namespace korvani::JobKey {

namespace {

char32_t firstCodePoint(std::string_view character) {
  const std::u32string points = unicode::toUTF32(character);
  return points.empty() ? U'\0' : points.front();
}

bool isLetter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool isNumber(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Letters in these blocks are Latin: the slug may drop some of them (ß, ø), but a reader
// still recognises the name, so no hash is needed to tell postings apart.
bool isLatinBlock(char32_t c) {
  return (c >= 0x00C0 && c <= 0x024F) || (c >= 0x1E00 && c <= 0x1EFF) || (c >= 0x2C60 && c <= 0x2C7F) ||
         (c >= 0xA720 && c <= 0xA7FF) || (c >= 0xAB30 && c <= 0xAB6F) || (c >= 0xFB00 && c <= 0xFB06);
}

// The text to hash when a hash must stand in for (part of) the company name: trimmed,
// lower-cased and composed, so spelling variants of one employer hash alike.
std::string normalisedCompany(std::string_view company) {
  return unicode::nfc(unicode::lowercased(unicode::trimmed(company)));
}

// The symbols that tell languages apart in a title, spelled as words: "+" after a letter
// (C++, A+), "#" after a letter (C#, F#) and "." that begins a word before a letter (.NET).
// The slug drops all three, so "C++ Developer" and "C# Developer" shared one key.
std::string withSymbolsSpelled(std::string_view title) {
  std::string out;
  out.reserve(title.size() + 16);
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // A "." begins a word at the start or after a space or an opening mark, not inside one
  // ("Node.js") nor after another "." ("Senior...Developer").
  const auto beginsWord = [&](std::size_t i) {
    return i == 0 || std::string_view(" \t(/,;&").find(title[i - 1]) != std::string_view::npos;
  };
  bool afterLetter = false;
  bool inPluses = false;
  for (std::size_t i = 0; i < title.size(); ++i) {
    const char c = title[i];
    const bool plus = c == '+' && (afterLetter || inPluses);
    if (plus) {
      out += " plus ";
    } else if (c == '#' && afterLetter) {
      out += " sharp ";
    } else if (c == '.' && beginsWord(i) && i + 1 < title.size() && isLetter(title[i + 1])) {
      out += " dot ";
    } else {
      out += c;
    }
    afterLetter = isLetter(c);
    inPluses = plus;
  }
  return out;
}

}  // namespace

bool spellsSymbols(std::string_view title) { return withSymbolsSpelled(title) != title; }

std::string slugify(std::string_view text) {
  if (text.empty()) return {};
  std::string ascii;
  for (const char32_t c : unicode::toUTF32(unicode::nfkd(text))) {
    if (c <= 0x7F) ascii.push_back(static_cast<char>(c));
  }
  std::string slug;
  bool gap = false;
  for (const char c : ascii) {
    if (isAsciiAlnum(c)) {
      if (gap && !slug.empty()) slug.push_back('-');
      gap = false;
      slug.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      gap = true;
    }
  }
  return slug;
}

bool lostLetters(std::string_view text) {
  if (text.empty()) return false;
  for (const char32_t c : unicode::toUTF32(unicode::nfkd(text))) {
    if (c > 0x7F && isLetter(c) && !isLatinBlock(c)) return true;
  }
  return false;
}

std::string sha1Prefix(std::string_view text) { return digest::sha1Hex(text).substr(0, hashLength); }

std::string cap(std::string_view slug, std::size_t limit) {
  // Slugs are ASCII, so bytes are characters.
  if (slug.size() <= limit) return std::string(slug);
  const std::string hash = sha1Prefix(slug);
  std::string prefix(slug.substr(0, limit));
  while (!prefix.empty() && prefix.back() == '-') prefix.pop_back();
  return prefix + "-" + hash;
}

std::optional<std::string> jobID(std::string_view text) {
  std::string run;
  std::size_t length = 0;
  for (const std::string& character : unicode::graphemes(text)) {
    if (isNumber(firstCodePoint(character))) {
      run += character;
      ++length;
      continue;
    }
    if (length >= 6) return run;
    run.clear();
    length = 0;
  }
  if (length >= 6) return run;
  return std::nullopt;
}

std::string make(std::string_view company, std::string_view title, std::string_view url) {
  std::string companyPart = cap(slugify(company), companyMax);
  if (companyPart.empty() || lostLetters(company)) {
    const std::string normalised = normalisedCompany(company);
    if (normalised.empty()) {
      companyPart = "unknown-company";
    } else if (companyPart.empty()) {
      companyPart = "company-" + sha1Prefix(normalised);
    } else {
      companyPart += "-" + sha1Prefix(normalised);
    }
  }

  std::string titlePart = cap(slugify(withSymbolsSpelled(title)), titleMax);
  const std::string_view hashed = url.empty() ? title : url;
  if (titlePart.empty()) {
    if (auto id = jobID(url)) {
      titlePart = *id;
    } else if (std::string urlSlug = slugify(url); title.empty() && !urlSlug.empty()) {
      titlePart = std::move(urlSlug);
    } else {
      titlePart = "untitled-" + sha1Prefix(hashed);
    }
  } else if (lostLetters(title)) {
    if (auto id = jobID(url)) {
      titlePart += "-" + *id;
    } else {
      titlePart += "-" + sha1Prefix(hashed);
    }
  }
  return companyPart + "_" + titlePart;
}

bool isCanonical(std::string_view key) {
  const std::size_t separator = key.find('_');
  if (separator == std::string_view::npos || key.find('_', separator + 1) != std::string_view::npos) return false;

  const auto validPart = [](std::string_view part) {
    const std::vector<std::string> characters = unicode::graphemes(part);
    if (characters.empty()) return false;
    const char32_t first = firstCodePoint(characters.front());
    if (!isLetter(first) && !isNumber(first)) return false;
    for (const std::string& character : characters) {
      if (character == "-") continue;
      const std::u32string points = unicode::toUTF32(character);
      if (isNumber(points.front())) continue;
      const bool lowercaseProperty =
          points.size() == 1 && u_hasBinaryProperty(static_cast<UChar32>(points.front()), UCHAR_LOWERCASE);
      const std::string lower = unicode::lowercased(character);
      const bool cased = lower != character || unicode::uppercased(character) != character;
      const bool casedAndLower = cased && lower == character;
      if (!lowercaseProperty && !casedAndLower) return false;
    }
    return true;
  };
  return validPart(key.substr(0, separator)) && validPart(key.substr(separator + 1));
}

}  // namespace korvani::JobKey
