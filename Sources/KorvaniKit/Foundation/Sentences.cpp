/*
 * Builds new strings from texts and leaves the inputs alone; joined leans on ended, so both treat
 * blanks and closing punctuation alike.
 */
#include "KorvaniKit/Foundation/Sentences.h"

namespace korvani::sentences {

std::string ended(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  std::string out(text);
  if (out.empty()) return out;
  const char last = out.back();
  // The ellipsis takes three bytes in UTF-8, so comparing one char cannot find it.
  if (last == '.' || last == '?' || last == '!' || out.ends_with("\u2026")) return out;
  out += '.';
  return out;
}

std::string joined(std::string_view first, std::string_view next) {
  std::string out = ended(first);
  if (out.empty()) return std::string(next);
  out += ' ';
  out += next;
  return out;
}

std::string listed(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Only the last of several parts gets "and".
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace korvani::sentences
