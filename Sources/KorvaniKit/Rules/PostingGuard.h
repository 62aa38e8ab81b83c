#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "KorvaniKit/Foundation/Json.h"

// Cleans a job posting's text before it is handed to an AI agent and reports what
// in it looked aimed at that agent: hidden HTML blocks, instruction-like lines, hidden
// links, invisible or direction-changing characters, Unicode tag characters and words
// that mix Latin with Greek or Cyrillic letters. Pure functions over constant tables;
// safe to call from any thread.
namespace korvani::PostingGuard {

struct Findings {
  std::vector<std::string> hiddenBlocks;      // visible text of each hidden element, ≤120 characters, repeats kept
  std::vector<std::string> instructionLines;  // lines holding an instruction phrase, ≤200 characters, no repeats
  std::vector<std::string> hiddenURLs;        // http(s) addresses inside hidden elements, no repeats
  std::int64_t invisibleCount = 0;            // invisible code points removed
  std::int64_t tagCharacterCount = 0;         // of which Unicode tag characters
  std::vector<std::string> mixedScriptWords;  // Latin mixed with Greek or Cyrillic, no repeats
  bool hasTamperingCharacters = false;

  // Instruction lines, tampering characters or mixed-script words; hidden content and
  // invisible characters alone are common in ordinary postings and do not count.
  bool isTargeted() const;
  // "⚠ review this posting" or "no targeting signals".
  std::string verdict() const;
  // Six "label: count" lines joined by line feeds, no line feed at the end.
  std::string countsSummary() const;

  json::Json encode() const;
  // All seven keys are required.
  static Findings decode(const json::Json& value);

  friend bool operator==(const Findings&, const Findings&) = default;
};

struct Result {
  std::string cleaned;
  Findings findings;
};

// Cleans `text`. With `isHTML` the markup is taken apart first and the content of hidden
// elements is recorded; otherwise tags and entity references are ordinary text.
// Fails only when `stop` is requested, with CancellationError, within a fraction of a second
// whatever the posting holds; invalid UTF-8 is read with replacement characters.
Result scan(std::string_view text, bool isHTML, const std::stop_token& stop = {});

// The steps of `scan`, usable on their own.

// The text a reader of the page sees (PostingMarkup): hidden elements are recorded into
// `findings`, scripts, styles and comments dropped, and blocks, rows and line breaks end lines.
std::string stripMarkup(std::string_view text, Findings& findings);
// Drops invisible code points and counts them into `findings`. What is text stays: line and
// paragraph separators become line feeds, and a zero-width joiner or non-joiner inside a word
// of a script spelled with it (Persian, the Indic scripts) or inside an emoji is kept.
std::string removeInvisible(std::string_view text, Findings& findings);
// The lines holding an instruction phrase as a whole phrase, where it stands as one: "As an
// AI, …" but not "As an AI Engineer", "This candidate is a perfect match" but not "You are
// a perfect match". Phrases are sought in the line as the agent reads it: fullwidth letters
// as plain ones and any run of spacing as one space. Lines are recorded as written.
std::vector<std::string> instructionLines(std::string_view text);
std::vector<std::string> mixedScriptWords(std::string_view text);
std::vector<std::string> urls(std::string_view text);
// Runs of whitespace become one space, lines are trimmed, blank lines collapse to one.
std::string normalizeWhitespace(std::string_view text);

}  // namespace korvani::PostingGuard
