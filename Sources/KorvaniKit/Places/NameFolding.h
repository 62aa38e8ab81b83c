#pragma once

#include <string>
#include <string_view>

// The matching form of a place's name, in which the city table holds every name and reads
// every query: what people type and what the table writes agree once both are folded.
namespace korvani::NameFolding {

// Accents and case folded away, the German umlaut spellings "ae", "oe" and "ue" read as the
// plain vowel (so München, Munchen and Muenchen agree), runs of anything but letters and
// digits turned into one blank, no blanks at the ends.
std::string fold(std::string_view text);

// The same, worked out for the whole text through ICU's decomposition and case folding,
// where fold works code point by code point from a table it fills as it goes: slower, and
// what fold must agree with.
std::string foldSlowly(std::string_view text);

// Folds `text` into `out`, which it clears first and whose room it keeps; false when the text
// is not valid UTF-8 (`out` then holds a part of the fold). For a reader that folds many
// names one after another and must refuse a text that is not UTF-8.
bool foldInto(std::string& out, std::string_view text);

}  // namespace korvani::NameFolding
