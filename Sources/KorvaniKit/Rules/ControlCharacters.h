#pragma once

#include <string>
#include <string_view>

#include "KorvaniKit/Foundation/Json.h"

namespace korvani {

// Text from outside (portal tools, agents, documents) may carry C0 control characters. A
// NUL ends the prompt where it stands when the text reaches an agent as a command-line
// argument, and the others mean nothing on screen; only tab and line feed are kept.
std::string withoutControlCharacters(std::string_view text);

// The same for every text of a JSON value, object keys included.
json::Json jsonWithoutControlCharacters(json::Json value);

}  // namespace korvani
