#pragma once

#include <string>
#include <string_view>

#include "KorvaniKit/Foundation/Json.h"

namespace korvani {

// Text from outside (portal tools, agents, documents) may carry C0 control characters. A
// NUL ends the prompt where it stands when the text reaches an agent as a command-line
// argument, and the others mean nothing on screen. Tab and line feed are kept; a carriage
// return (alone or before a line feed) becomes one line feed and a NUL a space, so the
// words around them stay apart; the others are dropped.
std::string withoutControlCharacters(std::string_view text);

// Without the bidirectional embedding, override and isolate controls (U+202A to U+202E,
// U+2066 to U+2069): a document reader leaves them around right-to-left words, and they
// can make text read in another order than it is stored.
std::string withoutBidiControls(std::string_view text);

// The same for every text of a JSON value, object keys included.
json::Json jsonWithoutControlCharacters(json::Json value);

}  // namespace korvani
